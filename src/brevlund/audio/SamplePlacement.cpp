/*
 * Turns timed, interleaved buffers into one continuous run of single-channel samples for the
 * writer. The count of samples already put out, written_, is the output clock: place pads with
 * zeros up to a later start and drops the frames of an earlier one that are already covered.
 * Buffers must therefore arrive in time order, or their overlap with the output is lost.
 */
#include "brevlund/audio/SamplePlacement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "brevlund/audio/AudioBounds.hpp"
#include "brevlund/platform/FileReadError.hpp"

namespace brevlund {

SamplePlacer::SamplePlacer(Writer writer, int channel, std::int64_t limit, std::filesystem::path source)
    : writer_(std::move(writer)), channel_(channel), limit_(limit), source_(std::move(source)) {}

// A duration of 100 s allows 700 s, or 5,600,000 samples; from 600 s on, the doubled duration is
// the larger bound. A non-finite or negative duration counts as 0 and still allows 600 s.
std::int64_t SamplePlacer::limitFor(double durationSeconds) {
    const double d = std::isfinite(durationSeconds) ? std::max(durationSeconds, 0.0) : 0.0;
    const double samples = std::ceil(std::max(2 * d, d + 600) * rate);
    constexpr double most = 4e18; // far beyond any disk, still an int64
    return samples < most ? static_cast<std::int64_t>(samples) : static_cast<std::int64_t>(most);
}

void SamplePlacer::writeZeros(std::int64_t count) {
    // One shared block serves every gap: 150,000 zeros go out as 64,000, 64,000 and 22,000.
    static const std::vector<float> zeros(static_cast<std::size_t>(largestZeroWrite), 0.0f);
    while (count > 0) {
        const std::int64_t piece = std::min(count, largestZeroWrite);
        writer_(std::span<const float>(zeros.data(), static_cast<std::size_t>(piece)));
        count -= piece;
    }
}

void SamplePlacer::place(std::span<const float> values, int channels, double presentationTime, int firstChannel) {
    if (channels < 1)
        throw FileReadError::corruptFile(source_);
    std::int64_t start = written_;
    if (std::isfinite(presentationTime)) {
        const double rounded = std::round(presentationTime * rate);
        // Compared as a double first: a time far past the bound never reaches an integer.
        if (rounded > static_cast<double>(limit_))
            throw FileReadError::corruptFile(source_);
        start = rounded < 0 ? 0 : static_cast<std::int64_t>(rounded);
    }
    if (start > written_) {
        // The header's length may lie: the signal itself is held to the bound,
        // before a gap is filled.
        AudioBounds::checkFrames(start, source_);
        writeZeros(start - written_);
        written_ = start;
    }
    // With 1000 samples written, a 300-frame buffer starting at 900 skips 100 frames and adds 200.
    const std::int64_t skip = std::max<std::int64_t>(written_ - start, 0);
    const auto frames = static_cast<std::int64_t>(values.size() / static_cast<std::size_t>(channels));
    const int channel = channel_ - firstChannel;
    if (skip >= frames || channel < 0 || channel >= channels)
        return;
    const std::int64_t count = frames - skip;
    if (written_ + count > limit_)
        throw FileReadError::corruptFile(source_);
    AudioBounds::checkFrames(written_ + count, source_);
    // The scratch buffer is reused by the next call, so the writer must not keep the span.
    scratch_.resize(static_cast<std::size_t>(count));
    const auto stride = static_cast<std::size_t>(channels);
    const float* in =
        values.data() + static_cast<std::size_t>(skip) * stride + static_cast<std::size_t>(channel);
    for (std::size_t i = 0; i < scratch_.size(); ++i)
        scratch_[i] = in[i * stride];
    writer_(scratch_);
    written_ += count;
}

} // namespace brevlund
