#pragma once
// Media reading over the FFmpeg libraries: the stand-in for the desktop media
// framework. A file's audio tracks are its audio streams in index order; a
// reader delivers one track, over a time range or whole, as buffers of
// interleaved 32-bit floats at 8000 samples per second, each stamped with its
// presentation time in seconds from the file's start time (as the ffmpeg
// program counts it). Only local files are opened (the file protocol alone).

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace brevlund::platform {

struct AudioTrack {
    int streamIndex = 0; // the stream's index in the container
    int channels = 0;
    int sampleRate = 0;
};

// One decoded buffer. presentationTime is NaN when the source gave no time.
struct AudioBuffer {
    std::vector<float> values; // sample j of channel c at j * channels + c
    int channels = 0;
    double presentationTime = 0;
    int firstChannel = 0; // the track channel that values' channel 0 is
};

// An opened media file: its audio tracks and duration. Opening reads the
// container's stream information and keeps nothing open afterwards.
class MediaAsset {
  public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened
    // and FileReadError (fileReadCorruptFile) when it is not media we can parse.
    static MediaAsset open(const std::filesystem::path& file);

    const std::filesystem::path& path() const { return path_; }
    const std::vector<AudioTrack>& audioTracks() const { return audioTracks_; }
    // Seconds; NaN when the container states no duration.
    double duration() const { return duration_; }

  private:
    std::filesystem::path path_;
    std::vector<AudioTrack> audioTracks_;
    double duration_ = 0;
};

struct TimeRange {
    double start = 0;    // seconds from the file's start time
    double duration = 0; // seconds
};

// Reads one audio track of an asset. Created idle; startReading() opens the
// file and the decoder. Not shared between threads, except cancelReading().
class AudioTrackReader {
  public:
    enum class Status { unknown, reading, completed, failed, cancelled };

    // track: position among the asset's audio tracks. outputChannels: 0 keeps
    // the track's channel count; 1 mixes the channels down to mono.
    AudioTrackReader(const MediaAsset& asset, int track, std::optional<TimeRange> range = std::nullopt,
                     int outputChannels = 0);
    // Keeps channel `channel` of the track alone (when outputChannels is 0):
    // buffers of the stream that have that channel hold it alone (firstChannel
    // is `channel`), with the values, times and lengths the whole buffer would
    // give it, for a fraction of the resampling; others come whole.
    void keepOnlyChannel(int channel);
    ~AudioTrackReader();
    AudioTrackReader(const AudioTrackReader&) = delete;
    AudioTrackReader& operator=(const AudioTrackReader&) = delete;

    // False, with status() failed and error() set, when the file cannot be
    // opened again or no decoder exists for the track.
    bool startReading();

    // The next buffer, or no value at the end, after a failure or after
    // cancellation. A packet that fails to decode is skipped; a container read
    // error fails the reader. The current thread's stop token, and the one
    // current when the reader started, stop it.
    std::optional<AudioBuffer> copyNextBuffer();

    Status status() const;
    // The error of a failed reader, or null.
    std::exception_ptr error() const;
    void cancelReading();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace brevlund::platform
