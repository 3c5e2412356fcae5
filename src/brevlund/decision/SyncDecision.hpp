#pragma once
// The outcome of matching one camera source against one reference recording,
// and the tuning under which it was decided: settings, status, clock model and
// decision, with their strict JSON form.
//
// The confidence engine creates every decision and the clock fit creates the
// fitted clock models; the engine may rewrite fields of a decision afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevlund/core/Json.hpp"
#include "brevlund/features/FeatureRecords.hpp"

namespace brevlund {

// The tuning of one analysis run. The defaults are the values every run uses.
struct SyncSettings {
    double automaticThreshold = 0.82; // lowest confidence of a synchronized decision
    double ambiguityGap = 0.1;        // smallest lead over a strong runner-up that counts as clear
    double agreementSeconds = 0.08;   // offsets this close to a cluster centre are one position
    double maximumDriftPPM = 1500;    // largest clock drift the fit accepts
    bool compensateDrift = true;      // recorded in the run report only
    bool deepRecovery = true;         // whether the engine runs its recovery stage

    // Writes every key; non-finite numbers are refused (std::domain_error).
    Json toJson() const;
    // Strict: every key required with its type. Throws JsonFormatError.
    static SyncSettings fromJson(const Json& json);
    friend bool operator==(const SyncSettings&, const SyncSettings&) = default;
};

// The class of a verdict.
enum class SyncStatus { synchronized, probable, ambiguous, unmatched };

std::string_view syncStatusText(SyncStatus status);
// Exact, case-sensitive match of one of the four texts; std::nullopt otherwise.
std::optional<SyncStatus> syncStatusFromText(std::string_view text);

// Maps camera time t to reference time offset + t * rate.
struct ClockModel {
    double offset = 0;       // reference time at camera time 0, seconds
    double rate = 1;         // reference seconds per camera second; exactly 1 without drift
    double residual = 0;     // median absolute distance of the fitted points from the line
    double span = 0;         // camera time between the first and last fitted point
    std::int64_t points = 0; // number of points the model rests on

    ClockModel() = default;
    ClockModel(double offset, double rate, double residual, double span, std::int64_t points)
        : offset(offset), rate(rate), residual(residual), span(span), points(points) {}

    // Drift in parts per million: (rate - 1) * 1 000 000.
    double ppm() const { return (rate - 1) * 1'000'000; }
    double referenceTime(double cameraTime) const { return offset + cameraTime * rate; }

    // The median (the mean of the two middle values for an even count). The
    // caller passes at least one value; an empty list gives NaN.
    static double median(std::span<const double> values);

    // Fits a drifting line through fine-grained time pairs, or none when the
    // points are too few, too short, too scattered or drift more than maxPPM.
    // Pure; never throws.
    static std::optional<ClockModel> fit(std::span<const SyncSupportPoint> points, double maxPPM);

    Json toJson() const;
    static ClockModel fromJson(const Json& json);
    friend bool operator==(const ClockModel&, const ClockModel&) = default;
};

// The verdict for one camera-reference pair.
struct SyncDecision {
    SyncStatus status = SyncStatus::unmatched;
    ClockModel model;
    double confidence = 0;                // 0 to 0.99 as the confidence engine sets it
    double ambiguity = 0;                 // lead of the best position's score over the runner-up's
    std::vector<std::string> methods;     // distinct method names of the winning position, sorted
    std::vector<MethodEvidence> evidence; // everything the decision was made from, as passed
    std::vector<std::string> reasons;     // human-readable, in the order they were added
    bool recovered = false;               // true when the decision came out of the recovery stage

    bool accepted() const { return status == SyncStatus::synchronized; }

    // Writes every key; non-finite numbers are refused (std::domain_error).
    Json toJson() const;
    // Strict: every key required, `recovered` included. Throws JsonFormatError.
    static SyncDecision fromJson(const Json& json);
    friend bool operator==(const SyncDecision&, const SyncDecision&) = default;
};

} // namespace brevlund
