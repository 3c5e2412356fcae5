/*
 * Streams the decoded samples of one track through a running sum of squares and emits the
 * logarithm of the RMS for each full block, then detrends the whole list. Cancellation is polled
 * before every buffer, and the reader's final status decides whether the collected values count as
 * a result.
 */
#include "brevlund/audio/Audio.hpp"

#include <algorithm>
#include <cmath>

#include "brevlund/audio/LoudnessEnvelope.hpp"
#include "brevlund/audio/SamplePlacement.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/platform/FileReadError.hpp"
#include "brevlund/platform/MediaReader.hpp"

namespace brevlund::Audio {

namespace {
constexpr double envelopeRate = 100; // values per second
} // namespace

std::vector<double> envelope(const std::filesystem::path& file) {
    const platform::MediaAsset asset = platform::MediaAsset::open(file);
    if (asset.audioTracks().empty()) {
        throw DomainError("Quenlar", 1, "File has no audio track: " + file.filename().string());
    }
    platform::AudioTrackReader reader(asset, 0, std::nullopt, 1);
    // Picks the exception for a stopped reader. Null stands for a cancelled reader, which both
    // callers turn into CancellationError; otherwise the reader's own error takes precedence over
    // the generic one.
    const auto fail = [&]() -> std::exception_ptr {
        checkCancellation();
        if (reader.status() == platform::AudioTrackReader::Status::cancelled)
            return nullptr;
        if (reader.error())
            return reader.error();
        return std::make_exception_ptr(FileReadError::unknown(file));
    };
    if (!reader.startReading()) {
        if (auto error = fail())
            std::rethrow_exception(error);
        throw CancellationError();
    }

    std::vector<double> raw;
    double sum = 0;
    int count = 0;
    bool first = true;
    for (;;) {
        if (isCancelled()) {
            reader.cancelReading();
            throw CancellationError();
        }
        std::optional<platform::AudioBuffer> buffer = reader.copyNextBuffer();
        if (!buffer)
            break;
        if (first) {
            first = false;
            const double time = buffer->presentationTime;
            if (std::isfinite(time) && time > 0) {
                // The pad must stay within what the file can hold; a time far
                // beyond its duration is a malformed file, not a huge allocation.
                const double padSeconds =
                    static_cast<double>(SamplePlacer::limitFor(asset.duration())) / SamplePlacer::rate;
                if (!(time <= padSeconds)) {
                    reader.cancelReading();
                    throw FileReadError::corruptFile(file);
                }
                // Truncation drops any part below 10 ms: a first buffer at 0.256 s gives 25 silent
                // values.
                raw.assign(static_cast<std::size_t>(std::trunc(time * envelopeRate)),
                           LoudnessEnvelope::silenceLog);
            }
        }
        for (float sample : buffer->values) {
            const double x = sample;
            sum = sum + x * x;
            // The sum and count live outside the buffer loop, so a block may span two buffers. A
            // last incomplete block yields no value.
            if (++count == LoudnessEnvelope::blockLength) {
                const double rms = std::sqrt(sum / static_cast<double>(LoudnessEnvelope::blockLength));
                // The floor keeps digital silence from becoming ln(0). With rms as the first
                // argument, std::max returns a NaN unchanged.
                raw.push_back(std::log(std::max(rms, LoudnessEnvelope::rmsFloor)));
                sum = 0;
                count = 0;
            }
        }
    }
    // A missing buffer can mean the end or a failure, and only the completed status tells them
    // apart; without this test a broken read would return a shortened envelope.
    if (reader.status() != platform::AudioTrackReader::Status::completed) {
        if (auto error = fail())
            std::rethrow_exception(error);
        throw CancellationError();
    }
    return LoudnessEnvelope::detrend(raw);
}

} // namespace brevlund::Audio
