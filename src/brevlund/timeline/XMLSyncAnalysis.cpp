#include "brevlund/timeline/XMLSyncAnalysis.hpp"

#include <algorithm>
#include <cmath>

#include "brevlund/core/NumberOrder.hpp"

namespace brevlund::XMLSyncAnalysis {

std::vector<XMLSyncCandidate> candidates(const XMLSyncClip& camera, const std::vector<XMLSyncClip>& recorders,
                                         const std::map<std::filesystem::path, Match>& sourceMatches) {
    std::vector<XMLSyncCandidate> result;
    for (const XMLSyncClip& recorder : recorders) {
        auto match = sourceMatches.find(recorder.source);
        if (match == sourceMatches.end())
            continue;
        double shiftedStart = camera.sourceIn + match->second.offset;
        double shiftedEnd = camera.sourceOut + match->second.offset;
        // std::min and std::max would pass over a NaN bound; a bound that is not
        // a number must make the overlap not a number, which is no candidate.
        double end = recorder.sourceOut < shiftedEnd ? recorder.sourceOut : shiftedEnd;
        double start = recorder.sourceIn > shiftedStart ? recorder.sourceIn : shiftedStart;
        bool known = !std::isnan(shiftedStart) && !std::isnan(shiftedEnd) && !std::isnan(recorder.sourceIn) &&
                     !std::isnan(recorder.sourceOut);
        double overlap = end - start;
        if (known && overlap > minimumOverlap)
            result.push_back(XMLSyncCandidate{recorder, match->second});
    }
    // Descending correlation, NaN last.
    std::stable_sort(result.begin(), result.end(), [](const XMLSyncCandidate& a, const XMLSyncCandidate& b) {
        return descendingNaNLast(a.match.correlation, b.match.correlation);
    });
    return result;
}

} // namespace brevlund::XMLSyncAnalysis
