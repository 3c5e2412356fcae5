#pragma once
// Automatic layout detection: which clips of an imported timeline are cameras
// and which are the locked reference, decided from the timeline's structure
// alone (links, identical ranges, video sources, enabled state, and as a last
// resort the source used furthest into its length).

#include <map>
#include <set>
#include <string>
#include <vector>

#include "brevlund/timeline/XMLSyncProject.hpp"

namespace brevlund::ResolveXML {

struct DetectedTracks {
    std::vector<XMLSyncClip> cameras;   // one per camera link group, in group order
    std::vector<XMLSyncClip> recorders; // the reference clips, one per range key
    CompanionMap companions;            // camera group member -> all members of the group
    std::set<std::string> fixedKeys;    // every member of every reference group
};

// Items must have unique keys and no repeated non-empty xmeml id (the import
// guarantees both). Throws XMLExportError.
DetectedTracks detectTracks(const std::vector<XMLSyncItem>& items);

// The source URL's absolute string, start, end, source in and source out,
// joined with "|": equal exactly when two items show the same stretch of the
// same source at the same place.
std::string rangeKey(const XMLSyncItem& item);

} // namespace brevlund::ResolveXML
