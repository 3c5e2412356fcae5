#pragma once
// The result row of one camera clip from a run's report: the reference clips
// the engine's matches can place it against, the best of them, the placement
// at the clip's middle, ambiguity, trust and the explaining note. Pure.

#include "brevlund/engine/SyncRunReport.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"
#include "quenlar/model/ClipResult.hpp"

namespace quenlar {

struct RowBuildSettings {
    double ambiguityGap = 0.1; // the run's SyncSettings::ambiguityGap
    bool automatic = false;    // a folder project or one read with the automatic layout
};

ClipResult buildResultRow(const brevlund::XMLSyncProject& project, const brevlund::SyncRunReport& report,
                          const brevlund::XMLSyncClip& camera, const RowBuildSettings& settings);

// The notes that the rows carry when no match explains them.
inline constexpr const char* editBeyondSourceNote =
    "The XML edit extends beyond the source audio · check the media";
inline constexpr const char* notEnoughSharedAudioNote =
    "Not enough shared audio · placed at the end of the XML";
inline constexpr const char* ambiguousNote = "Multiple possible reference clips · review manually";

} // namespace quenlar
