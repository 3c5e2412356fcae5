#pragma once
// What the analysis of one camera-reference pair measures that another
// analysis of the same pair (an expanded one after a normal one, or the other
// way round) would measure again: the fingerprint candidates, the whole-file
// match, the peaks of each envelope and flux window and the refinement at each
// offset. Each value is the one its measurement gives for the pair's feature
// sets and signals, so an analysis that reads them here gives exactly the
// evidence it would give measuring them itself.
//
// Lists that a limit cuts (the candidates, the peaks) are ranked: a list
// measured with a lower limit is the beginning of the one measured with a
// higher limit, and a list shorter than its limit is the whole list. A list
// kept here answers every limit up to its own, and every limit at all when it
// is shorter than its limit.
//
// Thread-safe. Measurements run outside the lock; a measurement that throws
// keeps nothing, and two that run at once for the same value keep one of
// their (equal) results.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "brevlund/features/FeatureRecords.hpp"
#include "brevlund/matching/FingerprintIndex.hpp"

namespace brevlund::MultiMethodMatcher {

class PairMeasurements {
  public:
    template <class T> using Measure = std::function<std::vector<T>(std::int64_t limit)>;

    // The first `limit` fingerprint candidates; a measurement asks for at
    // least `largest`, so that a later analysis with a higher limit finds them.
    std::vector<FingerprintCandidate> fingerprints(std::int64_t limit, std::int64_t largest,
                                                   const Measure<FingerprintCandidate>& query);
    // Whether fingerprints(limit, ...) would answer without measuring.
    bool holdsFingerprints(std::int64_t limit) const;

    // The whole-file match. Only a match is kept: an absent one is asked for again.
    std::optional<Match> wholeFile(const std::function<std::optional<Match>()>& match);

    // The first `limit` peaks of the camera envelope (or flux) window
    // [first, last) in the reference's envelope (or flux), measured with at
    // least `largest`.
    std::vector<Match> envelopePeaks(std::int64_t first, std::int64_t last, std::int64_t limit,
                                     std::int64_t largest, const Measure<Match>& peaks);
    std::vector<Match> fluxPeaks(std::int64_t first, std::int64_t last, std::int64_t limit,
                                 std::int64_t largest, const Measure<Match>& peaks);

    // The refinement at `offset` (by its exact value).
    std::vector<MethodEvidence> refinement(double offset,
                                           const std::function<std::vector<MethodEvidence>()>& refine);

  private:
    template <class T> struct Ranked {
        std::int64_t limit = 0;
        std::vector<T> list;
    };
    using Window = std::pair<std::int64_t, std::int64_t>;

    template <class T>
    std::vector<T> ranked(std::optional<Ranked<T>>& kept, std::int64_t limit, std::int64_t largest,
                          const Measure<T>& measure);
    template <class T> static bool answers(const std::optional<Ranked<T>>& kept, std::int64_t limit);
    std::vector<Match> windowPeaks(std::map<Window, std::optional<Ranked<Match>>>& windows,
                                   std::int64_t first, std::int64_t last, std::int64_t limit,
                                   std::int64_t largest, const Measure<Match>& peaks);

    mutable std::mutex mutex_;
    std::optional<Ranked<FingerprintCandidate>> fingerprints_;
    std::optional<Match> wholeFile_;
    std::map<Window, std::optional<Ranked<Match>>> envelopePeaks_, fluxPeaks_;
    std::map<std::uint64_t, std::vector<MethodEvidence>> refinements_; // by the offset's bits
};

} // namespace brevlund::MultiMethodMatcher
