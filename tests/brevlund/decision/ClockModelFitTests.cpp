/*
 * Checks ClockModel::fit, which turns support points (camera time, reference time, score) into a
 * line ref = rate * cam + offset, or into nothing when the points cannot carry one. The tests
 * follow the fit's stages: unusable points are dropped, close ones thinned, a line is found and
 * its inliers counted, and a drift too small to matter is flattened to rate 1. The median, which
 * sets the offset of a flat line, is checked first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "brevlund/decision/SyncDecision.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;

namespace {

// Points at the given camera times on the line ref = rate * cam + offset.
std::vector<SyncSupportPoint> line(std::vector<double> times, double rate, double offset,
                                   double score = 0.9) {
    std::vector<SyncSupportPoint> points;
    for (double t : times)
        points.push_back({t, rate * t + offset, score});
    return points;
}

} // namespace

TEST(ClockModelMedian, OddEvenAndUnsorted) {
    const std::vector<double> odd{3, 1, 2}, even{4, 1, 3, 2}, one{7.5};
    EXPECT_EQ(ClockModel::median(odd), 2);
    EXPECT_EQ(ClockModel::median(even), 2.5);
    EXPECT_EQ(ClockModel::median(one), 7.5);
    // No values give NaN, so a caller has to rule out the empty case itself.
    EXPECT_TRUE(std::isnan(ClockModel::median({})));
}

TEST(ClockModelFit, ReturnsNoneWhenThePointsCannotSupportALine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<SyncSupportPoint> points;
        double maxPPM;
    } cases[] = {
        {"no points", {}, 1500},
        {"weak scores", line({0, 15, 30, 45}, 1, 5, 0.44), 1500},
        {"span below 30 s", line({0, 10, 20}, 1, 5), 1500},
        {"two points", line({0, 40}, 1, 5), 1500},
        {"no pair 10 s apart", line({0, 0.5, 1, 1.5, 2}, 1, 5), 1500},
        {"drift above the limit", line({0, 20, 40, 60}, 1.001, 2), 900},
        {"scattered", {{0, 5, 1}, {15, 20.05, 1}, {30, 34.95, 1}, {45, 50.05, 1}, {60, 64.95, 1}}, 1500},
        {"non-finite times are ignored", {{0, 5, 1}, {nan, 20, 1}, {20, nan, 1}, {40, 45, 1}}, 1500},
    };
    // Each case breaks one condition. A rate of 1.001 is 1000 ppm, above the 900 allowed; the
    // scattered points have offsets of 5, 5.05 and 4.95 that no line joins; dropping the two
    // non-finite points leaves only two.
    for (const auto& c : cases) {
        EXPECT_FALSE(ClockModel::fit(c.points, c.maxPPM)) << c.name;
    }
}

TEST(ClockModelFit, ExactLinesAndTheDriftSignificanceRule) {
    {
        // Three points over exactly 30 s are just enough. The model's fields are offset, rate,
        // residual, span and number of points.
        const auto m = ClockModel::fit(line({0, 15, 30}, 1, 5), 1500);
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, ClockModel(5, 1, 0, 30, 3));
    }
    {
        // Here the drift adds up to 0.001 * 60 = 0.06 s, enough to keep the slope.
        const auto m = ClockModel::fit(line({0, 20, 40, 60}, 1.001, 2), 1500);
        ASSERT_TRUE(m);
        EXPECT_NEAR(m->offset, 2, 1e-9);
        EXPECT_NEAR(m->rate, 1.001, 1e-12);
        EXPECT_NEAR(m->ppm(), 1000, 1e-6);
        EXPECT_NEAR(m->residual, 0, 1e-9);
        EXPECT_EQ(m->span, 60);
        EXPECT_EQ(m->points, 4);
    }
    {
        // 0.004 s of drift over 40 s is not significant: rate 1, offset = median(ref - cam).
        const auto m = ClockModel::fit(line({0, 20, 40}, 1.0001, 2), 1500);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->rate, 1);
        // The differences ref - cam are 2, 2.002 and 2.004, and the middle one becomes the offset.
        EXPECT_NEAR(m->offset, 2.002, 1e-9);
        // The residual stays the distance from the sloped line (0), not from the flat one (0.002).
        EXPECT_NEAR(m->residual, 0, 1e-9);
        EXPECT_EQ(m->span, 40);
        EXPECT_EQ(m->points, 3);
    }
}

TEST(ClockModelFit, OutliersWithinTheInlierRuleAreTolerated) {
    std::vector<SyncSupportPoint> points = line({0, 10, 20, 30, 40, 50, 60, 70}, 1.0002, -4);
    points[3].referenceTime += 1.0; // one far outlier among eight: 7 inliers >= ceil(6)
    const auto m = ClockModel::fit(points, 1500);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->rate, 1.0002, 1e-9);
    EXPECT_NEAR(m->offset, -4, 1e-9);

    // The changes add up: the point at index 3 is still 1 s off.
    points[5].referenceTime -= 1.0; // two outliers: 6 inliers, still ceil(0.75 * 8) = 6
    EXPECT_TRUE(ClockModel::fit(points, 1500));
    points[6].referenceTime += 2.0; // three: 5 < 6
    EXPECT_FALSE(ClockModel::fit(points, 1500));
}

TEST(ClockModelFit, ThinningKeepsTheBestScoreOfOneInstantAndHalfSecondSteps) {
    // Same camera time, scores 0.9 and 0.5: only the 0.9 point (on the line) takes part.
    std::vector<SyncSupportPoint> points = line({0, 15, 30}, 1, 5);
    // The line passes through 20 at camera time 15, so this point is 5 s off and would show in the
    // residual or the count if it were kept.
    points.push_back({15, 25, 0.5});
    const auto m = ClockModel::fit(points, 1500);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, ClockModel(5, 1, 0, 30, 3));

    // 0.3 s after a kept point is dropped; 0.5 s after is kept.
    EXPECT_EQ(ClockModel::fit(line({0, 0.3, 15, 30}, 1, 5), 1500)->points, 3);
    EXPECT_EQ(ClockModel::fit(line({0, 0.5, 15, 30}, 1, 5), 1500)->points, 4);
}

TEST(ClockModelFit, ShufflingTheInputNeverChangesTheResult) {
    SeededRandom random(17);
    std::vector<SyncSupportPoint> points;
    for (int i = 0; i < 40; ++i) {
        const double t = random.uniform(0, 120);
        // 150 ppm over 120 s is 0.018 s, well above the 0.003 s of noise, so the slope survives.
        // Scores from 0.3 up mix weak points with strong ones.
        points.push_back({t, 1.00015 * t + 7 + random.uniform(-0.003, 0.003), random.uniform(0.3, 1)});
    }
    const auto expected = ClockModel::fit(points, 1500);
    ASSERT_TRUE(expected);
    EXPECT_NE(expected->rate, 1);
    for (int round = 0; round < 5; ++round) {
        // A Fisher-Yates shuffle; each round starts from the order the last one left.
        for (std::size_t i = points.size() - 1; i > 0; --i) {
            std::swap(points[i], points[random.below(i + 1)]);
        }
        // Compared without tolerance: even rounding in the sums must not depend on the input
        // order.
        EXPECT_EQ(ClockModel::fit(points, 1500), expected);
    }
}

TEST(ClockModelFit, TiesInCameraTimeAndScoreKeepTheEarlierInput) {
    // The tied point is the median of ref - cam, so the choice shows in the offset.
    const std::vector<SyncSupportPoint> first = {
        {0, 5, 0.9}, {15, 20.003, 0.9}, {15, 20.002, 0.9}, {30, 35.004, 0.9}};
    const std::vector<SyncSupportPoint> second = {
        {0, 5, 0.9}, {15, 20.002, 0.9}, {15, 20.003, 0.9}, {30, 35.004, 0.9}};
    const auto a = ClockModel::fit(first, 1500);
    const auto b = ClockModel::fit(second, 1500);
    ASSERT_TRUE(a && b);
    // The drift of 0.004 s is flattened, so the offset is the median: of 5, 5.003 and 5.004 in the
    // first list, of 5, 5.002 and 5.004 in the second.
    EXPECT_EQ(a->rate, 1);
    EXPECT_NEAR(a->offset, 5.003, 1e-9);
    EXPECT_NEAR(b->offset, 5.002, 1e-9);
}
