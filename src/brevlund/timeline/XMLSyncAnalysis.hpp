#pragma once
// Which recorder clips of a timeline could hold a camera clip's sound, given
// how the camera's media file matched each recorder's media file: a file match
// becomes a clip match only where the matched offset carries the part of the
// camera file that the clip uses onto the part of the recorder file that the
// recorder clip uses.

#include <filesystem>
#include <map>
#include <vector>

#include "brevlund/features/FeatureRecords.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

namespace brevlund {

struct XMLSyncCandidate {
    XMLSyncClip recorder;
    Match match;

    friend bool operator==(const XMLSyncCandidate&, const XMLSyncCandidate&) = default;
};

namespace XMLSyncAnalysis {

// Minimum overlap, in seconds, of the shifted camera range and a recorder clip's range.
inline constexpr double minimumOverlap = 0.000001;

// The recorder clips whose used range overlaps the camera clip's used range
// shifted by the match of their files, best correlation first (stable, so equal
// correlations keep the recorder order; a correlation that is not a number
// comes last). Never fails.
std::vector<XMLSyncCandidate> candidates(const XMLSyncClip& camera, const std::vector<XMLSyncClip>& recorders,
                                         const std::map<std::filesystem::path, Match>& sourceMatches);

} // namespace XMLSyncAnalysis

} // namespace brevlund
