/*
 * Turns away audio whose sample rate, stated duration or frame count is out of range by throwing
 * RefusedAudioError, which the store passes on without trying another decoder. The checks share no
 * state and can run in any order.
 */
#include "brevlund/audio/AudioBounds.hpp"

#include <cmath>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/NumberText.hpp"

namespace brevlund::AudioBounds {

static_assert(maximumFrames == static_cast<std::int64_t>(maximumSeconds) * 8000);

namespace {
[[noreturn]] void refuseLength(const std::filesystem::path& file) {
    throw RefusedAudioError("Audio longer than 24 hours cannot be analysed: " + file.filename().string());
}
} // namespace

void checkSampleRate(int sampleRate, const std::filesystem::path& file) {
    if (sampleRate > 0 && sampleRate < minimumSampleRate) {
        throw RefusedAudioError("Audio sample rate of " + integerText(sampleRate) +
                                " Hz is below 4000 Hz and cannot be analysed: " + file.filename().string());
    }
}

void checkDuration(double seconds, const std::filesystem::path& file) {
    if (seconds > maximumSeconds) // NaN compares false: not stated
        refuseLength(file);
}

void checkFrames(std::int64_t frames, const std::filesystem::path& file) {
    // Exactly 691200000 frames still pass; the one extra sample of a cut-off ffmpeg decode,
    // 691200001, is refused.
    if (frames > maximumFrames)
        refuseLength(file);
}

} // namespace brevlund::AudioBounds
