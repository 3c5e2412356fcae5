#pragma once
// The pure rules of an analysis run: its file lists, its progress fractions,
// and the recovery stage's verdict between a new audio decision and the
// synchronization graph's prediction, and its merge into a camera's matches.
// No engine state; the run applies them in order.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brevlund/engine/SyncGraph.hpp"
#include "brevlund/engine/SyncRunReport.hpp"

namespace brevlund::SyncRunRules {

// --- fixed values ----------------------------------------------------------------

inline constexpr double anchorConfidence = 0.8;        // lowest synchronized confidence offered to the graph
inline constexpr std::int64_t candidateLimit = 24;     // candidates asked of the recovery fingerprint query
inline constexpr std::size_t partnerLimit = 12;        // partners compared per recovery target
inline constexpr int predictionHops = 4;               // graph hops of a prediction
inline constexpr double disagreementConfidence = 0.65; // from here a disagreeing decision is ambiguous
inline constexpr double agreementSeconds = 0.1;        // largest offset difference that still agrees
inline constexpr std::size_t promotionPathEntries = 3; // fewest path entries of a promotion (two hops)

inline constexpr std::string_view directAnchorRefusal =
    "The audio relationship cannot anchor the synchronization graph";
inline constexpr std::string_view graphDisagreement = "Audio and the synchronization graph do not agree";
inline constexpr std::string_view graphMethod = "audioGraph";

// --- file lists --------------------------------------------------------------------

// Each file standardised (absolute, lexically normal, symbolic links kept),
// duplicates by URL text removed, sorted by path text.
std::vector<std::filesystem::path> fileList(const std::vector<std::filesystem::path>& files);
// The union of sorted lists, duplicates removed, sorted by path text.
std::vector<std::filesystem::path> unionList(const std::vector<std::vector<std::filesystem::path>>& lists);

// --- progress --------------------------------------------------------------------

// Direct stage: 0.35 + (k × 0.4) / max(N, 1).
double directFraction(std::size_t k, std::size_t n);
// Recovery target i of n: its start 0.8 + (i × 0.19) / n and its width 0.19 / n.
double targetStart(std::size_t i, std::size_t n);
double targetWidth(std::size_t n);
// Within a target's window (start s, width w): bridge s + (w × 0.45 × k) / max(N, 1);
// auxiliary anchoring s + w × 0.45; recovery s + w × (0.45 + (k × 0.55) / max(N, 1)).
double bridgeFraction(double s, double w, std::size_t k, std::size_t n);
double auxiliaryFraction(double s, double w);
double recoveryFraction(double s, double w, std::size_t k, std::size_t n);

// --- recovery verdict and merge ---------------------------------------------------

// Decides between a recovery decision and the graph's prediction for the same
// reference: a confident decision (≥ 0.65) more than 0.1 s from the
// prediction becomes ambiguous; otherwise a decision that is not synchronized
// is promoted through a prediction of two hops or more whose confidence
// reaches `automaticThreshold` (model and confidence of the prediction,
// "audioGraph" appended to the methods and the indirect-match reason to the
// reasons). Finally `recovered` tells whether the decision is synchronized.
void judgeRecoveryDecision(SyncDecision& decision, const std::optional<GraphPrediction>& prediction,
                           double automaticThreshold);

// Puts the decision for `reference` into a camera's matches: appended when the
// reference has no entry; else it replaces the first entry for the reference
// when its confidence is at least the entry's or it is synchronized, and is
// dropped otherwise.
void mergeRecoveryDecision(std::vector<SourceSyncMatch>& matches, const std::filesystem::path& reference,
                           SyncDecision decision);

} // namespace brevlund::SyncRunRules
