/*
 * Measures a pair in two passes. The multi-method analysis yields a first list, which is sorted by
 * confidence; that order and the hints pick the candidate offsets, and each candidate is then
 * refined on the analysis signals. Refined pieces are appended behind the sorted ones without
 * sorting again, so the complete list is not in confidence order. The serial and the parallel path
 * both append in candidate order.
 */
#include "brevlund/decision/SyncEngineEvidence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brevlund/core/BoundedGroup.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/matching/MultiMethodMatcher.hpp"

namespace brevlund::SyncEngineEvidence {

namespace {

constexpr double candidateConfidence = 0.2;
constexpr double candidateSeparation = 0.15;

// The offset taken first wins, and only kept offsets are compared. With 10.00 kept, 10.14 is
// dropped, while 10.20 is added although it lies close to the dropped one.
void appendDistinct(std::vector<double>& candidates, double offset) {
    const bool near = std::any_of(candidates.begin(), candidates.end(),
                                  [&](double c) { return std::abs(c - offset) < candidateSeparation; });
    if (!near)
        candidates.push_back(offset);
}

// Confidence as a sort key: a confidence that is not a number sorts last.
double sortKey(const MethodEvidence& e) {
    // NaN compares false with everything, which would break the strict ordering std::stable_sort
    // requires.
    return std::isnan(e.confidence) ? -std::numeric_limits<double>::infinity() : e.confidence;
}

} // namespace

std::vector<double> candidateOffsets(const std::vector<MethodEvidence>& sorted, bool expanded,
                                     const std::vector<double>& hints) {
    // The size is tested after an offset is added, so the loop ends with at most 4 offsets, or 8
    // when expanded.
    const std::size_t limit = expanded ? 7 : 3;
    std::vector<double> candidates;
    for (const MethodEvidence& e : sorted) {
        // Written as a negation so that a NaN confidence is skipped as well.
        if (!(e.confidence >= candidateConfidence))
            continue;
        appendDistinct(candidates, e.offset);
        if (candidates.size() > limit)
            break;
    }
    // Hints come last, so one within 0.15 s of a measured offset adds nothing and the measured
    // value is the one refined.
    for (double hint : hints)
        appendDistinct(candidates, hint);
    return candidates;
}

std::vector<MethodEvidence> evidence(const AudioFeatureSet& camera, const AudioFeatureSet& reference,
                                     const AnalysisPCM& cameraPCM, const AnalysisPCM& referencePCM,
                                     bool expanded, const std::vector<double>& hints,
                                     const FingerprintIndex* fingerprintIndex, int workers,
                                     MultiMethodMatcher::PairMeasurements* measurements) {
    std::vector<MethodEvidence> list = MultiMethodMatcher::analyze(camera, reference, expanded, hints,
                                                                   fingerprintIndex, workers, measurements);
    std::stable_sort(list.begin(), list.end(), [](const MethodEvidence& a, const MethodEvidence& b) {
        return sortKey(a) > sortKey(b);
    });
    const std::vector<double> candidates = candidateOffsets(list, expanded, hints);
    auto append = [&list](std::vector<MethodEvidence>& refined) {
        list.insert(list.end(), std::make_move_iterator(refined.begin()),
                    std::make_move_iterator(refined.end()));
    };
    auto refine = [&](double offset) {
        auto measure = [&] {
            return MultiMethodMatcher::refine(cameraPCM, referencePCM, camera, reference, offset);
        };
        return measurements ? measurements->refinement(offset, measure) : measure();
    };
    // With no candidates the loop does not run and the sorted analysis evidence is returned alone.
    if (workers <= 1 || candidates.size() < 2) {
        for (double offset : candidates) {
            checkCancellation();
            std::vector<MethodEvidence> refined = refine(offset);
            append(refined);
        }
        return list;
    }
    // Tasks only read the candidates and return their own results; the shared list is extended
    // after the group has finished, so it needs no lock.
    std::vector<std::vector<MethodEvidence>> refined = runSideBySide<std::vector<MethodEvidence>>(
        candidates.size(), static_cast<std::size_t>(workers), [&](std::size_t k) {
            checkCancellation();
            return refine(candidates[k]);
        });
    for (std::vector<MethodEvidence>& r : refined)
        append(r);
    return list;
}

} // namespace brevlund::SyncEngineEvidence
