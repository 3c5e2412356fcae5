#pragma once
// The Lua script that the user runs inside DaVinci Resolve, on the timeline
// imported from an exported xmeml, to add one red timeline marker over every
// parked video clip. The script checks every target against the open timeline
// before it adds anything, recognises its own markers by their custom data so
// that a second run adds nothing twice, and never moves clips, changes
// colours or removes markers.

#include <string>
#include <string_view>
#include <vector>

#include "brevlund/timeline/XMLSyncProject.hpp"

namespace brevlund::ResolveRedMarkers {

// The whole script for the export's timeline name and red-marker targets.
// Every text taken from data is written as an escaped Lua string literal.
std::string script(const std::string& timelineName, const std::vector<XMLRedMarkerTarget>& targets);

// A double-quoted Lua literal that reads back as exactly the bytes of the text:
// '"' and '\' escaped, every byte below 0x20 or above 0x7E as \ddd.
std::string luaString(std::string_view text);

// The custom data that identifies the marker of one target: "Quenlar:red:v1:"
// and the timeline name, track, first and last frame and media path, each
// written as its length in UTF-8 bytes, ":" and the piece.
std::string targetKey(const std::string& timelineName, const XMLRedMarkerTarget& target);

} // namespace brevlund::ResolveRedMarkers
