#pragma once
// Copying one camera file's picture and one recorder file's sound into a new
// QuickTime movie through the FFmpeg libraries, without re-encoding. Each
// stretch may start anywhere: the copy begins at the key frame (or audio
// packet) before the start, and an edit list makes presentation begin exactly
// at the start, so picture and sound stay aligned.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "brevlund/core/Errors.hpp"

namespace brevlund {

// Media times are counted in this scale (ticks per second).
inline constexpr std::int64_t movieTimeScale = 60000;

// A track's presentation range in seconds, measured from its file's start time.
struct MovieTrackRange {
    double start = 0;
    double end = 0;
};

// The platform's "file could not be written, reason unknown" error, for the
// steps that fail without a reason of their own.
DomainError fileWriteUnknownError();

class MovieRemuxer {
  public:
    // Opens both files (local files only). Throws std::filesystem::filesystem_error
    // for a system reason, MediaAssetError when a file is not media the library
    // reads, and CancellationError.
    MovieRemuxer(const std::filesystem::path& camera, const std::filesystem::path& recorder);
    ~MovieRemuxer();
    MovieRemuxer(const MovieRemuxer&) = delete;
    MovieRemuxer& operator=(const MovieRemuxer&) = delete;

    // The camera's first video track (cover art is not one) and the recorder's
    // first audio track, or no value when the file has none.
    std::optional<MovieTrackRange> cameraVideoRange() const;
    std::optional<MovieTrackRange> recorderAudioRange() const;

    // Writes a QuickTime movie holding the camera video from videoStart and the
    // recorder audio from audioStart, both for duration and both placed at time
    // zero; the times are ticks of movieTimeScale from each file's start time.
    // The camera's display transform is kept. Needs both tracks. Throws
    // fileWriteUnknownError() when the movie cannot be set up, the library's
    // errors (MediaAssetError, filesystem errors), or CancellationError; on
    // failure the output file may remain and is the caller's to remove.
    void write(const std::filesystem::path& output, std::int64_t videoStart, std::int64_t audioStart,
               std::int64_t duration);

    // One opened input file; its definition stays inside the platform layer.
    struct Input;

  private:
    std::unique_ptr<Input> camera_;
    std::unique_ptr<Input> recorder_;
};

} // namespace brevlund
