#pragma once
// The container and stream facts of one local media file, read through the
// FFmpeg libraries without decoding any sample. Plain values only, so that the
// metadata probe and the timeline's media inspection both stand on it without
// seeing an FFmpeg type.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevlund {

enum class MediaStreamKind { video, audio, subtitle, data, attachment, unknown };

// A rational as the container gives it; 0/0 when unknown.
struct MediaRational {
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;

    // numerator / denominator, or no value when that is not a finite number above 0.
    std::optional<double> positiveValue() const;
};

// The display transform of a picture, as the coefficients a, b, c, d of an
// affine map (x', y') = (a x + c y, b x + d y); the translation is left out.
struct DisplayTransform {
    double a = 1, b = 0, c = 0, d = 1;
};

struct MediaStreamInfo {
    int index = 0; // position among all streams of the file
    MediaStreamKind kind = MediaStreamKind::unknown;
    bool attachedPicture = false; // cover art stored as a one-frame video stream
    std::string codecName; // FFmpeg's short codec name ("aac", "pcm_s16le", "h264"), "none" when unknown
    double duration = 0;   // seconds; NaN when the stream states none

    // Audio.
    std::int64_t channels = 0;
    std::int64_t sampleRate = 0;

    // Video.
    MediaRational averageFrameRate; // frames over the stream's duration
    MediaRational baseFrameRate;    // the lowest rate that represents every timestamp
    std::int64_t width = 0;         // stored picture size in pixels
    std::int64_t height = 0;
    DisplayTransform transform; // identity unless the file carries a display matrix
    double rotationDegrees = 0; // counter-clockwise rotation of the display matrix, 0 without one

    // The stored size under the display transform, as (|a w + c h|, |b w + d h|).
    std::pair<double, double> displaySize() const;
};

struct MediaAssetInfo {
    std::string formatName; // the demuxer's short name(s), for example "mov,mp4,m4a,3gp,3g2,mj2"
    double duration = 0;    // seconds; NaN when the container gives no duration
    double startTime = 0;   // seconds; 0 when the container gives none
    std::vector<MediaStreamInfo> streams; // in stream index order

    // Video tracks as a player sees them: video streams that are not attached pictures.
    std::vector<const MediaStreamInfo*> videoTracks() const;
    std::vector<const MediaStreamInfo*> audioTracks() const;
};

// The media library could not open or read the file as media. what() is the
// user-facing text; code() is the library's error number.
class MediaAssetError : public std::runtime_error {
  public:
    MediaAssetError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// Opens a local file (the file protocol only, nothing else may be reached) and
// reads its container and stream facts. Throws std::filesystem::filesystem_error
// when the file cannot be opened for a system reason (missing, unreadable),
// MediaAssetError when it is not media the library can read, and
// CancellationError when the current task is cancelled while the library reads.
MediaAssetInfo readMediaAssetInfo(const std::filesystem::path& path);

} // namespace brevlund
