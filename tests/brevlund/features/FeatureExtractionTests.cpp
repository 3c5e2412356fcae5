/*
 * Tests the audio feature builder by feeding it synthetic signals with known tones and comparing
 * the result with slow recomputations or with values worked out by hand. Samples go through append
 * in blocks and finish returns the feature set; builtInBlocks wraps that path so that block sizes
 * and worker counts can vary while the result must stay the same bit for bit.
 * landmarksByDefinition recomputes peaks and landmarks from whole spectra, taking powerSpectrum
 * from the tested code, and that function has its own check against a direct sum. The last tests
 * go through extract and fromPCM and their error cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stop_token>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/features/AudioFeatures.hpp"
#include "support/SeededRandom.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
using namespace brevlund::AudioFeatures;

namespace {

constexpr double pi = std::numbers::pi;

struct Burst {
    std::size_t start, length;
    int bin; // tone frequency bin * 8000 / 1024 Hz
    double amplitude;
};

// Quiet seeded noise with tone bursts: a signal whose spectral peaks are known.
std::vector<float> burstSignal(std::size_t count, std::uint64_t seed) {
    const Burst bursts[] = {{4000, 600, 100, 0.5},   {8000, 400, 200, 0.4},  {12000, 1000, 60, 0.3},
                            {12000, 1000, 300, 0.3}, {16000, 256, 150, 0.6}, {20000, 800, 400, 0.2}};
    SeededRandom random(seed);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        double x = 0.001 * random.uniform(-1, 1);
        for (const Burst& b : bursts) {
            if (i >= b.start && i < b.start + b.length) {
                // A whole bin number makes the tone complete whole cycles in 1024 samples, so its
                // energy centres on one bin: bin 100 is 781.25 Hz.
                x += b.amplitude * std::sin(2 * pi * b.bin * static_cast<double>(i) / 1024.0);
            }
        }
        samples[i] = static_cast<float>(x);
    }
    return samples;
}

// The comparison is of bytes, so 0.0 and -0.0 differ. Empty vectors may have a null data pointer,
// which memcmp must not be given.
template <typename T> bool bitsEqual(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void expectIdentical(const AudioFeatureSet& a, const AudioFeatureSet& b) {
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.duration), std::bit_cast<std::uint64_t>(b.duration));
    EXPECT_TRUE(bitsEqual(a.envelope, b.envelope));
    ASSERT_EQ(a.bands.size(), b.bands.size());
    for (std::size_t k = 0; k < a.bands.size(); ++k)
        EXPECT_TRUE(bitsEqual(a.bands[k], b.bands[k])) << "band " << k;
    EXPECT_EQ(a.landmarks, b.landmarks);
    EXPECT_EQ(a.windows, b.windows);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.quality), std::bit_cast<std::uint64_t>(b.quality));
    EXPECT_EQ(a.silenceFraction, b.silenceFraction);
    EXPECT_EQ(a.spectralRate, b.spectralRate);
    EXPECT_EQ(a.envelopeRate, b.envelopeRate);
}

AudioFeatureSet builtInBlocks(const std::vector<float>& samples, const std::vector<std::size_t>& sizes,
                              int workers = 1) {
    FeatureBuilder builder(8000, workers);
    std::size_t at = 0, i = 0;
    while (at < samples.size()) {
        // Sizes are used in turn and the last block is cut to what is left: {1000} on 24777
        // samples gives 24 blocks of 1000 and one of 777. The list must not be empty, and a list
        // of zeros would keep the loop from ending.
        const std::size_t n = std::min(sizes[i++ % sizes.size()], samples.size() - at);
        builder.append(std::span(samples).subspan(at, n));
        at += n;
    }
    return builder.finish();
}

// Peaks and landmarks by their definition over all frames at once, without the
// builder's rolling state: the oracle for the streaming pairing.
std::vector<AudioLandmark> landmarksByDefinition(const std::vector<float>& samples) {
    std::vector<std::vector<float>> spectra;
    for (std::size_t f = 0; f * 256 + 1024 <= samples.size(); ++f) {
        const std::vector<double> power = powerSpectrum(std::span(samples).subspan(f * 256, 1024));
        std::vector<float> s(512);
        // The floor keeps the logarithm finite where a bin has no power. The values are narrowed
        // to float before they are compared, so ties are decided at that precision.
        for (std::size_t j = 0; j < 512; ++j)
            s[j] = static_cast<float>(std::log(std::max(power[j], 1e-12)));
        spectra.push_back(s);
    }
    std::vector<std::vector<Peak>> kept(spectra.size());
    // A frame is judged against two frames on either side, so the first two and last two have no
    // peaks. Writing f + 2 < size avoids subtracting from an unsigned size that may be 0.
    for (std::size_t f = 2; f + 2 < spectra.size(); ++f) {
        std::vector<float> sorted = spectra[f];
        std::sort(sorted.begin(), sorted.end());
        const float m = sorted[256];
        std::vector<Peak> found;
        for (std::size_t b = 8; b <= 508; ++b) {
            const float v = spectra[f][b];
            bool peak = v > m + 2.0f;
            // Neighbouring bins must be strictly lower, which with b from 8 to 508 reads bins 6 to
            // 510. The same bin in nearby frames may be equal, so a steady tone can peak in
            // several frames.
            for (std::size_t d : {1u, 2u})
                peak = peak && v > spectra[f][b - d] && v > spectra[f][b + d];
            for (std::size_t g : {f - 2, f - 1, f + 1, f + 2})
                peak = peak && v >= spectra[g][b];
            if (peak)
                found.push_back({static_cast<std::int64_t>(f), static_cast<int>(b), v - m});
        }
        // found is in rising bin order and the sort is stable, so among equal strengths the lower
        // bin survives the cut to three.
        std::stable_sort(found.begin(), found.end(),
                         [](const Peak& a, const Peak& b) { return a.strength > b.strength; });
        if (found.size() > 3)
            found.resize(3);
        kept[f] = found;
    }
    std::vector<AudioLandmark> landmarks;
    for (std::size_t f = 0; f < kept.size(); ++f) {
        for (const Peak& p : kept[f]) {
            std::vector<Peak> earlier;
            // Anchors lie 3 to 50 frames back: f = 60 looks at frames 10 to 57. The condition g +
            // 3 <= f also yields no frames when f is below 3, where f - 3 would wrap.
            for (std::size_t g = f >= 50 ? f - 50 : 0; g + 3 <= f; ++g) {
                earlier.insert(earlier.end(), kept[g].begin(), kept[g].end());
            }
            // Frames were added oldest first, so the last six entries come from the nearest ones;
            // with 8 candidates the first two are dropped.
            const std::size_t from = earlier.size() > 6 ? earlier.size() - 6 : 0;
            for (std::size_t i = from; i < earlier.size(); ++i) {
                const Peak& q = earlier[i];
                // The hash packs three 8-bit fields: frame distance, halved later bin, halved
                // anchor bin. Bin 508 halves to 254, so each fits. Distance 7, later bin 200 and
                // anchor bin 100 give 7 | 100 << 8 | 50 << 16. The time is that of the anchor
                // frame.
                landmarks.push_back({static_cast<std::uint32_t>(p.frame - q.frame) |
                                         static_cast<std::uint32_t>(p.bin / 2) << 8 |
                                         static_cast<std::uint32_t>(q.bin / 2) << 16,
                                     static_cast<double>(q.frame * 256) / 8000.0});
            }
        }
    }
    return landmarks;
}

std::vector<float> flatSpectrum(float level) {
    return std::vector<float>(512, level);
}

void writeSamples(const std::filesystem::path& path, const std::vector<float>& samples) {
    // The floats are written as they lie in memory, so the file is little-endian only if the host
    // is.
    static_assert(std::endian::native == std::endian::little);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 4));
}

} // namespace

TEST(FeatureExtraction, BandTableAt8000Hz) {
    // Ranges are half-open and each starts at the bin where the one before it ends, so no bin from
    // 7 to 498 is missed or counted twice.
    const std::array<BinRange, 12> expected = {{{7, 10},
                                                {10, 15},
                                                {15, 21},
                                                {21, 30},
                                                {30, 43},
                                                {43, 61},
                                                {61, 87},
                                                {87, 124},
                                                {124, 175},
                                                {175, 248},
                                                {248, 352},
                                                {352, 499}}};
    EXPECT_EQ(bandRanges(8000), expected);
    EXPECT_EQ(FeatureBuilder(8000).bandRanges(), expected);
    // Every rate gives twelve non-empty ranges inside the bins.
    for (int rate : {1, 2, 3, 100, 1000, 44100, 192000}) {
        for (const BinRange& r : bandRanges(rate)) {
            EXPECT_GE(r.lo, 1) << rate;
            EXPECT_LT(r.lo, r.hi) << rate;
            EXPECT_LE(r.hi, 512) << rate;
        }
    }
    EXPECT_THROW(FeatureBuilder(0), std::invalid_argument);
    EXPECT_THROW(FeatureBuilder(-8000), std::invalid_argument);
}

TEST(FeatureExtraction, PowerBinsMatchANaiveDFT) {
    const std::vector<float> samples = burstSignal(24000, 1);
    for (std::size_t start : {0u, 4096u, 12032u}) {
        const auto frame = std::span(samples).subspan(start, 1024);
        const std::vector<double> power = powerSpectrum(frame);
        ASSERT_EQ(power.size(), 512u);
        long double mean = 0;
        for (float x : frame)
            mean += x;
        mean /= 1024;
        double largest = 0;
        std::vector<double> expected(512);
        for (std::size_t k = 0; k < 512; ++k) {
            long double re = 0, im = 0;
            for (std::size_t j = 0; j < 1024; ++j) {
                // The mean is removed before the window is applied, and the window divides by 1023
                // so that it is zero at both the first and the last sample.
                const long double w =
                    0.5L - 0.5L * std::cos(2 * std::numbers::pi_v<long double> * j / 1023.0L);
                const long double x = w * (frame[j] - mean);
                const long double angle = -2 * std::numbers::pi_v<long double> * ((j * k) % 1024) / 1024.0L;
                re += x * std::cos(angle);
                im += x * std::sin(angle);
            }
            expected[k] = static_cast<double>(re * re + im * im);
            largest = std::max(largest, expected[k]);
        }
        // The allowance is tied to the largest bin because rounding errors of a transform scale
        // with the energy of the whole frame; a weak bin beside a strong tone could not meet a
        // bound relative to itself.
        for (std::size_t k = 0; k < 512; ++k)
            ASSERT_NEAR(power[k], expected[k], 1e-9 * largest) << start << " " << k;
    }
}

TEST(FeatureExtraction, FrameCountsFollowTheStreamLength) {
    // Below 1024 samples there is no frame; from there the count is (samples - 1024) / 256 + 1,
    // with the division rounded down. 1279 still gives 1, 1280 gives 2, and 24000 gives 89 + 1 =
    // 90.
    struct Case {
        std::size_t samples;
        std::size_t frames;
    } cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {1279, 1}, {1280, 2}, {24000, 90}};
    for (const auto& c : cases) {
        const std::vector<float> samples = burstSignal(c.samples, 2);
        FeatureBuilder builder(8000);
        builder.append(samples);
        EXPECT_EQ(static_cast<std::size_t>(builder.frameCount()), c.frames) << c.samples;
        const AudioFeatureSet set = builder.finish();
        ASSERT_EQ(set.bands.size(), 12u);
        for (const auto& band : set.bands) {
            ASSERT_EQ(band.size(), c.frames);
            if (!band.empty()) {
                EXPECT_NEAR(band[0], 0.0f, 1e-5f); // the baseline starts at the first value
            }
        }
        // Envelope values come from whole groups of 80 samples: 1023 samples give 12, and the 63
        // left over give none.
        EXPECT_EQ(set.envelope.size(), c.samples / 80);
        EXPECT_EQ(set.duration, static_cast<double>(c.samples) / 8000.0);
        EXPECT_EQ(set.spectralRate, 31.25);
        EXPECT_EQ(set.envelopeRate, 100.0);
        EXPECT_EQ(set.version, 1);
    }
}

TEST(FeatureExtraction, EmptySignalTakesWindowsFromTheGivenEnvelope) {
    FeatureBuilder builder(8000);
    SeededRandom random(3);
    std::vector<double> envelope(1000);
    for (auto& v : envelope)
        v = random.uniform(-1, 1);
    const AudioFeatureSet set = builder.finish(envelope);
    EXPECT_EQ(set.duration, 0.0);
    EXPECT_EQ(set.bands, std::vector<std::vector<float>>(12));
    EXPECT_TRUE(set.landmarks.empty());
    EXPECT_EQ(set.silenceFraction, 0.0);
    EXPECT_EQ(set.envelope, envelope);
    ASSERT_FALSE(set.windows.empty());
    double greatest = 0;
    for (const auto& w : set.windows)
        greatest = std::max(greatest, w.information);
    // With no samples the expected quality rests on the most informative window alone, at 0.8 of
    // its information and capped at 1.
    EXPECT_EQ(set.quality, std::min(0.8 * greatest, 1.0));
    // finish can be called again, and the envelope passed the first time is not kept.
    EXPECT_EQ(builder.finish().windows.size(), 0u); // its own envelope is empty
}

TEST(FeatureExtraction, ResultDoesNotDependOnHowTheStreamIsCut) {
    const std::vector<float> samples = burstSignal(24000 + 777, 4);
    const AudioFeatureSet whole = builtInBlocks(samples, {samples.size()});
    // Without this check the comparisons below could pass on empty landmark lists.
    EXPECT_FALSE(whole.landmarks.empty());
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{1}, {1000}, {32000}, {1023, 1, 256, 2048, 17, 5000, 3}}) {
        // In the mixed list, 1023 samples stop one short of a frame, the next single sample
        // completes it, and 256 more complete the second.
        expectIdentical(builtInBlocks(samples, sizes), whole);
    }
    SeededRandom random(9);
    std::vector<std::size_t> randomSizes(64);
    for (auto& s : randomSizes)
        s = 1 + random.below(3000);
    expectIdentical(builtInBlocks(samples, randomSizes), whole);
}

// Noise under a tone that moves to a random bin every quarter second, with
// pauses: peaks and landmarks all the way through.
std::vector<float> busySignal(std::size_t count, std::uint64_t seed) {
    SeededRandom random(seed);
    std::vector<float> samples(count);
    double bin = 0, amplitude = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Runs at i = 0 too, which sets the first tone. The bin lies from 20 to 479, and about one
        // stretch in five has noise alone.
        if (i % 2000 == 0) {
            bin = 20 + static_cast<double>(random.below(460));
            amplitude = random.below(5) == 0 ? 0.0 : random.uniform(0.05, 0.5);
        }
        const double tone = amplitude * std::sin(2 * pi * bin * static_cast<double>(i) / 1024.0);
        samples[i] = static_cast<float>(tone + 0.01 * random.uniform(-1, 1));
    }
    return samples;
}

TEST(FeatureExtraction, WorkersGiveTheOneThreadResult) {
    // 75 s: blocks long enough for the workers, after short ones that leave
    // fewer than four spectra behind, and short ones in between.
    const std::vector<float> samples = busySignal(600000 + 555, 11);
    const AudioFeatureSet one = builtInBlocks(samples, {samples.size()});
    EXPECT_GT(one.landmarks.size(), 10000u);
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{samples.size()}, {1024 + 256, 200000, 9, 150000}, {2000, 524288},
          {100000, 1, 70000, 300}, {1024}}) {
        for (int workers : {2, 4, 7})
            expectIdentical(builtInBlocks(samples, sizes, workers), one);
    }
}

TEST(FeatureExtraction, PeaksAndLandmarksOfABurstSignal) {
    const std::vector<float> samples = burstSignal(24000, 5);
    FeatureBuilder builder(8000);
    builder.append(samples);
    const AudioFeatureSet set = builder.finish();
    EXPECT_EQ(set.landmarks, landmarksByDefinition(samples));
    ASSERT_GT(set.landmarks.size(), 20u);

    for (const AudioLandmark& l : set.landmarks) {
        EXPECT_LT(l.hash, 1u << 24);
        const std::uint32_t distance = l.hash & 0xFF, later = (l.hash >> 8) & 0xFF, anchor = l.hash >> 16;
        EXPECT_GE(distance, 3u);
        EXPECT_LE(distance, 50u);
        EXPECT_GE(later, 4u);
        EXPECT_LE(later, 254u);
        EXPECT_GE(anchor, 4u);
        EXPECT_LE(anchor, 254u);
        // Times are frame starts: multiples of 256 / 8000 s, written as frame * 256 / 8000.
        const auto frame = std::llround(l.time * 31.25);
        EXPECT_EQ(l.time, static_cast<double>(frame * 256) / 8000.0);
        EXPECT_GE(l.time, 0.0);
    }
}

TEST(FeatureExtraction, TwoTonesOnSilencePairIntoOneLandmark) {
    // A tone at bin 100 around 0.5 s, a tone at bin 200 a quarter second later.
    std::vector<float> samples(24000, 0.0f);
    // Frame 15 covers samples 3840 to 4863 and so holds the whole first tone; frame 22 covers 5632
    // to 6655 and holds the whole second one.
    for (std::size_t i = 4000; i < 4600; ++i)
        samples[i] = static_cast<float>(0.5 * std::sin(2 * pi * 100 * i / 1024.0));
    for (std::size_t i = 6000; i < 6400; ++i)
        samples[i] = static_cast<float>(0.4 * std::sin(2 * pi * 200 * i / 1024.0));
    FeatureBuilder builder(8000);
    builder.append(samples);
    const AudioFeatureSet set = builder.finish();
    EXPECT_EQ(set.landmarks, landmarksByDefinition(samples));
    ASSERT_FALSE(set.landmarks.empty());
    // The anchor is the first tone's peak in frame 15 (0.48 s); the strongest later
    // peak is the second tone's, 7 frames on.
    EXPECT_EQ(set.landmarks.front(), (AudioLandmark{7u | 100u << 8 | 50u << 16, 0.48}));
    for (const AudioLandmark& l : set.landmarks) {
        EXPECT_EQ(l.hash >> 16, 50u);
        EXPECT_EQ(l.time, 0.48);
    }
}

TEST(FeatureExtraction, PeakTestsOnHandMadeSpectra) {
    // Upper median of a flat spectrum is its level; peaks must exceed it by 2.
    auto spectra = std::vector<std::vector<float>>(5, flatSpectrum(0));
    // strongestPeaks judges the middle of five spectra; its second argument is the frame number
    // that ends up in each peak. This reference is no longer valid once spectra is assigned anew
    // below, so the second part indexes spectra[2] directly.
    auto& middle = spectra[2];
    middle[20] = 3; // a peak
    middle[40] = 2; // not above the median + 2
    middle[60] = 4; // equal to the bin two below: no peak
    middle[58] = 4;
    middle[100] = 5; // equal to the same bin of an adjacent frame: still a peak
    spectra[1][100] = 5;
    middle[120] = 5; // below the same bin of a frame two away: no peak
    spectra[4][120] = 5.5f;
    middle[7] = 9; // outside bins 8 ... 508
    middle[509] = 9;
    auto peaks = strongestPeaks(spectra, 7);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_EQ(peaks[0], (Peak{7, 100, 5}));
    EXPECT_EQ(peaks[1], (Peak{7, 20, 3}));

    // More than three peaks: the three strongest, lower bins first among equals.
    spectra = std::vector<std::vector<float>>(5, flatSpectrum(-1));
    // Ties go by bin, not by the order set here. Each of these has strength 4 - (-1) = 5 and bin
    // 450 has 7, so 450, 50 and 100 are kept.
    for (int b : {300, 50, 200, 100, 400})
        spectra[2][static_cast<std::size_t>(b)] = 4;
    spectra[2][450] = 6;
    peaks = strongestPeaks(spectra, 0);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(peaks[0].bin, 450);
    EXPECT_EQ(peaks[1].bin, 50);
    EXPECT_EQ(peaks[2].bin, 100);
    EXPECT_EQ(peaks[1].strength, 5.0f);
}

TEST(FeatureExtraction, SilenceAndEnvelopeOfTheBuilder) {
    FeatureBuilder builder(8000);
    std::vector<float> samples(160, 1.0f); // group 1: RMS 1, e = 0
    for (std::size_t i = 80; i < 160; ++i)
        samples[i] = std::exp(1.0f);                // group 2: e = 1 (as float)
    samples.push_back(3e-5f);                       // not silent: the test is strict
    samples.push_back(std::nextafter(3e-5f, 0.0f)); // silent
    samples.push_back(NAN);                         // counts as 0: silent, no energy
    samples.push_back(-INFINITY);                   // likewise
    builder.append(samples);
    const AudioFeatureSet set = builder.finish();
    ASSERT_EQ(set.envelope.size(), 2u);
    EXPECT_EQ(set.envelope[0], 0.0);
    const double e = std::log(static_cast<double>(std::exp(1.0f)));
    // The baseline starts at the first value, 0, moves 2% of the way to the new one and is then
    // subtracted, which leaves 0.98 e.
    EXPECT_DOUBLE_EQ(set.envelope[1], e - 0.02 * e);
    // Three of 164 samples are silent: the one just under 3e-5, the NaN and the infinity. The last
    // four samples fill no group of 80, so the envelope stays at two values.
    EXPECT_EQ(set.silenceFraction, 3.0 / 164.0);
    EXPECT_EQ(set.duration, 164.0 / 8000.0);
    EXPECT_TRUE(set.windows.empty() || set.windows.size() == 1u);

    // A signal of silence only: quality 0.
    FeatureBuilder quiet(8000);
    quiet.append(std::vector<float>(16000, 0.0f));
    const AudioFeatureSet q = quiet.finish();
    EXPECT_EQ(q.silenceFraction, 1.0);
    EXPECT_EQ(q.quality, 0.0);
}

TEST(FeatureExtraction, ExtractReadsThePreparedSignal) {
    TempDir dir;
    const std::vector<float> samples = burstSignal(8000 * 9 + 123, 6); // three 4 s blocks, the last short
    const auto path = dir.path() / "signal.f32";
    writeSamples(path, samples);
    PreparedAudio audio;
    audio.pcm = AnalysisPCM(path, 8000, static_cast<std::int64_t>(samples.size()));
    SeededRandom random(7);
    // A random envelope differs from the one the builder would compute, so the equality below
    // holds only if extract passes it on to the result.
    audio.envelope.resize(samples.size() / 80);
    for (auto& v : audio.envelope)
        v = random.uniform(-2, 2);

    FeatureBuilder builder(8000);
    builder.append(samples);
    const AudioFeatureSet expected = builder.finish(audio.envelope);
    const AudioFeatureSet set = extract(audio);
    expectIdentical(set, expected);
    EXPECT_EQ(set.envelope, audio.envelope);
    EXPECT_EQ(set.windows.size(), 2u); // 9 s of envelope: windows at 0 and 1 s, one per segment
    EXPECT_GT(set.quality, 0.0);
    EXPECT_LE(set.quality, 1.0);

    // A sample file shorter than its frame count promises: the read error passes up.
    PreparedAudio truncated = audio;
    // The file still has 72123 samples while 80123 are now promised, so the shortage shows in the
    // last block.
    truncated.pcm.frameCount += 8000;
    try {
        extract(truncated);
        FAIL();
    } catch (const XMLExportError& e) {
        EXPECT_STREQ(e.what(), "Cache audio incomplet; reia analiza.");
    }

    PreparedAudio zeroRate = audio;
    // Positive, but 0 as a whole number, which the builder refuses.
    zeroRate.pcm.sampleRate = 0.4;
    EXPECT_THROW(extract(zeroRate), std::invalid_argument);

    std::stop_source stop;
    stop.request_stop();
    // Stays in force to the end of the test, so the cancelled call has to come last.
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(extract(audio), CancellationError);
}

TEST(FeatureExtraction, FromPCMNeedsAThousandSamplesPerSecond) {
    const std::vector<float> samples = burstSignal(24000, 8);
    try {
        // 999 is just under the limit; the last check shows that 1000 is accepted and sets the
        // duration, 24000 / 1000 = 24.
        fromPCM(samples, 999);
        FAIL();
    } catch (const MatchError& e) {
        EXPECT_EQ(e, MatchError::shortAudio());
    }
    expectIdentical(fromPCM(samples, 8000), builtInBlocks(samples, {samples.size()}));
    EXPECT_EQ(fromPCM(samples, 1000).duration, 24.0);
}
