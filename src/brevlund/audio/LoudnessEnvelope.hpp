#pragma once
// The DC filter and the 100 Hz loudness envelope of an analysis signal.
//
// The filter is the first-order DC blocker y[i] = x[i] - x[i-1] + 0.995 y[i-1]
// (x[-1] = y[-1] = 0); the envelope is ln of the RMS of each block of 80
// filtered samples (floored at 1e-8), minus a slowly moving baseline.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace brevlund {

namespace LoudnessEnvelope {
inline constexpr double filterPole = 0.995;
inline constexpr int blockLength = 80;
inline constexpr double rmsFloor = 1e-8;
inline constexpr double silenceLog = -18.420680743952367; // ln(1e-8)
inline constexpr double baselineOldWeight = 0.98;
inline constexpr double baselineNewWeight = 0.02;
inline constexpr std::int64_t chunkLength = 64000;

// Subtracts the moving baseline b = 0.98 b + 0.02 e[k] (b starts at e[0] and
// is updated before each subtraction).
std::vector<double> detrend(std::span<const double> raw);
} // namespace LoudnessEnvelope

// The running filter and block state, carried across chunks of one signal.
class DCFilterEnvelope {
  public:
    // Filters the samples in place (a non-finite input counts as 0) and adds
    // the envelope values of the blocks they complete.
    void process(std::span<float> samples);
    // The detrended envelope of the complete blocks so far; a partial last block adds nothing.
    std::vector<double> envelope() const { return LoudnessEnvelope::detrend(raw_); }
    const std::vector<double>& rawValues() const { return raw_; }

  private:
    double y_ = 0;
    double previous_ = 0;
    double sumOfSquares_ = 0;
    int count_ = 0;
    std::vector<double> raw_;
};

// Filters the first `frames` samples of a raw little-endian float file in
// place, in chunks of 64 000 samples, and returns the detrended envelope
// (frames / 80 values). Tests for cancellation before each chunk. A file that
// ends before `frames` samples throws FileReadError (fileReadCorruptFile)
// after filtering what it holds; open, read and write failures throw
// std::system_error.
std::vector<double> normalizeAndEnvelope(const std::filesystem::path& file, std::int64_t frames);

} // namespace brevlund
