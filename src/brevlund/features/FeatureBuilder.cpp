#include "brevlund/features/FeatureBuilder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/features/AnalysisDSP.hpp"
#include "brevlund/features/FastFFT.hpp"
#include "brevlund/features/InformativeWindows.hpp"

namespace brevlund::AudioFeatures {

namespace {

constexpr int binCount = frameSize / 2;
constexpr int firstPeakBin = 8;
constexpr int lastPeakBin = 508;
constexpr int peaksPerFrame = 3;
constexpr int pairsPerPeak = 6;
constexpr std::int64_t nearestPair = 3;
constexpr std::int64_t farthestPair = 50;
constexpr std::int64_t peakMemory = 52; // frames a peak is kept for pairing
constexpr float silenceLevel = 3e-5f;

// Symmetric Hann over 1024 points: both ends are 0.
const std::array<double, frameSize>& hann() {
    static const std::array<double, frameSize> window = [] {
        std::array<double, frameSize> w{};
        for (int i = 0; i < frameSize; ++i) {
            w[static_cast<std::size_t>(i)] =
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 1023.0);
        }
        return w;
    }();
    return window;
}

// The integer part of a non-negative band edge; NaN-safe, limited to the bins.
int edgeBin(double value) {
    if (!(value > 0))
        return 0;
    if (value >= binCount)
        return binCount;
    return static_cast<int>(value);
}

} // namespace

std::array<BinRange, bandCount> bandRanges(int sampleRate) {
    if (sampleRate < 1)
        throw std::invalid_argument("The sample rate of feature extraction must be at least 1.");
    const double rate = static_cast<double>(sampleRate);
    const double top = std::min(rate * 0.5 - 1.0, 3900.0);
    const double base = top / 60.0;
    std::array<BinRange, bandCount> ranges{};
    for (int k = 0; k < bandCount; ++k) {
        int lo = edgeBin(std::pow(base, static_cast<double>(k) / 12.0) * 60.0 * 1024.0 / rate);
        // Below about 120 Hz the 60 Hz edge lies beyond the last bin; keep every
        // band a non-empty range of existing bins.
        lo = std::clamp(lo, 1, binCount - 1);
        int hi = edgeBin(std::pow(base, static_cast<double>(k + 1) / 12.0) * 60.0 * 1024.0 / rate);
        hi = std::min(std::max(hi, lo + 1), binCount);
        ranges[static_cast<std::size_t>(k)] = {lo, hi};
    }
    return ranges;
}

std::vector<double> powerSpectrum(std::span<const float> frame) {
    if (frame.size() != static_cast<std::size_t>(frameSize)) {
        throw std::invalid_argument("A spectral frame holds 1024 samples.");
    }
    double sum = 0;
    for (float x : frame)
        sum += static_cast<double>(x);
    const double mean = sum / static_cast<double>(frameSize);
    const auto& window = hann();
    std::vector<double> real(frameSize), imag(frameSize, 0.0);
    for (std::size_t j = 0; j < real.size(); ++j)
        real[j] = window[j] * (static_cast<double>(frame[j]) - mean);
    FastFFT::transform(real, imag, false);
    std::vector<double> power(binCount);
    for (std::size_t j = 0; j < power.size(); ++j)
        power[j] = real[j] * real[j] + imag[j] * imag[j];
    return power;
}

std::vector<Peak> strongestPeaks(std::span<const std::vector<float>> spectra, std::int64_t middleFrame) {
    if (spectra.size() != 5)
        throw std::invalid_argument("Peaks are found among five spectra.");
    const std::vector<float>& middle = spectra[2];
    const float threshold = AnalysisDSP::upperMedian(middle);
    const float floor = threshold + 2.0f;
    std::vector<Peak> candidates;
    for (int b = firstPeakBin; b <= lastPeakBin; ++b) {
        const auto i = static_cast<std::size_t>(b);
        const float v = middle[i];
        if (!(v > floor))
            continue;
        if (!(v > middle[i - 2] && v > middle[i - 1] && v > middle[i + 1] && v > middle[i + 2]))
            continue;
        // Across frames a tie still counts.
        if (!(v >= spectra[0][i] && v >= spectra[1][i] && v >= spectra[3][i] && v >= spectra[4][i]))
            continue;
        candidates.push_back({middleFrame, b, v - threshold});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Peak& a, const Peak& b) { return a.strength > b.strength; });
    if (candidates.size() > peaksPerFrame)
        candidates.resize(peaksPerFrame);
    return candidates;
}

FeatureBuilder::FeatureBuilder(int sampleRate)
    : sampleRate_(sampleRate), groupLength_(sampleRate >= 100 ? sampleRate / 100 : 1),
      bandRanges_(AudioFeatures::bandRanges(sampleRate)) {
    bandBaseline_.fill(std::numeric_limits<double>::quiet_NaN());
}

void FeatureBuilder::append(std::span<const float> block) {
    checkCancellation();
    samples_.reserve(samples_.size() + block.size());
    for (float x : block) {
        total_ += 1;
        if (!std::isfinite(x))
            x = 0;
        const double wide = static_cast<double>(x);
        sum_ += wide * wide;
        groupCount_ += 1;
        if (std::fabs(x) < silenceLevel)
            silent_ += 1;
        if (groupCount_ == groupLength_) {
            const double e = std::log(std::max(std::sqrt(sum_ / static_cast<double>(groupLength_)), 1e-8));
            baseline_ = 0.98 * baseline_.value_or(e) + 0.02 * e;
            envelope_.push_back(e - *baseline_);
            sum_ = 0;
            groupCount_ = 0;
        }
        samples_.push_back(x);
    }
    while (samples_.size() - consumed_ >= static_cast<std::size_t>(size_)) {
        processFrame(std::span<const float>(samples_).subspan(consumed_, static_cast<std::size_t>(size_)));
        frame_ += 1;
        consumed_ += static_cast<std::size_t>(hop_);
    }
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
}

void FeatureBuilder::processFrame(std::span<const float> frame) {
    if (frame_ % 128 == 0)
        checkCancellation();
    const std::vector<double> power = powerSpectrum(frame);

    for (std::size_t k = 0; k < bandRanges_.size(); ++k) {
        const BinRange range = bandRanges_[k];
        double sum = 0;
        for (int j = range.lo; j < range.hi; ++j)
            sum += power[static_cast<std::size_t>(j)];
        const double t = std::log(std::max(sum / static_cast<double>(range.hi - range.lo), 1e-12));
        if (!std::isfinite(bandBaseline_[k]))
            bandBaseline_[k] = t;
        bandBaseline_[k] = 0.97 * bandBaseline_[k] + 0.03 * t;
        bands_[k].push_back(static_cast<float>(t - bandBaseline_[k]));
    }

    std::vector<float> spectrum(power.size());
    for (std::size_t j = 0; j < power.size(); ++j) {
        spectrum[j] = static_cast<float>(std::log(std::max(power[j], 1e-12)));
    }
    spectra_.push_back(std::move(spectrum));
    if (spectra_.size() < 5)
        return;

    const std::vector<Peak> kept = strongestPeaks(spectra_, frame_ - 2);

    for (const Peak& p : kept) {
        // The last six stored peaks 3 to 50 frames before this one, in stored order.
        std::array<std::size_t, pairsPerPeak> chosen{};
        std::size_t found = 0;
        for (std::size_t i = peaks_.size(); i-- > 0 && found < chosen.size();) {
            const std::int64_t distance = p.frame - peaks_[i].frame;
            if (distance >= nearestPair && distance <= farthestPair)
                chosen[found++] = i;
        }
        while (found-- > 0) {
            const Peak& q = peaks_[chosen[found]];
            const auto hash = static_cast<std::uint32_t>(p.frame - q.frame) |
                              static_cast<std::uint32_t>(p.bin / 2) << 8 |
                              static_cast<std::uint32_t>(q.bin / 2) << 16;
            const double time = static_cast<double>(q.frame * static_cast<std::int64_t>(hop_)) /
                                static_cast<double>(sampleRate_);
            landmarks_.push_back({hash, time});
        }
    }

    std::erase_if(peaks_, [&](const Peak& q) { return frame_ - q.frame > peakMemory; });
    peaks_.insert(peaks_.end(), kept.begin(), kept.end());
    spectra_.erase(spectra_.begin());
}

AudioFeatureSet FeatureBuilder::finish(std::optional<std::span<const double>> legacyEnvelope) const {
    std::vector<double> envelope =
        legacyEnvelope ? std::vector<double>(legacyEnvelope->begin(), legacyEnvelope->end()) : envelope_;
    std::vector<InformativeWindow> windows = informativeWindows(envelope, 100, 12, 8);
    const double silenceFraction =
        static_cast<double>(silent_) / static_cast<double>(std::max<std::int64_t>(total_, 1));
    double quality = 0;
    if (!windows.empty()) {
        double greatest = windows.front().information;
        for (const auto& w : windows)
            greatest = std::max(greatest, w.information);
        quality = (1.0 - silenceFraction) * std::min(0.8 * greatest, 1.0);
    }
    std::vector<std::vector<float>> bands(bands_.begin(), bands_.end());
    return AudioFeatureSet(static_cast<double>(total_) / static_cast<double>(sampleRate_),
                           std::move(envelope), 100, std::move(bands),
                           static_cast<double>(sampleRate_) / static_cast<double>(hop_), landmarks_,
                           std::move(windows), quality, silenceFraction, 1);
}

} // namespace brevlund::AudioFeatures
