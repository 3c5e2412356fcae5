/*
 * Checks the synthetic recordings that other tests measure against. Small helpers supply a pure
 * tone, mean power, correlation and the deviation from an ideal sine, and the tests hold the
 * output of the generators and the camera model against them. Signals have 8000 samples per
 * second, so 100 ms are 800 samples and many expected positions can be worked out by hand. Where a
 * signal is meant to be a copy, samples are compared exactly; where filters, noise or
 * interpolation take part, power or a tolerance is used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "support/TestSignals.hpp"

using namespace testsignals;

namespace {

// Amplitude 0.5 gives a mean power of 0.125 over whole periods. A fraction of a sample at the end
// is cut off.
std::vector<float> sine(double frequency, double seconds, double phase = 0) {
    std::vector<float> out(static_cast<std::size_t>(seconds * sampleRate));
    for (std::size_t n = 0; n < out.size(); ++n) {
        out[n] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * n / sampleRate + phase));
    }
    return out;
}

// Mean square over the samples from `from` up to but not including `to`; a `to` of 0 stands for
// the end of the signal. The range must not be empty, because the sum is divided by its length.
double power(const std::vector<float>& x, std::size_t from = 0, std::size_t to = 0) {
    if (to == 0)
        to = x.size();
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return sum / static_cast<double>(to - from);
}

// Pearson's coefficient: means are removed and the result is scaled by both spreads, so level and
// offset do not matter. y must be at least as long as x, and a constant input has no defined
// result.
double correlation(const std::vector<double>& x, const std::vector<double>& y) {
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        mx += x[i], my += y[i];
    mx /= static_cast<double>(x.size());
    my /= static_cast<double>(y.size());
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

// Largest difference from 0.5 sin(2 pi f (t + shift)) away from the edges.
double worstSineError(const std::vector<float>& x, double frequency, double rate, double offset) {
    double worst = 0;
    // Leaves out 50 ms at each end, where interpolation lacks neighbours. Adding 400 on the left
    // instead of subtracting it from the unsigned size keeps short signals from wrapping round;
    // they give 0.
    for (std::size_t n = 400; n + 400 < x.size(); ++n) {
        // The clock model: camera time n / sampleRate is stretched by the rate and moved by the
        // offset to give reference time.
        const double t = offset + rate * static_cast<double>(n) / sampleRate;
        worst = std::max(worst, std::abs(x[n] - 0.5 * std::sin(2 * std::numbers::pi * frequency * t)));
    }
    return worst;
}

} // namespace

TEST(TestSignals, GeneratorsAreSeededAndSoundLikeTheirKind) {
    using Generator = std::function<std::vector<float>(double, std::uint64_t)>;
    // The lambdas fix the extra arguments so that each variant fits one signature; the two plain
    // functions already do.
    const Generator generators[] = {
        [](double s, std::uint64_t seed) { return speechLike(s, seed); },
        [](double s, std::uint64_t seed) { return speechLike(s, seed, 130); },
        [](double s, std::uint64_t seed) { return musicLike(s, seed); },
        [](double s, std::uint64_t seed) { return musicLike(s, seed, Timbre::remix); },
        &ambienceBed,
        &soundEffects,
        [](double s, std::uint64_t seed) { return loopedMusic(s, seed, LoopStyle::soundtrack); },
        [](double s, std::uint64_t seed) { return loopedMusic(s, seed, LoopStyle::riffs); },
        [](double s, std::uint64_t seed) { return loopedMusic(s, seed, LoopStyle::longSections); },
    };
    for (const Generator& generate : generators) {
        // The same seed twice and a different one: the first two must agree in each sample, the
        // third must not.
        const auto a = generate(20, 5), b = generate(20, 5), c = generate(20, 6);
        ASSERT_EQ(a.size(), 160000u);
        EXPECT_EQ(a, b);
        EXPECT_NE(a, c);
        float peak = 0;
        for (float s : a)
            peak = std::max(peak, std::abs(s));
        // Loud enough to be heard, yet below full scale, so nothing would clip.
        EXPECT_GT(peak, 0.1f);
        EXPECT_LT(peak, 1.0f);
    }
    // Speech pauses: some 100-ms blocks are far quieter than the loud ones.
    const auto speech = speechLike(30, 9);
    double quietest = 1, loudest = 0;
    for (std::size_t block = 0; block + 800 <= speech.size(); block += 800) {
        const double p = power(speech, block, block + 800);
        quietest = std::min(quietest, p);
        loudest = std::max(loudest, p);
    }
    // A factor of 1000 is 30 dB. Multiplying rather than dividing also copes with a block of pure
    // silence.
    EXPECT_LT(quietest * 1000, loudest);
}

TEST(TestSignals, ARemixKeepsTheArrangementButNoneOfTheWaveform) {
    const auto original = musicLike(60, 8), remix = musicLike(60, 8, Timbre::remix);
    ASSERT_EQ(original.size(), remix.size());
    // Power in 100-ms blocks follows the same notes ...
    std::vector<double> a, b;
    for (std::size_t block = 0; block + 800 <= original.size(); block += 800) {
        a.push_back(power(original, block, block + 800));
        b.push_back(power(remix, block, block + 800));
    }
    // Correlation ignores overall level, so a remix that is louder or softer throughout still
    // passes.
    EXPECT_GT(correlation(a, b), 0.6);
    // ... while the samples themselves do not agree.
    EXPECT_LT(std::abs(correlation(std::vector<double>(original.begin(), original.end()),
                                   std::vector<double>(remix.begin(), remix.end()))),
              0.1);
}

TEST(TestSignals, LoopedMusicRepeatsItsBarsSampleForSample) {
    for (const LoopStyle style : {LoopStyle::soundtrack, LoopStyle::riffs, LoopStyle::longSections}) {
        const auto piece = loopedMusic(120, 11, style);
        // A longer piece of the same seed begins with the same samples, so
        // that an excerpt from later on is another part of the same piece.
        const auto longer = loopedMusic(150, 11, style);
        // The three-iterator form reads as many samples from the second range as the first has, so
        // the other piece has to be the longer one.
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), longer.begin()));
        // Some bar of the first 20 s comes back sample for sample later on:
        // each stretch of 0.2 s that starts on a whole 100-ms block is
        // looked up among the later ones.
        const std::size_t stretch = 1600;
        bool repeated = false;
        for (std::size_t a = 0; a + stretch <= 20 * sampleRate && !repeated; a += 800) {
            double energy = 0;
            for (std::size_t i = a; i < a + stretch; ++i)
                energy += static_cast<double>(piece[i]) * piece[i];
            // A silent stretch would match any later silence and prove nothing about repeated
            // bars.
            if (energy == 0)
                continue;
            // Starts 4 s later, so a held note that matches itself a few periods on does not
            // count. It moves by single samples because a bar need not be a whole number of
            // blocks.
            for (std::size_t b = a + 4 * sampleRate; b + stretch <= piece.size() && !repeated; ++b)
                repeated = std::equal(piece.begin() + static_cast<std::ptrdiff_t>(a),
                                      piece.begin() + static_cast<std::ptrdiff_t>(a + stretch),
                                      piece.begin() + static_cast<std::ptrdiff_t>(b));
        }
        EXPECT_TRUE(repeated) << static_cast<int>(style);
    }
}

TEST(TestSignals, ReverberationFallsInItsTimeAtItsLevel) {
    CameraTake take;
    take.duration = 4;
    take.reverbTime = 1;
    take.reverbLevel = 0.8;
    // A click at 1 s: the room's sound after it.
    std::vector<float> click(6 * sampleRate, 0.0f);
    click[sampleRate] = 1;
    const auto wet = detail::reverberation(click, take.reverbTime, take.reverbLevel);
    // A window from 50 to 150 ms after the click; the late one is the same window exactly 1 s
    // later, so their ratio is the decay over one reverb time.
    const double early = power(wet, sampleRate + 400, sampleRate + 1200);
    const double late = power(wet, 2 * sampleRate + 400, 2 * sampleRate + 1200); // one reverb time on
    // 60 dB in the lows; the damping takes the highs away sooner.
    EXPECT_GT(10 * std::log10(early / late), 57);
    EXPECT_LT(10 * std::log10(early / late), 72);
    // The level is a ratio of amplitudes, so the power ratio is its square: 0.8 × 0.8 = 0.64.
    EXPECT_NEAR(power(wet) / power(click), 0.64, 1e-6);
    // The camera hears the direct sound and the room.
    const auto tone = sine(440, 6);
    CameraTake dryTake = take;
    // Only the time is set to 0; the level stays at 0.8, so the two takes differ in nothing else.
    dryTake.reverbTime = 0;
    const auto dry = cameraRecording(tone, dryTake);
    const auto heard = cameraRecording(tone, take);
    ASSERT_EQ(dry.size(), heard.size());
    EXPECT_NE(dry, heard);
}

TEST(TestSignals, CameraSegmentAtWholeSamplesIsAnExactCopy) {
    const auto reference = speechLike(30, 3);
    CameraTake take;
    // 12.5 s × 8000 = 100000, a whole sample, so no interpolation may touch the values.
    take.offset = 12.5;
    take.duration = 10;
    const auto camera = cameraRecording(reference, take);
    ASSERT_EQ(camera.size(), 80000u);
    for (std::size_t n = 0; n < camera.size(); ++n)
        ASSERT_EQ(camera[n], reference[100000 + n]) << n;
}

TEST(TestSignals, FractionalDelayAndDriftFollowTheClockModel) {
    const auto reference = sine(440, 20);
    // One delay of 0.37 sample without drift, then a rate 100 ppm high and one 150 ppm low. Over
    // the 10 s take these drift by 8 and 12 samples.
    const struct {
        double offset, rate;
    } cases[] = {{2 + 0.37 / sampleRate, 1}, {1, 1.0001}, {3, 1 - 150e-6}};
    for (const auto& c : cases) {
        CameraTake take;
        take.offset = c.offset;
        take.rate = c.rate;
        take.duration = 10;
        // Leaving out the 0.37 sample alone would give an error near 0.064 at 440 Hz, some thirty
        // times this limit.
        EXPECT_LT(worstSineError(cameraRecording(reference, take), 440, c.rate, c.offset), 2e-3) << c.offset;
    }
}

TEST(TestSignals, NegativeOffsetHearsUnrelatedAudioBeforeTheReference) {
    const auto reference = speechLike(30, 4);
    CameraTake take;
    // The camera starts 8.5 s before the reference, so sample 68000 of the camera is sample 0 of
    // the reference.
    take.offset = -8.5;
    take.duration = 20;
    const auto camera = cameraRecording(reference, take);
    // The lead-in must carry sound; silence there would make the start of the reference too easy
    // to find.
    EXPECT_GT(power(camera, 0, 68000), 1e-4);
    for (std::size_t n = 68000; n < camera.size(); ++n)
        ASSERT_EQ(camera[n], reference[n - 68000]) << n;
}

TEST(TestSignals, GainNoiseAndBandLimiting) {
    const auto reference = speechLike(30, 8);
    CameraTake clean;
    clean.offset = 5;
    clean.duration = 20;
    CameraTake noisy = clean;
    noisy.snrDB = 10;
    noisy.gainDB = -12;
    const auto a = cameraRecording(reference, clean);
    const auto b = cameraRecording(reference, noisy);
    std::vector<float> noise(a.size());
    const double gain = std::pow(10.0, -12.0 / 20);
    // Both takes cover the same samples, so subtracting the clean one at the same gain leaves the
    // noise alone.
    for (std::size_t i = 0; i < a.size(); ++i)
        noise[i] = static_cast<float>(b[i] - gain * a[i]);
    // The noise is set against the signal after the gain, hence the squared gain on the power: 10
    // dB means a tenth of the attenuated power.
    EXPECT_NEAR(10 * std::log10(gain * gain * power(a) / power(noise)), 10, 0.1);

    const auto passband = [](double frequency) {
        CameraTake take;
        take.duration = 5;
        take.bandLimited = true;
        const auto tone = sine(frequency, 10);
        const auto out = cameraRecording(tone, take);
        // Output against input over 0.5 s to 4.5 s, clear of the filter's start and end. A steady
        // tone keeps its power under a delay, so none has to be corrected.
        return 10 * std::log10(power(out, 4000, 36000) / power(tone, 4000, 36000));
    };
    EXPECT_NEAR(passband(1000), 0, 0.5);
    EXPECT_LT(passband(50), -15);
    // 3800 Hz lies close to 4000 Hz, half the sample rate, so the upper edge has little room to
    // fall.
    EXPECT_LT(passband(3800), -10);

    CameraTake echo = clean;
    echo.echoDelay = 0.023;
    const auto e = cameraRecording(reference, echo);
    // 0.023 s × 8000 = 184 samples, and the echo arrives at half amplitude. The comparison allows
    // a few units of float rounding.
    EXPECT_FLOAT_EQ(e[40000], a[40000] + 0.5f * a[40000 - 184]);
}

TEST(TestSignals, HumRepeatsEveryFiftiethOfASecondFromItsSeed) {
    // Hum is added to what is there, so starting from zeros leaves the hum by itself.
    std::vector<float> a(8000, 0.0f), b(8000, 0.0f), c(8000, 0.0f);
    addHum(a, 0.03, 1);
    addHum(b, 0.03, 1);
    addHum(c, 0.03, 2);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // 8000 / 50 = 160 samples per period. Equality is exact, so rounding must not creep in from
    // one period to the next.
    for (std::size_t n = 160; n < a.size(); ++n)
        ASSERT_EQ(a[n], a[n - 160]) << n;
    // The harmonics' powers add up: level² / 2 × (1 + 1/4 + ... + 1/64).
    double expected = 0;
    // Harmonic k has amplitude 0.03 / k. The second of signal holds 50 whole periods, so products
    // of different harmonics average out and the sum is about 0.000687.
    for (int k = 1; k <= 8; ++k)
        expected += 0.03 * 0.03 / (2.0 * k * k);
    EXPECT_NEAR(power(a), expected, expected * 1e-3);
}
