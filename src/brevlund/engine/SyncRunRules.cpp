/*
 * Holds the calculations of a run that depend on their arguments alone. The list functions bring
 * file lists into one sorted order without duplicates, and the fraction functions map work done
 * onto a progress scale from 0.35 to 0.99. The last two settle a recovery decision:
 * judgeRecoveryDecision sets its final status, which mergeRecoveryDecision then reads, so judging
 * has to come first.
 */
#include "brevlund/engine/SyncRunRules.hpp"

#include <algorithm>
#include <cmath>

#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"

namespace brevlund::SyncRunRules {

namespace fs = std::filesystem;

namespace {

// Compares the raw text, whereas path's own operator< goes element by element: here /a-b/x
// precedes /a/b because '-' sorts before '/', there it follows.
bool pathTextLess(const fs::path& a, const fs::path& b) {
    return a.native() < b.native();
}

// Sorted by path text; duplicates removed by URL text (one standardised path
// has one URL text, so equal texts sit side by side).
std::vector<fs::path> sortedUnique(std::vector<fs::path> files) {
    std::stable_sort(files.begin(), files.end(), pathTextLess);
    std::vector<fs::path> out;
    std::string previous;
    for (fs::path& file : files) {
        std::string text = FileURL::absoluteString(file);
        if (!out.empty() && text == previous)
            continue;
        previous = std::move(text);
        out.push_back(std::move(file));
    }
    return out;
}

} // namespace

// Standardising comes first so that two spellings of one path, such as /a/./b and /a/b, meet as
// duplicates.
std::vector<fs::path> fileList(const std::vector<fs::path>& files) {
    std::vector<fs::path> standardized;
    standardized.reserve(files.size());
    for (const fs::path& file : files)
        standardized.push_back(FileURL::standardized(file));
    return sortedUnique(std::move(standardized));
}

std::vector<fs::path> unionList(const std::vector<std::vector<fs::path>>& lists) {
    std::vector<fs::path> all;
    for (const auto& list : lists)
        all.insert(all.end(), list.begin(), list.end());
    return sortedUnique(std::move(all));
}

// Runs from 0.35 to 0.75 as k goes from 0 to n; 3 of 6 gives 0.55.
double directFraction(std::size_t k, std::size_t n) {
    return 0.35 + (static_cast<double>(k) * 0.4) / static_cast<double>(std::max<std::size_t>(n, 1));
}

// Needs n of at least 1. With two targets, the second starts at 0.895 and its width of 0.095 ends
// it at 0.99.
double targetStart(std::size_t i, std::size_t n) {
    return 0.8 + (static_cast<double>(i) * 0.19) / static_cast<double>(n);
}

double targetWidth(std::size_t n) {
    return 0.19 / static_cast<double>(n);
}

double bridgeFraction(double s, double w, std::size_t k, std::size_t n) {
    return s + (w * 0.45 * static_cast<double>(k)) / static_cast<double>(std::max<std::size_t>(n, 1));
}

double auxiliaryFraction(double s, double w) {
    return s + w * 0.45;
}

double recoveryFraction(double s, double w, std::size_t k, std::size_t n) {
    return s +
           w * (0.45 + (static_cast<double>(k) * 0.55) / static_cast<double>(std::max<std::size_t>(n, 1)));
}

void judgeRecoveryDecision(SyncDecision& decision, const std::optional<GraphPrediction>& prediction,
                           double automaticThreshold) {
    // Disagreement is tested first, so a confident decision that contradicts the graph is not
    // promoted by it. With confidence 0.7 and offsets 12.0 and 12.3 it becomes ambiguous; with 0.5
    // it may still be promoted.
    if (prediction) {
        // Every comparison below is false for a NaN on either side.
        if (decision.confidence >= disagreementConfidence &&
            std::abs(decision.model.offset - prediction->model.offset) > agreementSeconds) {
            decision.status = SyncStatus::ambiguous;
            decision.reasons.emplace_back(graphDisagreement);
        } else if (decision.status != SyncStatus::synchronized &&
                   prediction->path.size() >= promotionPathEntries &&
                   prediction->confidence >= automaticThreshold) {
            decision.status = SyncStatus::synchronized;
            decision.model = prediction->model;
            decision.confidence = prediction->confidence;
            decision.methods.emplace_back(graphMethod);
            // The path has at least three entries here, so the subtraction cannot wrap; three
            // entries are reported as 2 relationships.
            decision.reasons.push_back("Indirect match through " +
                                       integerText(static_cast<std::int64_t>(prediction->path.size() - 1)) +
                                       " verified audio relationships");
        }
    }
    // Set in either direction, so an earlier true is cleared when the decision ends
    // unsynchronized.
    decision.recovered = decision.status == SyncStatus::synchronized;
}

void mergeRecoveryDecision(std::vector<SourceSyncMatch>& matches, const fs::path& reference,
                           SyncDecision decision) {
    const std::string url = FileURL::absoluteString(reference);
    auto existing = std::find_if(matches.begin(), matches.end(), [&](const SourceSyncMatch& match) {
        return FileURL::absoluteString(match.reference) == url;
    });
    if (existing == matches.end()) {
        matches.push_back(SourceSyncMatch{reference, std::move(decision)});
        return;
    }
    // On equal confidence the new decision wins. Against an entry at 0.7, one at 0.6 replaces it
    // only if synchronized.
    if (decision.confidence >= existing->decision.confidence || decision.status == SyncStatus::synchronized)
        *existing = SourceSyncMatch{reference, std::move(decision)};
}

} // namespace brevlund::SyncRunRules
