#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "brevlund/features/AnalysisDSP.hpp"
#include "brevlund/features/InformativeWindows.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;
using AudioFeatures::informativeWindows;

namespace {

std::vector<double> noise(std::size_t count, std::uint64_t seed) {
    SeededRandom random(seed);
    std::vector<double> values(count);
    for (auto& v : values)
        v = random.uniform(-1, 1);
    return values;
}

std::vector<double> startsOf(const std::vector<InformativeWindow>& windows) {
    std::vector<double> starts;
    for (const auto& w : windows)
        starts.push_back(w.start);
    return starts;
}

} // namespace

TEST(AnalysisDSP, UpperMedianEqualsTheFullSort) {
    EXPECT_EQ(AnalysisDSP::upperMedian(std::vector<float>{3, 1, 2, 4}), 3.0f);
    EXPECT_EQ(AnalysisDSP::upperMedian(std::vector<float>{5}), 5.0f);
    EXPECT_EQ(AnalysisDSP::upperMedian(std::vector<float>{}), 0.0f);
    SeededRandom random(3);
    for (std::size_t n : {2u, 3u, 7u, 64u, 511u, 512u, 1000u}) {
        for (int levels : {2, 5, 1000000}) { // many duplicates, then nearly none
            std::vector<float> values(n);
            for (auto& v : values)
                v = static_cast<float>(random.below(static_cast<std::uint64_t>(levels)));
            const std::vector<float> before = values;
            std::vector<float> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(AnalysisDSP::upperMedian(values), sorted[n / 2]) << n << " " << levels;
            EXPECT_EQ(values, before);
        }
    }
    // Already sorted, reversed and constant inputs.
    std::vector<float> ramp(512);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    EXPECT_EQ(AnalysisDSP::upperMedian(ramp), 256.0f);
    std::reverse(ramp.begin(), ramp.end());
    EXPECT_EQ(AnalysisDSP::upperMedian(ramp), 256.0f);
    EXPECT_EQ(AnalysisDSP::upperMedian(std::vector<float>(512, -2.5f)), -2.5f);
    // Not-a-number sorts above every number.
    EXPECT_EQ(AnalysisDSP::upperMedian(std::vector<float>{NAN, 1, NAN, 2, 3}), 3.0f);
    // Both zeros and not-a-number among numbers, in any order.
    for (int round = 0; round < 200; ++round) {
        std::vector<float> values(1 + random.below(40));
        for (auto& v : values) {
            const std::uint64_t pick = random.below(6);
            v = pick == 0 ? -0.0f : pick == 1 ? 0.0f : pick == 2 ? NAN : static_cast<float>(pick) - 4.0f;
        }
        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
        const float expected = sorted[values.size() / 2];
        const float found = AnalysisDSP::upperMedian(values);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(found));
        else
            EXPECT_EQ(found, expected);
    }
}

TEST(AnalysisDSP, Median) {
    EXPECT_EQ(AnalysisDSP::median(std::vector<double>{3, 1, 2, 4}), 2.5);
    EXPECT_EQ(AnalysisDSP::median(std::vector<double>{3, 1, 2}), 2.0);
    EXPECT_EQ(AnalysisDSP::median(std::vector<double>{}), 0.0);
    EXPECT_EQ(AnalysisDSP::median(std::vector<double>{-7}), -7.0);
}

TEST(AnalysisDSP, Correlation) {
    const std::vector<float> a{1, 2, 4, 3, 5, 0}, negated{-1, -2, -4, -3, -5, 0};
    EXPECT_EQ(AnalysisDSP::correlation(std::vector<float>{1, 2}, std::vector<float>{2, 1}), 0.0);
    EXPECT_EQ(AnalysisDSP::correlation(a, std::vector<float>(6, 2.0f)), 0.0);
    EXPECT_NEAR(AnalysisDSP::correlation(a, a), 1.0, 1e-12);
    EXPECT_NEAR(AnalysisDSP::correlation(a, negated), -1.0, 1e-12);
    // Different lengths: only the first three values of each.
    const std::vector<float> b{1, 2, 4, 100, -100};
    EXPECT_NEAR(AnalysisDSP::correlation(a, std::vector<float>{1, 2, 4}), 1.0, 1e-12);
    EXPECT_NEAR(AnalysisDSP::correlation(std::span(a).first(3), std::span(b).first(3)), 1.0, 1e-12);
    // A hand-worked value: x = 1 2 3, y = 1 3 2 gives 0.5.
    EXPECT_NEAR(AnalysisDSP::correlation(std::vector<float>{1, 2, 3}, std::vector<float>{1, 3, 2}), 0.5,
                1e-12);
}

TEST(InformativeWindows, InformationIsDeviationPlusMeanAbsoluteStep) {
    // n = 4: standard deviation 0.5, three steps of 1 divided by 4.
    const auto windows = informativeWindows(std::vector<double>{0, 1, 0, 1}, 1, 12, 4);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].start, 0.0);
    EXPECT_EQ(windows[0].duration, 4.0);
    EXPECT_DOUBLE_EQ(windows[0].information, 1.25);

    // Ten values at 100 Hz with 8 s windows: one candidate covering them all.
    const auto short10 = informativeWindows(noise(10, 1), 100, 12, 8);
    ASSERT_EQ(short10.size(), 1u);
    EXPECT_EQ(short10[0].start, 0.0);
    EXPECT_EQ(short10[0].duration, 0.1);
}

TEST(InformativeWindows, NothingToSelect) {
    const std::vector<double> varying = noise(3000, 2);
    struct Case {
        std::vector<double> envelope;
        double rate, seconds;
        int limit;
    } cases[] = {
        {{}, 100, 8, 12},                             // empty
        {std::vector<double>(3000, 1.5), 100, 8, 12}, // constant: every information is 0
        {varying, 100, 0.005, 12},                    // rate x seconds below 1: one-value windows
        {varying, 100, 0, 12},
        {varying, 100, -8, 12},
        {varying, 0, 8, 12},
        {varying, std::nan(""), 8, 12},
        {varying, 100, 8, 0},
        {varying, 100, std::nan(""), 12},
        {varying, 100, INFINITY, 12},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(informativeWindows(c.envelope, c.rate, c.limit, c.seconds).empty())
            << c.envelope.size() << " " << c.rate << " " << c.seconds << " " << c.limit;
    }
}

TEST(InformativeWindows, CandidateStartsEndAtTheEnvelopeEnd) {
    // 2000 values, 800-value windows: starts 0, 400, 800, 1200; four segments of 5 s.
    auto windows = informativeWindows(noise(2000, 4), 100, 12, 8);
    EXPECT_EQ(startsOf(windows), (std::vector<double>{0, 4, 8, 12}));
    for (const auto& w : windows)
        EXPECT_EQ(w.duration, 8.0);
    // 2100 values: starts 0, 400, 800, 1200 and 1300; five segments of 4.2 s each
    // choose one, though the last two lie only 1 s apart.
    windows = informativeWindows(noise(2100, 5), 100, 12, 8);
    EXPECT_EQ(startsOf(windows), (std::vector<double>{0, 4, 8, 12, 13}));
}

TEST(InformativeWindows, SegmentWinnersAndFillPass) {
    // Rate 1, 4 s windows (n = 4, step 2, spacing 2.4 s).
    // Equal information in one segment: the earlier candidate wins.
    std::vector<double> periodic(12);
    for (std::size_t i = 0; i < periodic.size(); ++i)
        periodic[i] = static_cast<double>(i % 2);
    EXPECT_EQ(startsOf(informativeWindows(periodic, 1, 1, 4)), std::vector<double>{0});
    EXPECT_EQ(startsOf(informativeWindows(periodic, 1, 2, 4)), (std::vector<double>{0, 4}));

    // Two spikes in the first of two segments, the second segment flat: the
    // segment pass takes the window at 0, the fill pass the one at 12.
    std::vector<double> spikes(40, 0.0);
    spikes[1] = 5;
    spikes[13] = 4;
    const auto windows = informativeWindows(spikes, 1, 2, 4);
    EXPECT_EQ(startsOf(windows), (std::vector<double>{0, 12}));
    EXPECT_GT(windows[0].information, windows[1].information);

    // A window 2 s from a chosen one is closer than 0.6 x 4 s and is refused.
    std::vector<double> close(40, 0.0);
    close[1] = 5;
    close[3] = 4;
    EXPECT_EQ(startsOf(informativeWindows(close, 1, 2, 4)), std::vector<double>{0});
}

TEST(InformativeWindows, LongEnvelopeGivesSpreadSortedWindows) {
    const std::vector<double> envelope = noise(360000, 6); // one hour at 100 Hz
    const auto windows = informativeWindows(envelope, 100, 12, 8);
    ASSERT_EQ(windows.size(), 12u);
    for (std::size_t i = 1; i < windows.size(); ++i) {
        EXPECT_LT(windows[i - 1].start, windows[i].start);
        EXPECT_GE(windows[i].start, 300.0 * static_cast<double>(i) - 8); // one per 5-minute segment
    }
    AudioFeatureSet set;
    set.envelope = envelope;
    set.envelopeRate = 100;
    EXPECT_EQ(AudioFeatures::selectedWindows(set, 12, 8), windows);
}
