/*
 * Looks a value up under the lock, runs the caller's measurement unlocked on a miss, then locks
 * again to store the result. Lists that a limit cuts go through ranked(), window peaks after their
 * map slot has been found; the whole-file match and the refinements follow the same pattern with
 * storage of their own. Results leave by value, so no caller holds a reference into guarded data.
 */
#include "brevlund/matching/PairMeasurements.hpp"

#include <algorithm>
#include <bit>

namespace brevlund::MultiMethodMatcher {

namespace {

// A negative limit gives an empty list, and one beyond the size gives the whole list.
template <class T> std::vector<T> firstOf(const std::vector<T>& list, std::int64_t limit) {
    const auto count =
        static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, static_cast<std::int64_t>(list.size())));
    return std::vector<T>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace

template <class T> bool PairMeasurements::answers(const std::optional<Ranked<T>>& kept, std::int64_t limit) {
    // The caller holds mutex_. A list of 10 kept with limit 10 answers 7 but not 12; a list of 6
    // kept with limit 10 answers 12 too, since the measurement had already run out.
    return kept && (limit <= kept->limit || static_cast<std::int64_t>(kept->list.size()) < kept->limit);
}

template <class T>
std::vector<T> PairMeasurements::ranked(std::optional<Ranked<T>>& kept, std::int64_t limit,
                                        std::int64_t largest, const Measure<T>& measure) {
    {
        std::lock_guard lock(mutex_);
        if (answers(kept, limit))
            return firstOf(kept->list, limit);
    }
    const std::int64_t asked = std::max(limit, largest);
    std::vector<T> list = measure(asked);
    // Cut before the move below empties the list.
    std::vector<T> result = firstOf(list, limit);
    std::lock_guard lock(mutex_);
    // Another thread may have stored a list meanwhile; replacing it only for a higher limit means
    // the kept list never answers less than before.
    if (!kept || asked > kept->limit)
        kept = Ranked<T>{asked, std::move(list)};
    return result;
}

std::vector<FingerprintCandidate> PairMeasurements::fingerprints(std::int64_t limit, std::int64_t largest,
                                                                 const Measure<FingerprintCandidate>& query) {
    return ranked(fingerprints_, limit, largest, query);
}

bool PairMeasurements::holdsFingerprints(std::int64_t limit) const {
    std::lock_guard lock(mutex_);
    return answers(fingerprints_, limit);
}

std::optional<Match> PairMeasurements::wholeFile(const std::function<std::optional<Match>()>& match) {
    {
        std::lock_guard lock(mutex_);
        if (wholeFile_)
            return wholeFile_;
    }
    std::optional<Match> measured = match();
    std::lock_guard lock(mutex_);
    if (measured)
        wholeFile_ = measured;
    return measured;
}

std::vector<Match> PairMeasurements::windowPeaks(std::map<Window, std::optional<Ranked<Match>>>& windows,
                                                 std::int64_t first, std::int64_t last, std::int64_t limit,
                                                 std::int64_t largest, const Measure<Match>& peaks) {
    std::optional<Ranked<Match>>* kept;
    {
        // Map nodes stay where they are while others are added.
        std::lock_guard lock(mutex_);
        // A new slot starts empty and stays so if the measurement throws, which counts as not
        // measured. The lock must end with this scope because ranked() takes the same
        // non-recursive mutex.
        kept = &windows[Window{first, last}];
    }
    return ranked(*kept, limit, largest, peaks);
}

std::vector<Match> PairMeasurements::envelopePeaks(std::int64_t first, std::int64_t last, std::int64_t limit,
                                                   std::int64_t largest, const Measure<Match>& peaks) {
    return windowPeaks(envelopePeaks_, first, last, limit, largest, peaks);
}

std::vector<Match> PairMeasurements::fluxPeaks(std::int64_t first, std::int64_t last, std::int64_t limit,
                                               std::int64_t largest, const Measure<Match>& peaks) {
    return windowPeaks(fluxPeaks_, first, last, limit, largest, peaks);
}

std::vector<MethodEvidence>
PairMeasurements::refinement(double offset, const std::function<std::vector<MethodEvidence>()>& refine) {
    // Comparing bits gives every value a usable map key, even NaN, which has no place in the order
    // of doubles. 0.0 and -0.0 are kept as separate entries.
    const auto key = std::bit_cast<std::uint64_t>(offset);
    {
        std::lock_guard lock(mutex_);
        if (auto it = refinements_.find(key); it != refinements_.end())
            return it->second;
    }
    std::vector<MethodEvidence> measured = refine();
    std::lock_guard lock(mutex_);
    // Does nothing if another thread has stored this offset first.
    refinements_.emplace(key, measured);
    return measured;
}

} // namespace brevlund::MultiMethodMatcher
