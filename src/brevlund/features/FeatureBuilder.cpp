/*
 * Turns a stream of samples into envelope, band tracks and landmarks. Each appended block first
 * updates the sums that run sample by sample, then every complete frame in the waiting samples
 * becomes band levels and a log spectrum. Peaks are sought in the middle one of five successive
 * spectra and paired with earlier peaks to form landmarks. Baselines, recent spectra, recent peaks
 * and unused samples carry over between blocks, so blocks must arrive in stream order, one call at
 * a time. finish reads this state without changing it.
 */
#include "brevlund/features/FeatureBuilder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <stdexcept>

#include "brevlund/core/BoundedGroup.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/features/AnalysisDSP.hpp"
#include "brevlund/features/FastFFT.hpp"
#include "brevlund/features/InformativeWindows.hpp"
#include "brevlund/platform/LargePages.hpp"

namespace brevlund::AudioFeatures {

namespace {

// The upper half of a real signal's spectrum mirrors the lower, so bins 0 to 511 are kept.
constexpr int binCount = frameSize / 2;
constexpr int firstPeakBin = 8;
// The peak test reads two bins to either side, here up to 510 of 511. Half of 508 is 254, which
// also fits the 8 bits a bin gets in the landmark hash.
constexpr int lastPeakBin = 508;
constexpr int peaksPerFrame = 3;
constexpr int pairsPerPeak = 6;
constexpr std::int64_t nearestPair = 3;
constexpr std::int64_t farthestPair = 50;
// Counted from frame_, which runs two frames ahead of the peaks being paired, so 52 covers a
// distance of 50.
constexpr std::int64_t peakMemory = 52; // frames a peak is kept for pairing
constexpr float silenceLevel = 3e-5f;
// Fewest frames of one block worth spreading over the workers.
constexpr std::size_t parallelFrames = 256;

// Symmetric Hann over 1024 points: both ends are 0.
const std::array<double, frameSize>& hann() {
    // A local static is initialised once even when several workers arrive together.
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
    // The negated comparison also catches not-a-number. Both limits come before the cast, which is
    // undefined for values an int cannot hold.
    if (!(value > 0))
        return 0;
    if (value >= binCount)
        return binCount;
    return static_cast<int>(value);
}

} // namespace

// Splits 60 Hz up to the top frequency into bands of equal ratio. At 8000 Hz the top is 3900 and
// the base 65: band 0 starts at 60 * 1024 / 8000 = 7.68, bin 7, and ends at 10.87, bin 10, which
// is excluded. The last band ends before bin 499.
std::array<BinRange, bandCount> bandRanges(int sampleRate) {
    if (sampleRate < 1)
        throw std::invalid_argument("The sample rate of feature extraction must be at least 1.");
    const double rate = static_cast<double>(sampleRate);
    const double top = std::min(rate * 0.5 - 1.0, 3900.0);
    const double base = top / 60.0;
    std::array<BinRange, bandCount> ranges{};
    for (int k = 0; k < bandCount; ++k) {
        // At a rate of 1 the base is negative, and pow gives not-a-number for fractional
        // exponents; edgeBin turns that into 0.
        int lo = edgeBin(std::pow(base, static_cast<double>(k) / 12.0) * 60.0 * 1024.0 / rate);
        // Below about 120 Hz the 60 Hz edge lies beyond the last bin; keep every
        // band a non-empty range of existing bins.
        lo = std::clamp(lo, 1, binCount - 1);
        int hi = edgeBin(std::pow(base, static_cast<double>(k + 1) / 12.0) * 60.0 * 1024.0 / rate);
        // At least one bin per band, because measureFrame divides by hi - lo.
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
    // The mean is removed before windowing; otherwise a constant offset would leak into the lowest
    // bins.
    for (std::size_t j = 0; j < real.size(); ++j)
        real[j] = window[j] * (static_cast<double>(frame[j]) - mean);
    FastFFT::transform(real, imag, false);
    std::vector<double> power(binCount);
    for (std::size_t j = 0; j < power.size(); ++j)
        power[j] = real[j] * real[j] + imag[j] * imag[j];
    return power;
}

// Spectra are natural logarithms of power, so a peak must exceed the frame's median by 2, about
// 7.4 times its power. With a median of -2 the floor is 0, and a value of 1.5 gets strength 3.5.
// The result holds at most three peaks, strongest first, and may be empty.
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
        // Strict within the frame: two equal neighbouring bins give no peak.
        if (!(v > middle[i - 2] && v > middle[i - 1] && v > middle[i + 1] && v > middle[i + 2]))
            continue;
        // Across frames a tie still counts.
        if (!(v >= spectra[0][i] && v >= spectra[1][i] && v >= spectra[3][i] && v >= spectra[4][i]))
            continue;
        candidates.push_back({middleFrame, b, v - threshold});
    }
    // Stable, so that equal strengths keep the lower bin first and the choice of three is
    // repeatable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Peak& a, const Peak& b) { return a.strength > b.strength; });
    if (candidates.size() > peaksPerFrame)
        candidates.resize(peaksPerFrame);
    return candidates;
}

// A group is 10 ms of samples, 80 at 8000 Hz, which gives 100 envelope values a second; below 100
// Hz it is one sample.
FeatureBuilder::FeatureBuilder(int sampleRate, int workers)
    : sampleRate_(sampleRate), groupLength_(sampleRate >= 100 ? sampleRate / 100 : 1),
      bandRanges_(AudioFeatures::bandRanges(sampleRate)) {
    workers_ = std::max(workers, 1);
    // Not-a-number marks a band without a baseline; takeBands replaces it with the first level.
    bandBaseline_.fill(std::numeric_limits<double>::quiet_NaN());
}

// Only reserves room, so the features are the same without this call. 1000 frames ask for up to 18
// * 1000 landmarks, and the total is capped at 2^28.
void FeatureBuilder::expect(std::int64_t samples) {
    // At most three peaks a frame, each paired with at most six before it.
    const std::int64_t frames = samples / hop_ + 1;
    const auto most = static_cast<std::size_t>(std::clamp<std::int64_t>(
        frames * peaksPerFrame * pairsPerPeak, 0, std::int64_t{1} << 28));
    if (most <= landmarks_.capacity())
        return;
    try {
        landmarks_.reserve(most);
    } catch (const std::bad_alloc&) {
        return; // the list grows as it goes instead
    }
    platform::preferLargePages(landmarks_.data(), most * sizeof(AudioLandmark));
}

void FeatureBuilder::append(std::span<const float> block) {
    checkCancellation();
    samples_.reserve(samples_.size() + block.size());
    for (float x : block) {
        total_ += 1;
        // Replaced before it reaches sum_, since one not-a-number would spoil the running baseline
        // for the rest of the stream. The replacement counts as silence.
        if (!std::isfinite(x))
            x = 0;
        const double wide = static_cast<double>(x);
        sum_ += wide * wide;
        groupCount_ += 1;
        if (std::fabs(x) < silenceLevel)
            silent_ += 1;
        // A group may span blocks, since its sum and count are members. Its level is the log of
        // the root mean square, with a floor of 1e-8 so that silence gives about -18.4 and not
        // minus infinity.
        if (groupCount_ == groupLength_) {
            const double e = std::log(std::max(std::sqrt(sum_ / static_cast<double>(groupLength_)), 1e-8));
            // The first group serves as its own baseline and gives about 0. If the level then
            // rises from -5 to -4, the baseline moves to -4.98 and the envelope value is 0.98.
            baseline_ = 0.98 * baseline_.value_or(e) + 0.02 * e;
            envelope_.push_back(e - *baseline_);
            sum_ = 0;
            groupCount_ = 0;
        }
        samples_.push_back(x);
    }
    const std::size_t waiting = samples_.size() - consumed_;
    // Complete frames only. With a size of 1024 and a hop of 256, 1600 waiting samples give 576 /
    // 256 + 1 = 3. The test in front keeps the unsigned subtraction from wrapping.
    const std::size_t frames = waiting >= static_cast<std::size_t>(size_)
                                   ? (waiting - static_cast<std::size_t>(size_)) / static_cast<std::size_t>(hop_) + 1
                                   : 0;
    if (workers_ > 1 && frames >= parallelFrames)
        processFramesInParallel(frames);
    else
        processFrames(frames);
    // consumed_ grew by one hop a frame, so the samples that the next frame shares with the last
    // one stay. Erasing once per block saves moving them for each frame.
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
}

// Changes no member, so workers may call it at the same time. A band level is the log of the
// band's mean power; the floor of 1e-12 keeps the logarithm finite for an all-zero frame.
FeatureBuilder::FrameMeasure FeatureBuilder::measureFrame(std::span<const float> frame) const {
    const std::vector<double> power = powerSpectrum(frame);
    FrameMeasure measure;
    for (std::size_t k = 0; k < bandRanges_.size(); ++k) {
        const BinRange range = bandRanges_[k];
        double sum = 0;
        for (int j = range.lo; j < range.hi; ++j)
            sum += power[static_cast<std::size_t>(j)];
        measure.bandLevels[k] = std::log(std::max(sum / static_cast<double>(range.hi - range.lo), 1e-12));
    }
    measure.spectrum.resize(power.size());
    for (std::size_t j = 0; j < power.size(); ++j)
        measure.spectrum[j] = static_cast<float>(std::log(std::max(power[j], 1e-12)));
    return measure;
}

// Must run once per frame in stream order, as each baseline builds on the last. A level stepping
// from 0 to 1 moves the baseline to 0.03 and stores 0.97.
void FeatureBuilder::takeBands(const std::array<double, bandCount>& levels) {
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const double t = levels[k];
        if (!std::isfinite(bandBaseline_[k]))
            bandBaseline_[k] = t;
        bandBaseline_[k] = 0.97 * bandBaseline_[k] + 0.03 * t;
        bands_[k].push_back(static_cast<float>(t - bandBaseline_[k]));
    }
}

// Must be called even for a frame without peaks, because it also drops stored peaks that are too
// old. The new peaks are stored only after pairing.
void FeatureBuilder::pairPeaks(const std::vector<Peak>& kept) {
    for (const Peak& p : kept) {
        // The last six stored peaks 3 to 50 frames before this one, in stored order.
        std::array<std::size_t, pairsPerPeak> chosen{};
        std::size_t found = 0;
        // Walks from the newest peak backwards; testing before the decrement ends the unsigned
        // index correctly, even for an empty list.
        for (std::size_t i = peaks_.size(); i-- > 0 && found < chosen.size();) {
            const std::int64_t distance = p.frame - peaks_[i].frame;
            if (distance >= nearestPair && distance <= farthestPair)
                chosen[found++] = i;
        }
        // The indices were collected newest first, so counting down emits the oldest pair first.
        // found wraps when the loop ends and must not be used afterwards.
        while (found-- > 0) {
            const Peak& q = peaks_[chosen[found]];
            // Three fields that cannot overlap: distance (at most 50), then half of each bin (at
            // most 254). Distance 10 with bins 100 and 60 gives 10 + 50 * 256 + 30 * 65536 =
            // 1978890. Halving lets bins 100 and 101 share a value.
            const auto hash = static_cast<std::uint32_t>(p.frame - q.frame) |
                              static_cast<std::uint32_t>(p.bin / 2) << 8 |
                              static_cast<std::uint32_t>(q.bin / 2) << 16;
            // The time of the earlier peak, taken at the start of its frame.
            const double time = static_cast<double>(q.frame * static_cast<std::int64_t>(hop_)) /
                                static_cast<double>(sampleRate_);
            landmarks_.push_back({hash, time});
        }
    }

    std::erase_if(peaks_, [&](const Peak& q) { return frame_ - q.frame > peakMemory; });
    peaks_.insert(peaks_.end(), kept.begin(), kept.end());
}

void FeatureBuilder::processFrames(std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) {
        // Tested before the frame changes anything, so a cancellation leaves whole frames behind.
        if (frame_ % 128 == 0)
            checkCancellation();
        FrameMeasure measure =
            measureFrame(std::span<const float>(samples_).subspan(consumed_, static_cast<std::size_t>(size_)));
        takeBands(measure.bandLevels);
        spectra_.push_back(std::move(measure.spectrum));
        // The fifth spectrum completes the view of the frame two back. Dropping the oldest leaves
        // four for the next frame. The first two and last two frames of a stream are therefore
        // never searched for peaks.
        if (spectra_.size() == 5) {
            pairPeaks(strongestPeaks(spectra_, frame_ - 2));
            spectra_.erase(spectra_.begin());
        }
        frame_ += 1;
        consumed_ += static_cast<std::size_t>(hop_);
    }
}

// The transforms and the peak search of each frame depend on that frame and
// its four neighbours only, so they run on the workers in chunks; the running
// baselines and the pairing, which carry state from frame to frame, follow in
// stream order on this thread with exactly the values the one-thread path uses.
void FeatureBuilder::processFramesInParallel(std::size_t count) {
    constexpr std::size_t chunk = 64;
    // Rounds up: 300 frames make 5 chunks, the last one with 44.
    const std::size_t chunks = (count + chunk - 1) / chunk;
    const auto width = static_cast<std::size_t>(workers_);
    const std::size_t first = consumed_;
    const auto hop = static_cast<std::size_t>(hop_);

    // Sized beforehand, so each worker writes only its own elements and needs no lock.
    std::vector<FrameMeasure> measures(count);
    runBoundedGroup<bool>(
        chunks, width,
        [&](std::size_t c) {
            const std::size_t end = std::min(count, (c + 1) * chunk);
            for (std::size_t j = c * chunk; j < end; ++j) {
                measures[j] = measureFrame(
                    std::span<const float>(samples_).subspan(first + j * hop, static_cast<std::size_t>(size_)));
            }
            return true;
        },
        [](std::size_t, bool&) {});

    // The window of spectra: those kept from before, then this block's.
    const std::size_t carried = spectra_.size();
    std::vector<std::vector<float>> window = std::move(spectra_);
    // A moved-from vector has no promised content; clearing gives it a known state.
    spectra_.clear();
    window.reserve(carried + count);
    // Moves out only the spectrum; the band levels are still needed in the last loop.
    for (FrameMeasure& m : measures)
        window.push_back(std::move(m.spectrum));
    std::vector<std::vector<Peak>> peaks(count);
    const std::int64_t firstFrame = frame_;
    runBoundedGroup<bool>(
        chunks, width,
        [&](std::size_t c) {
            const std::size_t end = std::min(count, (c + 1) * chunk);
            for (std::size_t j = c * chunk; j < end; ++j) {
                const std::size_t last = carried + j; // this frame's place in the window
                // The same rule as five stored spectra in the one-thread path. With four carried
                // over, the first new frame already has its five, and its peaks belong to
                // firstFrame - 2.
                if (last >= 4) {
                    peaks[j] = strongestPeaks(std::span<const std::vector<float>>(window).subspan(last - 4, 5),
                                              firstFrame + static_cast<std::int64_t>(j) - 2);
                }
            }
            return true;
        },
        [](std::size_t, bool&) {});

    for (std::size_t j = 0; j < count; ++j) {
        takeBands(measures[j].bandLevels);
        if (carried + j >= 4)
            pairPeaks(peaks[j]);
        // Advanced after pairing, as in processFrames, because pairPeaks measures the age of
        // stored peaks against frame_.
        frame_ += 1;
        consumed_ += hop;
    }
    // Keeps the last four spectra, or fewer early in a stream, so the next block can continue on
    // either path.
    const std::size_t keep = std::min<std::size_t>(window.size(), 4);
    spectra_.assign(std::make_move_iterator(window.end() - static_cast<std::ptrdiff_t>(keep)),
                    std::make_move_iterator(window.end()));
}

// Samples left over from an incomplete frame or group add no values, yet they count in the
// duration. The supplied envelope, if given, replaces the builder's own and is treated as 100
// values a second.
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
        // With 25% silence and a greatest information of 1, quality is 0.75 * 0.8 = 0.6. The
        // second factor stops rising at 1.25, and without windows quality stays 0.
        quality = (1.0 - silenceFraction) * std::min(0.8 * greatest, 1.0);
    }
    std::vector<std::vector<float>> bands(bands_.begin(), bands_.end());
    return AudioFeatureSet(static_cast<double>(total_) / static_cast<double>(sampleRate_),
                           std::move(envelope), 100, std::move(bands),
                           static_cast<double>(sampleRate_) / static_cast<double>(hop_), landmarks_,
                           std::move(windows), quality, silenceFraction, 1);
}

} // namespace brevlund::AudioFeatures
