/*
 * Checks the fine measurement of an offset from the audio samples themselves. The phase delay is
 * tested on pairs of probes made with a known shift, the choice of probe positions on plain
 * numbers, and the refinement as a whole on signals written to temporary files. Refinement chooses
 * positions within the overlap of the two files, measures a delay at each and returns two records
 * per successful probe, so the tests check counts as well as offsets. Unusable input must give no
 * result, while read errors and cancellation must reach the caller.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/features/InformativeWindows.hpp"
#include "brevlund/matching/PhaseRefinement.hpp"
#include "support/SeededRandom.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
using namespace brevlund::MultiMethodMatcher;

namespace {

constexpr int rate = 8000;

// A sum of sinusoids between 100 and 3500 Hz, evaluated at any time, so that
// a delay of a fraction of a sample is exact.
class Tones {
  public:
    explicit Tones(std::uint64_t seed, int count = 60) {
        SeededRandom random(seed);
        for (int i = 0; i < count; ++i) {
            tones_.push_back(
                {random.uniform(100, 3500), random.uniform(0, 2 * std::numbers::pi), random.uniform(0.2, 1)});
        }
    }
    // Samples at times (start + j) / rate.
    std::vector<float> samples(std::size_t count, double start) const {
        // The start may be a fraction of a sample. A reference taken from start 1000 - d has at
        // index j what the camera has at j - d, so it lags the camera by exactly d samples without
        // any interpolation.
        std::vector<float> out(count);
        for (std::size_t j = 0; j < count; ++j) {
            const double t = (start + static_cast<double>(j)) / rate;
            double v = 0;
            for (const auto& tone : tones_)
                v += tone.amplitude * std::sin(2 * std::numbers::pi * tone.frequency * t + tone.phase);
            out[j] = static_cast<float>(0.02 * v);
        }
        return out;
    }

  private:
    struct Tone {
        double frequency, phase, amplitude;
    };
    std::vector<Tone> tones_;
};

// Coloured noise, cheap to make in long stretches.
std::vector<float> noise(std::size_t count, std::uint64_t seed) {
    // Each output mixes the current random value with half of the one before, which tilts the
    // spectrum while values further apart stay independent. The correlation therefore has one
    // sharp peak, and the output stays within 0.45 of zero. Another seed gives an unrelated
    // signal.
    SeededRandom random(seed);
    std::vector<float> out(count);
    double previous = 0;
    for (auto& v : out) {
        const double white = random.uniform(-1, 1);
        v = static_cast<float>(0.3 * (white + 0.5 * previous));
        previous = white;
    }
    return out;
}

// Writes the samples as raw 32-bit floats. A frame count of -1 takes the real length; a given one
// lets the record promise more than the file holds, which the error test uses.
AnalysisPCM writeSignal(const std::filesystem::path& path, const std::vector<float>& samples,
                        std::int64_t frameCount = -1) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 4));
    // Closing writes out what is still buffered, so a reader that opens the path afterwards finds
    // the whole signal.
    out.close();
    return AnalysisPCM(path, rate, frameCount < 0 ? static_cast<std::int64_t>(samples.size()) : frameCount);
}

// With the default empty envelope there are no informative windows, so probes come only from the
// fixed fractions of the overlap. The duration stays 10 whatever the length of the signal.
AudioFeatureSet cameraFeatures(std::vector<double> envelope = {}) {
    AudioFeatureSet set;
    set.duration = 10;
    set.envelope = std::move(envelope);
    return set;
}

} // namespace

TEST(StandardHann, TheThreeSecondWindowBuiltOnce) {
    const std::vector<double>& w = standardHann();
    ASSERT_EQ(w.size(), 24000u);
    EXPECT_EQ(w.front(), 0.0);
    EXPECT_NEAR(w.back(), 0.0, 1e-15);
    // The length is even, so the true middle lies between samples 11999 and 12000, and this one is
    // about 4e-9 below 1. The divisor 23999 below, one less than the length, is what brings both
    // ends to zero.
    EXPECT_NEAR(w[11999], 1.0, 1e-8);
    EXPECT_DOUBLE_EQ(w[100], 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 100 / 23999));
    // Addresses are compared, not contents: each thread must receive the one shared window. Every
    // thread writes its own slot, and the slots are read only after the joins.
    const std::vector<double>* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&s] { s = &standardHann(); });
    for (auto& t : threads)
        t.join();
    for (auto* s : seen)
        EXPECT_EQ(s, &w);
}

TEST(PhaseDelay, MeasuresIntegerAndFractionalDelaysOfBothSigns) {
    const Tones tones(7);
    struct Case {
        double samples; // the reference lags the camera by this many samples
        std::size_t length;
        double tolerance; // in samples
    } cases[] = {{5, 24000, 0.5},     {-5, 24000, 0.5},      {0.37, 24000, 0.25}, {-0.37, 24000, 0.25},
                 {5.37, 24000, 0.25}, {-12.37, 16000, 0.25}, {40, 24000, 0.5}};
    // The lengths other than 24000 cover windows that are not the shared three-second one.
    for (const auto& c : cases) {
        const auto camera = tones.samples(c.length, 1000);
        const auto reference = tones.samples(c.length, 1000 - c.samples);
        const auto a = phaseDelay(camera, reference, rate, 0.45);
        ASSERT_TRUE(a.has_value()) << c.samples;
        // The parabola through the peak and its neighbours lands between the
        // peak lag and the true delay, on the true delay's side.
        const double measured = a->delay * rate;
        EXPECT_NEAR(measured, c.samples, c.tolerance);
        EXPECT_EQ(std::round(measured), std::round(c.samples));
        // For a fractional delay the measured value must lie on the correct side of the peak lag:
        // above 0 for 0.37 and below -12 for -12.37. Whole delays have no such side and are left
        // out.
        if (c.samples != std::round(c.samples)) {
            EXPECT_EQ(measured > std::round(c.samples), c.samples > std::round(c.samples));
        }
        EXPECT_GT(a->correlation, 0.8);
        EXPECT_GE(a->confidence, 0.15);
        EXPECT_LE(a->confidence, 1.0);
        EXPECT_GT(a->margin, 0.0);
        EXPECT_GT(a->phaseScore, 0.0);
    }
    // Five samples exactly: the peak is at lag 5, the delay within half a sample of 0.000625 s.
    const auto camera = noise(24000, 3);
    std::vector<float> reference(24000, 0.0f);
    for (std::size_t j = 0; j + 5 < reference.size(); ++j)
        reference[j + 5] = camera[j];
    const auto a = phaseDelay(camera, reference, rate, 0.45);
    ASSERT_TRUE(a.has_value());
    EXPECT_NEAR(a->delay, 0.000625, 0.5 / rate);
}

TEST(PhaseDelay, IdenticalProbes) {
    const auto camera = noise(24000, 4);
    const auto a = phaseDelay(camera, camera, rate, 0.45);
    ASSERT_TRUE(a.has_value());
    EXPECT_NEAR(a->delay, 0.0, 1e-12); // lag 0 and no fraction, up to rounding
    EXPECT_NEAR(a->correlation, 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(a->confidence, 1.0);
    EXPECT_GT(a->margin, 0.5);
    // Another length computes its own window.
    const auto shorter = phaseDelay(std::span(camera).first(9000), std::span(camera).first(9000), rate, 0.45);
    ASSERT_TRUE(shorter.has_value());
    EXPECT_NEAR(shorter->delay, 0.0, 1e-12);
}

TEST(PhaseDelay, NothingForUnusableProbes) {
    const auto signal = noise(24000, 5);
    const std::vector<float> silent(24000, 0.0f);
    const std::vector<float> constant(24000, 0.25f);
    const auto unrelated = noise(24000, 6);
    // Each row breaks one condition, among them variance, sample rate, lag window and similarity.
    // Half a second is 4000 samples at 8000 Hz, so 3999 fail, and the check after the loop shows
    // that 4000 pass. In the last row 40 samples at rate 80 are also exactly half a second, so
    // that rule does not reject them, but the spectrum ends at 40 Hz.
    struct Case {
        const char* name;
        std::span<const float> camera, reference;
        int sampleRate;
        double maximumLag;
    } cases[] = {
        {"31 samples at 8000", std::span(signal).first(31), std::span(signal).first(31), rate, 0.45},
        {"below half a second", std::span(signal).first(3999), std::span(signal).first(3999), rate, 0.45},
        {"silent camera", silent, signal, rate, 0.45},
        {"silent reference", signal, silent, rate, 0.45},
        {"constant", constant, signal, rate, 0.45},
        {"rate 0", signal, signal, 0, 0.45},
        {"negative lag window", signal, signal, rate, -0.1},
        {"NaN lag window", signal, signal, rate, std::nan("")},
        {"unrelated", signal, unrelated, rate, 0.45},
        {"no usable bins", std::span(signal).first(40), std::span(signal).first(40), 80, 0.45},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(phaseDelay(c.camera, c.reference, c.sampleRate, c.maximumLag).has_value()) << c.name;
    }
    EXPECT_TRUE(
        phaseDelay(std::span(signal).first(4000), std::span(signal).first(4000), rate, 0.45).has_value());
}

TEST(PhaseDelay, SearchesOnlyInsideTheLagWindow) {
    const auto camera = noise(24000, 8);
    std::vector<float> reference(24000, 0.0f);
    for (std::size_t j = 0; j + 60 < reference.size(); ++j)
        reference[j + 60] = camera[j];
    const auto wide = phaseDelay(camera, reference, rate, 0.01); // 80 lags
    ASSERT_TRUE(wide.has_value());
    EXPECT_NEAR(wide->delay * rate, 60, 0.5);
    const auto narrow = phaseDelay(camera, reference, rate, 0.005); // 40 lags: the true lag is outside
    // Either outcome is allowed, since the noise may still have some chance peak inside the
    // window. What must not appear is the true lag of 60 samples.
    EXPECT_TRUE(!narrow.has_value() || std::fabs(narrow->delay * rate - 60) > 1);
}

TEST(ProbePositions, FractionsThenWindows) {
    // The fixed positions lie at 0.05, 0.25, 0.5, 0.75 and 0.95 of the overlap less the probe. For
    // 10 s and a 3 s probe that is 0.35, 1.75, 3.5, 5.25 and 6.65; 1.75 and 6.65 fall out because
    // they are only 1.4 s from the last kept one, under half a probe. Windows need a full probe of
    // distance: 20 is kept, then 21 is too close, and 59 is first pulled back to 57, which is 2.85
    // from 54.15.
    struct Case {
        const char* name;
        double start, end, probe;
        std::vector<InformativeWindow> windows;
        std::vector<double> positions;
    } cases[] = {
        {"10 s overlap", 0, 10, 3, {}, {0.35, 3.5, 5.25}},
        {"1 s overlap", 4, 5, 1, {}, {4}},
        {"2 s overlap, half-second spacing", 0, 2, 2, {}, {0}},
        {"windows a full probe apart",
         0,
         60,
         3,
         {{0.5, 3, 1}, {20, 3, 1}, {21, 3, 1}, {59, 3, 1}},
         {2.85, 14.25, 28.5, 42.75, 54.15, 20}},
        {"windows clamped into the overlap",
         10,
         110,
         3,
         {{2, 3, 1}, {200, 3, 1}},
         {14.85, 34.25, 58.5, 82.75, 102.15, 10, 107}},
    };
    for (const auto& c : cases) {
        const auto positions = probePositions(c.start, c.end, c.probe, c.windows);
        ASSERT_EQ(positions.size(), c.positions.size()) << c.name;
        for (std::size_t i = 0; i < positions.size(); ++i)
            EXPECT_NEAR(positions[i], c.positions[i], 1e-9) << c.name;
    }
}

TEST(Refine, FindsTheOffsetProbeByProbe) {
    TempDir dir;
    const auto reference = noise(20 * rate, 11);
    // The camera begins 4 s into the reference and lasts 12 s, so 4.0 is the exact offset and the
    // camera lies wholly inside.
    const std::vector<float> camera(reference.begin() + 4 * rate, reference.begin() + 16 * rate);
    const AnalysisPCM cameraPCM = writeSignal(dir.path() / "camera.f32", camera);
    const AnalysisPCM referencePCM = writeSignal(dir.path() / "reference.f32", reference);
    const auto evidence = refine(cameraPCM, referencePCM, cameraFeatures(), cameraFeatures(), 4.0);
    // Overlap 12 s, probes of 3 s at 0.45, 2.25, 4.5, 6.75 and 8.55 s.
    ASSERT_EQ(evidence.size(), 10u);
    // Probes start at the fixed fractions of the 9 s that remain after a 3 s probe. Each gives a
    // phase record followed by a waveform record, so i / 2 is the probe, and its support point
    // sits at the middle, 1.5 s after the start.
    const double starts[] = {0.45, 2.25, 4.5, 6.75, 8.55};
    for (std::size_t i = 0; i < evidence.size(); ++i) {
        const MethodEvidence& e = evidence[i];
        EXPECT_EQ(e.method, i % 2 == 0 ? SyncMethod::gccPHAT : SyncMethod::waveform);
        EXPECT_NEAR(e.offset, 4.0, 0.5 / rate);
        EXPECT_EQ(e.overlap, 3.0);
        ASSERT_EQ(e.support.size(), 1u);
        EXPECT_NEAR(e.support[0].cameraTime, starts[i / 2] + 1.5, 1e-9);
        EXPECT_DOUBLE_EQ(e.support[0].referenceTime, e.offset + e.support[0].cameraTime);
        if (e.method == SyncMethod::waveform) {
            EXPECT_NEAR(e.confidence, 1.0, 1e-9);
            EXPECT_NEAR(e.score, 1.0, 1e-9);
            EXPECT_EQ(e.margin, evidence[i - 1].margin);
            EXPECT_EQ(e.offset, evidence[i - 1].offset);
        } else {
            EXPECT_EQ(e.support[0].score, e.confidence);
        }
    }
    // A candidate a little off is corrected by the measured delay.
    const auto off = refine(cameraPCM, referencePCM, cameraFeatures(), cameraFeatures(), 4.01);
    // The candidate is 80 samples too late, so each probe must measure that shift and take it off
    // the offset.
    ASSERT_FALSE(off.empty());
    EXPECT_NEAR(off[0].offset, 4.0, 0.5 / rate);
}

TEST(Refine, UsesAtMostEightProbes) {
    TempDir dir;
    const auto reference = noise(70 * rate, 12);
    const std::vector<float> camera(reference.begin() + 4 * rate, reference.begin() + 64 * rate);
    const AnalysisPCM cameraPCM = writeSignal(dir.path() / "camera.f32", camera);
    const AnalysisPCM referencePCM = writeSignal(dir.path() / "reference.f32", reference);
    // A varying envelope gives informative windows and so further positions.
    std::vector<double> envelope(6000);
    // The envelope needs 6000 values to span the camera's 60 s at 100 Hz.
    SeededRandom random(13);
    for (auto& v : envelope)
        v = random.uniform(-1, 1);
    const AudioFeatureSet features = cameraFeatures(envelope);
    const auto windows = AudioFeatures::selectedWindows(features, 5, 3.0);
    // Without more than 8 positions the limit would not be reached and the final count would prove
    // nothing. The 16 records are two for each of 8 probes.
    ASSERT_GT(probePositions(0, 60, 3, windows).size(), 8u);
    const auto evidence = refine(cameraPCM, referencePCM, features, cameraFeatures(), 4.0);
    EXPECT_EQ(evidence.size(), 16u);
}

TEST(Refine, NothingToMeasure) {
    TempDir dir;
    // The camera's first second is the reference's last, and its last second
    // the reference's first.
    const auto signal = noise(12 * rate, 14);
    // Only the first and last second are copied from the reference; the rest is unrelated noise.
    // At 11 s and at -11 s exactly one of these seconds overlaps, and it matches.
    auto cameraSamples = noise(12 * rate, 16);
    std::copy(signal.end() - rate, signal.end(), cameraSamples.begin());
    std::copy(signal.begin(), signal.begin() + rate, cameraSamples.end() - rate);
    const AnalysisPCM reference = writeSignal(dir.path() / "reference.f32", signal);
    const AnalysisPCM camera = writeSignal(dir.path() / "camera.f32", cameraSamples);
    // It names the same file with another rate, so only the unequal rates can be the reason for an
    // empty result.
    AnalysisPCM fast = reference;
    fast.sampleRate = 48000;
    struct Case {
        const char* name;
        AnalysisPCM reference;
        double offset;
        std::size_t records;
    } cases[] = {
        {"NaN offset", reference, std::nan(""), 0}, {"infinite offset", reference, INFINITY, 0},
        {"unequal rates", fast, 11.0, 0},           {"0.9 s overlap", reference, 11.1, 0},
        {"1 s overlap", reference, 11.0, 2},        {"camera before the reference", reference, -11.0, 2},
        {"-0.9 s overlap", reference, -11.1, 0},
    };
    // An overlap of exactly 1 s is still measured, with a single probe as long as the overlap,
    // hence two records of overlap 1.0. At 11.1 and -11.1 s only 0.9 s is left and nothing is
    // returned.
    for (const auto& c : cases) {
        const auto evidence = refine(camera, c.reference, cameraFeatures(), cameraFeatures(), c.offset);
        ASSERT_EQ(evidence.size(), c.records) << c.name;
        for (const auto& e : evidence) {
            EXPECT_NEAR(e.offset, c.offset, 0.5 / rate);
            EXPECT_EQ(e.overlap, 1.0);
        }
    }
}

TEST(Refine, ErrorsPassUpUnchanged) {
    TempDir dir;
    const auto signal = noise(12 * rate, 15);
    const AnalysisPCM camera = writeSignal(dir.path() / "camera.f32", signal);
    // A signal file shorter than its record promises.
    const AnalysisPCM truncated = writeSignal(
        dir.path() / "short.f32", std::vector<float>(signal.begin(), signal.begin() + 6 * rate), 12 * rate);
    // The record promises 12 s but the file ends after 6, so a probe in the later part runs out of
    // data. The text is compared exactly because the error must arrive as it was thrown.
    try {
        refine(camera, truncated, cameraFeatures(), cameraFeatures(), 0);
        FAIL() << "no error";
    } catch (const XMLExportError& error) {
        EXPECT_STREQ(error.what(), "Cache audio incomplet; reia analiza.");
    }
    const AnalysisPCM missing(dir.path() / "missing.f32", rate, 12 * rate);
    EXPECT_THROW(refine(camera, missing, cameraFeatures(), cameraFeatures(), 0), std::system_error);

    // The stop is requested before the call, on a pair that would otherwise match itself at offset
    // 0, so only the cancellation can end it.
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(refine(camera, camera, cameraFeatures(), cameraFeatures(), 0), CancellationError);
}
