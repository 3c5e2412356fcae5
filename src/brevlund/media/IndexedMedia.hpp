#pragma once
// The records of a media scan: one probed file, one problem met on the way,
// and the scan's whole result. All three have a JSON form; only IndexedMedia is
// stored (as the metadata cache entry of its file).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/core/Json.hpp"
#include "brevlund/media/MediaFileSignature.hpp"

namespace brevlund {

struct IndexedMedia {
    static constexpr const char* platformBackend = "AVFoundation";
    static constexpr const char* ffprobeBackend = "ffprobe";

    MediaFileSignature signature;
    double duration = 0;
    std::int64_t audioStreamCount = 0;
    std::int64_t channels = 0;   // summed over every audio stream
    std::int64_t sampleRate = 0; // the highest among the audio streams
    std::optional<double> fps;
    std::optional<std::string> videoCodec;
    std::optional<std::string> audioCodec;
    std::optional<std::string> creationTime;     // as the file's metadata states it
    std::optional<std::string> embeddedTimecode; // as the file's metadata states it
    std::optional<std::string> cameraMake;
    std::optional<std::string> cameraModel;
    bool hasVideo = false;
    std::string probeBackend = platformBackend;
    std::optional<std::string> error; // why the probe failed; no value when it succeeded

    IndexedMedia() = default;
    // The record a probe starts from: every field at its default.
    explicit IndexedMedia(MediaFileSignature fileSignature) : signature(std::move(fileSignature)) {}

    std::filesystem::path url() const { return std::filesystem::path(signature.canonicalPath); }
    std::string filename() const { return url().filename().string(); }
    bool hasAudio() const { return audioStreamCount > 0; }

    // Optional fields without a value are left out. Throws std::domain_error
    // for a non-finite number, which is never written.
    Json toJson() const;
    // Strict: required fields with their types; an optional field may be
    // missing or null. Throws JsonFormatError.
    static IndexedMedia fromJson(const Json& json);

    friend bool operator==(const IndexedMedia&, const IndexedMedia&) = default;
};

struct MediaScanIssue {
    std::string path;   // plain file-system path of the file or folder
    std::string reason; // user-facing text

    Json toJson() const;
    static MediaScanIssue fromJson(const Json& json);
    friend bool operator==(const MediaScanIssue&, const MediaScanIssue&) = default;
};

struct MediaIndexSnapshot {
    std::vector<IndexedMedia> entries;  // in path order, failed probes included
    std::vector<MediaScanIssue> issues; // walk issues in the order met, then per-file issues in path order
    // Metadata cache entries that could not be written (CacheNotes); left out of the JSON when empty.
    std::vector<std::string> cacheNotes;

    Json toJson() const;
    static MediaIndexSnapshot fromJson(const Json& json);
    friend bool operator==(const MediaIndexSnapshot&, const MediaIndexSnapshot&) = default;
};

} // namespace brevlund
