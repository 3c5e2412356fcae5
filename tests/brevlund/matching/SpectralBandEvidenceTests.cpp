/*
 * Checks flux, fileOverlap and spectralEvidence on made-up band tracks whose right answer is known
 * beforehand. The helpers build seeded noise, wrap it in a feature set and plant a camera's bands
 * in a reference at a chosen lag, so the expected offset is that lag divided by the frame rate.
 * Exact copies must score 1, while mismatched, unrelated or out-of-range input must give no
 * result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/matching/SpectralBandEvidence.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;
using namespace brevlund::MultiMethodMatcher;

namespace {

constexpr double frameRate = 31.25;

// Each value keeps 0.8 of the one before, so neighbouring frames resemble each other and values
// stay within about 5 either way. The same arguments give the same bands again; another seed gives
// unrelated ones.
std::vector<std::vector<float>> randomBands(std::size_t bands, std::size_t frames, std::uint64_t seed) {
    SeededRandom random(seed);
    std::vector<std::vector<float>> out(bands, std::vector<float>(frames));
    for (auto& band : out) {
        double level = 0;
        for (auto& v : band) {
            level = 0.8 * level + random.uniform(-1, 1);
            v = static_cast<float>(level);
        }
    }
    return out;
}

AudioFeatureSet bandSet(std::vector<std::vector<float>> bands, double rate = frameRate) {
    AudioFeatureSet set;
    // Must come before the move on the next line, which takes the tracks away. Only the first
    // track sets the duration.
    set.duration = bands.empty() ? 10.0 : static_cast<double>(bands.front().size()) / rate;
    set.bands = std::move(bands);
    set.spectralRate = rate;
    return set;
}

// The reference holds the camera's bands `lag` frames later, with other
// values around them.
AudioFeatureSet shiftedReference(const std::vector<std::vector<float>>& camera, std::int64_t lag,
                                 std::size_t frames, std::uint64_t seed) {
    auto bands = randomBands(camera.size(), frames, seed);
    for (std::size_t k = 0; k < camera.size(); ++k) {
        for (std::size_t i = 0; i < camera[k].size(); ++i) {
            const std::int64_t j = static_cast<std::int64_t>(i) + lag;
            if (j >= 0 && j < static_cast<std::int64_t>(frames))
                bands[k][static_cast<std::size_t>(j)] = camera[k][i];
        }
    }
    return bandSet(std::move(bands));
}

} // namespace

// In the first case frame 1 rises by 1 in one band only; in frame 2 one band falls by 0.5 and the
// other rises by 1, and the fall is not subtracted, so both sums are 1. Frame 0 has nothing before
// it and gives 0.
TEST(SpectralFlux, SumsTheRisesOfEveryBand) {
    struct Case {
        std::vector<std::vector<float>> bands;
        std::vector<double> flux;
    } cases[] = {
        {{{0, 1, 0.5f}, {2, 2, 3}}, {0, 1, 1}},
        {{{0, 1, 2, 3, 4}, {1, 0, 2}}, {0, 1, 3}}, // the shortest track sets the length
        {{{5, 4}}, {0, 0}},
        {{{5}}, {}},
        {{}, {}},
        {{{1, 2, 3}, {}}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flux(c.bands), c.flux);
    }
}

// The camera covers offset to offset + camera on the reference's clock, cut to the reference's
// length. At offset 50 that is 50 to 110, cut to 100, so 50 s; an overlap is never negative.
TEST(FileOverlap, CameraTimeInsideTheReference) {
    struct Case {
        double offset, camera, reference, overlap;
    } cases[] = {{0, 60, 100, 60},  {50, 60, 100, 50},  {-20, 60, 100, 40},  {-70, 60, 100, 0},
                 {120, 60, 100, 0}, {10, 200, 100, 90}, {-10, 200, 100, 100}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(fileOverlap(c.offset, c.camera, c.reference), c.overlap) << c.offset;
    }
}

TEST(SpectralEvidence, IdenticalBandsAtOffsetZero) {
    const auto bands = randomBands(12, 1000, 1);
    // Window bounds are cut down to whole frames: 15 s is frame 468.75 and becomes 468, 23 s is
    // 718.75 and becomes 718. Support times are the middle of that range.
    const std::vector<InformativeWindow> windows = {{2.0, 8.0, 1}, {15.0, 8.0, 1}};
    const auto e = spectralEvidence(bandSet(bands), bandSet(bands), 0.0, windows);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->method, SyncMethod::spectralBands);
    EXPECT_EQ(e->offset, 0.0);
    EXPECT_DOUBLE_EQ(e->score, 1.0);
    EXPECT_DOUBLE_EQ(e->confidence, 1.0);
    EXPECT_EQ(e->margin, 0.0);
    EXPECT_DOUBLE_EQ(e->overlap, 32.0);
    ASSERT_EQ(e->support.size(), 2u);
    // Window 1: frames [62, 312); window 2: frames [468, 718).
    EXPECT_DOUBLE_EQ(e->support[0].cameraTime, (62 + 312) / (2 * frameRate));
    EXPECT_DOUBLE_EQ(e->support[1].cameraTime, (468 + 718) / (2 * frameRate));
    EXPECT_DOUBLE_EQ(e->support[1].referenceTime, e->support[1].cameraTime);
    EXPECT_DOUBLE_EQ(e->support[0].score, 1.0);
}

// Lags 59 and 67 lie one step outside the tested range. For those an empty result passes too, but
// a result must not claim the true lag or a perfect score.
TEST(SpectralEvidence, TestsThreeLagStepsAroundTheNearestFrame) {
    // Offset 2.0 s at 31.25 frames per second: centre round(62.5) = 63, lags 60 ... 66.
    const auto camera = randomBands(12, 800, 2);
    const std::vector<InformativeWindow> windows = {{3.0, 8.0, 1}, {12.0, 8.0, 1}};
    struct Case {
        std::int64_t trueLag;
        bool exact; // the true lag is among the tested ones
    } cases[] = {{60, true}, {63, true}, {66, true}, {59, false}, {67, false}};
    for (const auto& c : cases) {
        const auto reference = shiftedReference(camera, c.trueLag, 1200, 3);
        const auto e = spectralEvidence(bandSet(camera), reference, 2.0, windows);
        if (c.exact) {
            ASSERT_TRUE(e.has_value());
            EXPECT_DOUBLE_EQ(e->offset, double(c.trueLag) / frameRate);
            EXPECT_DOUBLE_EQ(e->score, 1.0);
        } else if (e) {
            EXPECT_NE(e->offset, double(c.trueLag) / frameRate);
            EXPECT_LT(e->score, 1.0);
        }
    }
}

// The centre lag is 12.0 * 31.25 = 375, and the tie among 372 ... 378 must go to 372, which is
// 11.904 s. Keeping the last of equal values would fail here.
TEST(SpectralEvidence, EqualValuesGoToTheEarliestStep) {
    // Integer ramps: every window correlates exactly 1 at every lag.
    std::vector<std::vector<float>> ramps(12, std::vector<float>(3000));
    for (auto& band : ramps) {
        for (std::size_t i = 0; i < band.size(); ++i)
            band[i] = static_cast<float>(i);
    }
    const std::vector<InformativeWindow> windows = {{1.0, 5.0, 1}};
    const auto e = spectralEvidence(bandSet(ramps), bandSet(ramps), 12.0, windows);
    ASSERT_TRUE(e.has_value());
    EXPECT_DOUBLE_EQ(e->offset, (375 - 3) / frameRate);
    EXPECT_EQ(e->score, 1.0);
}

// The closing check uses the same bands and window and must succeed, which shows that the rows
// fail through the input they change. The tracks last 600 / 31.25 = 19.2 s, so an offset of 30 s
// leaves no common frames.
TEST(SpectralEvidence, NothingWithoutComparableBands) {
    const auto bands = randomBands(12, 600, 4);
    const std::vector<InformativeWindow> windows = {{2.0, 8.0, 1}};
    const auto twelve = bandSet(bands);
    struct Case {
        AudioFeatureSet camera, reference;
        double offset;
        std::vector<InformativeWindow> windows;
    } cases[] = {
        {twelve, bandSet(randomBands(10, 600, 4)), 0, windows}, // band counts differ
        {twelve, bandSet(bands, 31.3), 0, windows},             // rates differ
        {bandSet({}), bandSet({}), 0, windows},                 // no band tracks
        {twelve, twelve, 0, {}},                                // no windows
        {twelve, twelve, 0, {{2.0, 0.99, 1}}},                  // under one second of frames
        {twelve, twelve, 30.0, windows},                        // every window maps past the reference end
        {twelve, twelve, -30.0, windows}, // every window maps before the reference start
        {twelve, bandSet(randomBands(12, 600, 99)), 0, windows}, // unrelated bands
        {twelve, twelve, std::nan(""), windows},
        {twelve, twelve, INFINITY, windows},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(spectralEvidence(c.camera, c.reference, c.offset, c.windows).has_value()) << c.offset;
    }
    // Rates closer than 1e-4 count as equal.
    EXPECT_TRUE(spectralEvidence(twelve, bandSet(bands, 31.25005), 0, windows).has_value());
}

TEST(SpectralEvidence, UnequalTrackLengthsAreBoundedByTheShortest) {
    // Features from an old cache may carry tracks of unequal length: windows
    // end at the shortest track of each file and nothing is read beyond it.
    auto camera = randomBands(12, 700, 5);
    // Copied before any track is cut, so the frames left in both match exactly and the score can
    // still be 1.
    auto reference = camera;
    // Band 0 stays whole, so both durations still say 22.4 s; the limits of 400 and 300 frames
    // show only in the other tracks.
    camera[4].resize(400);
    reference[7].resize(300);
    const std::vector<InformativeWindow> windows = {{2.0, 8.0, 1}, {12.0, 8.0, 1}};
    const auto e = spectralEvidence(bandSet(camera), bandSet(reference), 0.0, windows);
    ASSERT_TRUE(e.has_value());
    EXPECT_DOUBLE_EQ(e->score, 1.0);
    ASSERT_EQ(e->support.size(), 1u); // the second window (frames 375 ...) starts past frame 300
    EXPECT_DOUBLE_EQ(e->support[0].cameraTime, (62 + 300) / (2 * frameRate));
}

// The stop is requested beforehand and the scope covers both calls. Valid input throws, while 3
// bands against 12 return nothing although the stop is still pending.
TEST(SpectralEvidence, CancellationAfterValidation) {
    const auto bands = randomBands(12, 600, 6);
    const std::vector<InformativeWindow> windows = {{2.0, 8.0, 1}};
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(spectralEvidence(bandSet(bands), bandSet(bands), 0.0, windows), CancellationError);
    // Rejected before the test: nothing, no error.
    EXPECT_FALSE(spectralEvidence(bandSet(bands), bandSet(randomBands(3, 600, 6)), 0.0, windows).has_value());
}
