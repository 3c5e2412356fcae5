#include "brevlund/audio/PlatformAudioDecoder.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "brevlund/audio/AudioBounds.hpp"
#include "brevlund/audio/SamplePlacement.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/platform/FileReadError.hpp"
#include "brevlund/platform/MediaReader.hpp"

namespace brevlund::PlatformAudioDecoder {

namespace {

using platform::AudioBuffer;
using platform::AudioTrackReader;
using platform::MediaAsset;
using platform::TimeRange;

// A buffer as the decoder may use it: at least one channel, whole frames only.
void checkBuffer(const AudioBuffer& buffer, const std::filesystem::path& source) {
    if (buffer.channels < 1)
        throw FileReadError::corruptFile(source);
}

// Cancels the reader on every way out of a scope.
struct ReaderGuard {
    AudioTrackReader& reader;
    ~ReaderGuard() { reader.cancelReading(); }
};

void probeWindow(const MediaAsset& asset, int track, TimeRange range, ChannelStatistics& statistics) {
    AudioTrackReader reader(asset, track, range);
    ReaderGuard guard{reader};
    if (!reader.startReading()) {
        // A window that cannot start adds nothing; a cancelled one stops the choice.
        checkCancellation();
        return;
    }
    for (;;) {
        checkCancellation();
        std::optional<AudioBuffer> buffer = reader.copyNextBuffer();
        if (!buffer)
            break;
        if (buffer->channels < 1)
            throw FileReadError::corruptFile(asset.path());
        if (statistics.empty())
            statistics.reset(buffer->channels);
        if (buffer->channels != statistics.channels())
            throw FileReadError::corruptFile(asset.path());
        statistics.add(buffer->values);
    }
    // The reader stops quietly when the task is cancelled; the choice must not.
    checkCancellation();
}

class OutputFile {
  public:
    explicit OutputFile(const std::filesystem::path& path) : path_(path) {
        // The caller makes the file exclusively (a temporary name of its own);
        // opening it here only empties it.
        do {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), path.string());
    }
    ~OutputFile() { ::close(fd_); } // a failure to close is ignored
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Decoded buffers hold a few hundred samples each: they are gathered into
    // writes of about a megabyte, and flush() writes the last part. A decode
    // that fails leaves the file short, as it did when every buffer was
    // written at once.
    void write(std::span<const float> samples) {
        pending_.insert(pending_.end(), samples.begin(), samples.end());
        if (pending_.size() >= gathered)
            flush();
    }
    void flush() {
        writeAll(fd_, pending_.data(), pending_.size() * sizeof(float));
        pending_.clear();
    }

  private:
    static constexpr std::size_t gathered = std::size_t{1} << 18;
    std::filesystem::path path_;
    int fd_ = -1;
    std::vector<float> pending_;
};

} // namespace

ChannelChoice extractNative(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const MediaAsset asset = MediaAsset::open(source);
    const double duration = asset.duration();
    if (asset.audioTracks().empty() || !std::isfinite(duration) || !(duration > 0)) {
        throw XMLExportError("File contains no audio: " + source.filename().string());
    }
    // Before any probe: a stream out of bounds is refused, not resampled.
    for (const platform::AudioTrack& track : asset.audioTracks())
        AudioBounds::checkSampleRate(track.sampleRate, source);
    AudioBounds::checkDuration(duration, source);

    const std::vector<double> starts = ChannelScoring::probeStarts(duration);
    ChannelRanking ranking;
    const int trackCount = static_cast<int>(asset.audioTracks().size());
    for (int track = 0; track < trackCount; ++track) {
        ChannelStatistics statistics;
        for (double start : starts) {
            checkCancellation();
            probeWindow(asset, track,
                        TimeRange{start, std::min(duration - start, ChannelScoring::probeWindowSeconds)},
                        statistics);
        }
        ranking.consider(track, statistics);
    }
    const ChannelChoice choice = ranking.best().value_or(ChannelChoice{0, 0});

    AudioTrackReader reader(asset, choice.stream);
    reader.keepOnlyChannel(choice.channel);
    if (!reader.startReading()) {
        checkCancellation();
        if (reader.status() == AudioTrackReader::Status::cancelled)
            throw CancellationError();
        if (reader.error())
            std::rethrow_exception(reader.error());
        throw FileReadError::unknown(source);
    }
    ReaderGuard guard{reader};
    OutputFile output(destination);
    SamplePlacer placer([&output](std::span<const float> samples) { output.write(samples); }, choice.channel,
                        SamplePlacer::limitFor(duration), source);
    for (;;) {
        checkCancellation();
        std::optional<AudioBuffer> buffer = reader.copyNextBuffer();
        if (!buffer)
            break;
        checkBuffer(*buffer, source);
        placer.place(buffer->values, buffer->channels, buffer->presentationTime, buffer->firstChannel);
    }
    checkCancellation();
    switch (reader.status()) {
    case AudioTrackReader::Status::failed:
        if (reader.error())
            std::rethrow_exception(reader.error());
        throw FileReadError::unknown(source);
    case AudioTrackReader::Status::cancelled:
        throw CancellationError();
    default:
        break;
    }
    output.flush();
    return choice;
}

} // namespace brevlund::PlatformAudioDecoder
