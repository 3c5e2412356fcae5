#pragma once
// The facts of one media file that a timeline writer needs: duration, video
// rate, displayed picture size and audio layout. Read from the file's metadata
// only; no sample is decoded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "brevlund/media/MediaTiming.hpp"

namespace brevlund {

struct XMLMedia {
    std::filesystem::path url;
    double duration = 0;                   // seconds; finite and above 0 when inspected
    std::optional<XMLFrameRate> videoRate; // the first video track's rate; none without video
    std::int64_t width = 1920;             // displayed size; 1920 x 1080 without video
    std::int64_t height = 1080;
    std::int64_t audioChannels = 0;  // summed over all audio tracks
    std::int64_t sampleRate = 48000; // of the last audio track that describes its format

    // Inspects a local media file. Throws XMLExportError ("File is no longer
    // available: <name>", "Invalid duration: <name>", or the unsupported-rate
    // text of XMLFrameRate::detect), and passes up the media library's errors
    // (MediaAssetError, std::filesystem::filesystem_error) and CancellationError.
    static XMLMedia inspect(const std::filesystem::path& url);

    friend bool operator==(const XMLMedia&, const XMLMedia&) = default;
};

// The last component of a file location as a URL names it: trailing separators
// are ignored, so "/a/b/" gives "b"; "/" gives "/".
std::string lastPathComponent(const std::filesystem::path& url);

} // namespace brevlund
