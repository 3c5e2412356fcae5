#pragma once
// The timeline that a folder import builds itself: every device group gets one
// video and one audio track holding its files back to back from frame 0, in
// path order, and the chosen reference lies alone on one further, last audio
// track. The xmeml document exists only in memory and is read back at once as
// a project whose layout fixes the reference on that last track.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/media/MediaTiming.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

namespace brevlund {

// One inspected media file and the device it belongs to.
struct FolderMediaInput {
    std::filesystem::path url;
    double duration = 0;                   // seconds
    std::optional<XMLFrameRate> videoRate; // none for a file without video
    std::int64_t channels = 0;             // 0 for a file without audio
    std::int64_t sampleRate = 48000;
    std::int64_t width = 1920; // displayed picture size
    std::int64_t height = 1080;
    // Files with equal keys (compared in their canonically composed form) share
    // one pair of tracks; groups are ordered by their key text.
    std::string deviceGroup;

    friend bool operator==(const FolderMediaInput&, const FolderMediaInput&) = default;
};

namespace FolderTimelineBuilder {

// The written timeline before it is read back.
struct Document {
    std::string bytes;           // UTF-8 xmeml, pretty-printed, without a DOCTYPE
    std::int64_t groupCount = 0; // device groups; the reference lies on audio track groupCount + 1
};

// Writes the folder timeline. Throws the first three texts of build.
Document document(const std::vector<FolderMediaInput>& media, const std::filesystem::path& reference,
                  const std::string& name);

// Writes the folder timeline and imports it with the layout
// audioTracksToFixedReference(group count + 1). Throws XMLExportError: "No
// usable audio reference was found.", "At least two sources are required for
// synchronization.", "Invalid duration: <name>" for a frame value beyond
// 2^60 - 2, or the import's own texts, which pass up unchanged.
XMLSyncProject build(const std::vector<FolderMediaInput>& media, const std::filesystem::path& reference,
                     const std::string& name, const std::filesystem::path& sourceURL);

} // namespace FolderTimelineBuilder

} // namespace brevlund
