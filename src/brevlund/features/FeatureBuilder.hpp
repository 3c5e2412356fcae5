#pragma once
// The streaming accumulator of feature extraction: a short-time Fourier
// transform over the analysis signal (1024-point Hann frames every 256
// samples) that keeps only the state it needs, producing the band tracks, the
// landmark fingerprints, its own 100 Hz envelope and the silence count.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brevlund/features/FeatureRecords.hpp"

namespace brevlund::AudioFeatures {

inline constexpr int frameSize = 1024;
inline constexpr int frameHop = 256;
inline constexpr int bandCount = 12;

// One spectral peak kept for pairing.
struct Peak {
    std::int64_t frame = 0; // spectral frame index
    int bin = 0;            // 8 ... 508
    float strength = 0;     // log power minus the frame's upper median

    friend bool operator==(const Peak&, const Peak&) = default;
};

// A half-open range of transform bins, lo <= bin < hi.
struct BinRange {
    int lo = 0;
    int hi = 0;
    friend bool operator==(const BinRange&, const BinRange&) = default;
};

// The 12 logarithmic bands from 60 Hz to min(rate / 2 - 1, 3900) Hz over the
// bins of a 1024-point transform. Needs a sample rate of at least 1.
std::array<BinRange, bandCount> bandRanges(int sampleRate);

// The power of bins 0 ... 511 of one 1024-sample frame: the frame minus its
// mean, times the symmetric Hann window, forward transformed (unscaled).
// Throws what the transform throws.
std::vector<double> powerSpectrum(std::span<const float> frame);

// The peaks of the middle one of five consecutive log spectra (512 values
// each; the middle one is frame `middleFrame`): bins 8 ... 508 above the
// middle spectrum's upper median + 2, strictly above the two bins on either
// side, and not below the same bin of the other four spectra. The three
// strongest, strongest first (lower bins first among equals).
std::vector<Peak> strongestPeaks(std::span<const std::vector<float>> spectra, std::int64_t middleFrame);

class FeatureBuilder {
  public:
    // Throws std::invalid_argument for a sample rate below 1. With more than
    // one worker, the frames of a long block are transformed and searched for
    // peaks on that many threads; the result is the same as with one.
    explicit FeatureBuilder(int sampleRate, int workers = 1);

    // Makes room for a stream of about this many samples, so that the landmark
    // list is not moved as it grows. Changes no result.
    void expect(std::int64_t samples);

    // The next part of the stream; any block size, with the same result however
    // the stream is cut. Throws the cancellation error and what the transform throws.
    void append(std::span<const float> samples);

    // The feature set of everything appended so far, with the given envelope or,
    // without one, the builder's own. Does not change the builder.
    AudioFeatureSet finish(std::optional<std::span<const double>> legacyEnvelope = std::nullopt) const;

    int sampleRate() const { return sampleRate_; }
    std::int64_t frameCount() const { return frame_; }
    const std::array<BinRange, bandCount>& bandRanges() const { return bandRanges_; }

  private:
    // What one frame gives on its own: the 12 band levels (before the running
    // baseline) and the log spectrum.
    struct FrameMeasure {
        std::array<double, bandCount> bandLevels{};
        std::vector<float> spectrum;
    };
    FrameMeasure measureFrame(std::span<const float> frame) const;
    // In stream order: the band baselines of the current frame, and the
    // pairing of the peaks of the frame two before it.
    void takeBands(const std::array<double, bandCount>& levels);
    void pairPeaks(const std::vector<Peak>& kept);
    void processFrames(std::size_t count);
    void processFramesInParallel(std::size_t count);

    int workers_ = 1;

    int sampleRate_;
    int size_ = frameSize;
    int hop_ = frameHop;
    std::vector<float> samples_; // received, not yet passed by the frame cursor
    std::size_t consumed_ = 0;
    std::int64_t total_ = 0;
    std::int64_t frame_ = 0;
    double sum_ = 0; // sum of squares of the current envelope group
    std::int64_t groupCount_ = 0;
    std::int64_t groupLength_;
    std::optional<double> baseline_;
    std::vector<double> envelope_;
    std::int64_t silent_ = 0;
    std::array<std::vector<float>, bandCount> bands_;
    std::array<double, bandCount> bandBaseline_;
    std::vector<std::vector<float>> spectra_; // the most recent log spectra, at most 5
    std::vector<Peak> peaks_;                 // recent peaks kept for pairing, in stored order
    std::vector<AudioLandmark> landmarks_;
    std::array<BinRange, bandCount> bandRanges_;
};

} // namespace brevlund::AudioFeatures
