#pragma once
// Placing decoded buffers of one channel by presentation time, so that output
// sample i is the source's time i / 8000 s: gaps are filled with zeros,
// overlaps are dropped, buffers without a time follow on directly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace brevlund {

class SamplePlacer {
  public:
    static constexpr double rate = 8000;
    static constexpr std::int64_t largestZeroWrite = 64000;

    // Receives each block of output samples, in order.
    using Writer = std::function<void(std::span<const float>)>;

    // limit: the most samples the output may hold. Container durations are
    // estimates, so the caller passes a generous bound; a gap or an output
    // beyond it is a malformed file, not gigabytes of zeros.
    SamplePlacer(Writer writer, int channel, std::int64_t limit, std::filesystem::path source);

    // Places one buffer of interleaved values. presentationTime is in seconds
    // (NaN or infinite when the buffer has none). firstChannel: the channel
    // that the buffer's first one is (a reader may deliver the chosen channel
    // alone). A buffer without the chosen channel writes nothing. Throws FileReadError
    // (fileReadCorruptFile) past the limit, RefusedAudioError before the output
    // would pass AudioBounds::maximumFrames, and whatever the writer throws.
    void place(std::span<const float> values, int channels, double presentationTime, int firstChannel = 0);

    std::int64_t written() const { return written_; }

    // The output bound for a container duration: max(2 d, d + 600 s) of samples.
    static std::int64_t limitFor(double durationSeconds);

  private:
    void writeZeros(std::int64_t count);

    Writer writer_;
    int channel_;
    std::int64_t limit_;
    std::filesystem::path source_;
    std::int64_t written_ = 0;
    std::vector<float> scratch_;
};

} // namespace brevlund
