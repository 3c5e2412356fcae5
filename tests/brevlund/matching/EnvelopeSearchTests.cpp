/*
 * Checks two layers of the windowed search: WindowConvolution, which correlates a kernel with a
 * stored reference at every lag, and EnvelopeSearch, which returns ranked matches that keep a
 * distance from one another. Both are held against slow direct versions, bruteCorrelation and
 * brutePeaks. The convolution also keeps block spectra that depend on the kernel length, so reuse,
 * rebuilding and an interrupted rebuild are tested too. That interruption is driven by a transform
 * hook with file-wide counters, which must be set before the hook is installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/features/FastFFT.hpp"
#include "brevlund/matching/EnvelopeSearch.hpp"
#include "brevlund/matching/WindowConvolution.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;
using brevlund::MultiMethodMatcher::EnvelopeSearch;

namespace {

// An autoregressive series: `smoothness` near 1 gives slowly varying values.
std::vector<double> series(std::size_t count, std::uint64_t seed, double smoothness = 0.9) {
    SeededRandom random(seed);
    std::vector<double> values(count);
    double level = 0;
    for (auto& v : values) {
        // With steps of at most 1 the level stays within 1 / (1 - smoothness), which is 10 for 0.9
        // and 200 for 0.995.
        level = smoothness * level + random.uniform(-1, 1);
        v = level;
    }
    return values;
}

// Direct sum for every lag at which at least one pair meets, n + k - 1 lags in all. Lag L is
// stored at index k - 1 + L, so index 0 pairs the last kernel value with the first reference
// value. For n = 5 and k = 9 the 13 entries cover lags -8 to 4.
std::vector<double> bruteCorrelation(const std::vector<double>& reference,
                                     const std::vector<double>& kernel) {
    const auto n = static_cast<std::int64_t>(reference.size()), k = static_cast<std::int64_t>(kernel.size());
    std::vector<double> out(static_cast<std::size_t>(n + k - 1));
    for (std::int64_t L = -(k - 1); L <= n - 1; ++L) {
        long double sum = 0;
        for (std::int64_t j = 0; j < k; ++j) {
            if (j + L >= 0 && j + L < n)
                sum += static_cast<long double>(kernel[j]) * reference[j + L];
        }
        out[static_cast<std::size_t>(k - 1 + L)] = static_cast<double>(sum);
    }
    return out;
}

// The assertions stop at the first bad index, which spares thousands of messages on long results.
// They leave only this helper, though, and the calling test goes on.
void expectClose(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
    }
}

// The windowed search by its definition: Pearson correlation lag by lag.
std::vector<Match> brutePeaks(const std::vector<double>& camera, const std::vector<double>& reference,
                              double rate, std::int64_t limit) {
    const auto m = static_cast<std::int64_t>(camera.size()), n = static_cast<std::int64_t>(reference.size());
    // Both series need 1.5 s and at least 30 values: 150 at 100 Hz, but 30 at 10 Hz, where 1.5 s
    // would be only 15.
    const std::int64_t minimum = std::max<std::int64_t>(30, static_cast<std::int64_t>(rate * 1.5));
    if (m < minimum || n < minimum || limit < 1)
        return {};
    // Each lag needs 70 percent of the shorter series, capped at 3 s and never below the minimum.
    // For 1000 and 8000 values at 100 Hz this is max(150, min(700, 300)) = 300, so the lags run
    // from -700 to 7700.
    const std::int64_t required =
        std::max(minimum, std::min(static_cast<std::int64_t>(0.7 * double(std::min(m, n))),
                                   static_cast<std::int64_t>(3 * rate)));
    struct Kept {
        std::int64_t lag;
        double r;
        std::int64_t overlap;
    };
    std::vector<Kept> kept;
    for (std::int64_t L = required - m; L <= n - required; ++L) {
        const std::int64_t cs = std::max<std::int64_t>(0, -L), rs = std::max<std::int64_t>(0, L);
        const std::int64_t len = std::min(m - cs, n - rs);
        long double ma = 0, mb = 0;
        for (std::int64_t j = 0; j < len; ++j) {
            ma += camera[cs + j];
            mb += reference[rs + j];
        }
        ma /= len;
        mb /= len;
        long double saa = 0, sbb = 0, sab = 0;
        for (std::int64_t j = 0; j < len; ++j) {
            const long double a = camera[cs + j] - ma, b = reference[rs + j] - mb;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
        // The negated form also skips sums that are not a number, since they fail both
        // comparisons.
        if (!(saa > 1e-10L && sbb > 1e-10L))
            continue;
        // Rounding can push the quotient slightly past 1, hence the clamp. Lags at 0.12 or below
        // are dropped here, so they serve neither as picks nor as rivals.
        const double r = std::clamp(static_cast<double>(sab / std::sqrt(saa * sbb)), -1.0, 1.0);
        if (r > 0.12)
            kept.push_back({L, r, len});
    }
    std::vector<Match> out;
    // Each round takes the strongest kept lag that lies at least 0.5 s from every earlier pick.
    // The lags are stored in rising order and the comparison is strict, so the lowest lag wins a
    // tie.
    for (std::int64_t pick = 0; pick < limit; ++pick) {
        std::optional<Kept> best;
        for (const auto& k : kept) {
            bool free = true;
            for (const auto& c : out)
                free = free && std::fabs(double(k.lag) / rate - c.offset) >= 0.5;
            if (free && (!best || k.r > best->r))
                best = k;
        }
        if (!best)
            break;
        // The rival is sought among all kept lags, earlier picks included, so a later pick can end
        // with a negative margin. If nothing lies more than one second away, the rival stays 0 and
        // the margin equals the correlation.
        double rival = 0;
        for (const auto& k : kept) {
            if (std::abs(k.lag - best->lag) > static_cast<std::int64_t>(rate))
                rival = std::max(rival, k.r);
        }
        out.push_back(
            Match{double(best->lag) / rate, best->r, best->r - rival, double(best->overlap) / rate});
    }
    return out;
}

// The hook is a plain function without captured state, so its counter, trigger and stop source
// live at file level. A test sets all three before installing it.
std::stop_source hookStop;
int hookCalls = 0;
int hookStopAt = 0;
void stopAfterSomeTransforms() {
    if (++hookCalls == hookStopAt)
        hookStop.request_stop();
}

} // namespace

TEST(WindowConvolution, AgreesWithTheDirectSumInBothModes) {
    // In block mode a block holds size - k + 1 reference values, so that block and kernel together
    // fill the transform without wrapping round: 2048 - 300 + 1 = 1749. Eleven such blocks hold
    // 19239 values, so 20000 need 12.
    struct Case {
        std::size_t n, k;
        std::int64_t size, block;
        std::size_t blocks;
    } cases[] = {
        {1000, 300, 2048, 1000, 1},    // 8 * 2048 > 1000: one block of length >= 1299
        {20000, 300, 2048, 1749, 12},  // block mode
        {16384, 512, 2048, 1537, 11},  // exactly 8 P: block mode
        {16383, 512, 32768, 16383, 1}, // one value short of it: one block
        {1, 1, 1, 1, 1},
        {5, 9, 16, 5, 1}, // kernel longer than the reference
    };
    std::uint64_t seed = 3;
    for (const auto& c : cases) {
        const auto reference = series(c.n, seed++);
        const auto kernel = series(c.k, seed++);
        WindowConvolution convolution(reference);
        const auto out = convolution.reversedKernel(kernel);
        // Each output sums up to k products, so the tolerance grows with the kernel length.
        expectClose(out, bruteCorrelation(reference, kernel), 1e-9 * double(c.k));
        // In the one-block rows the size is the first power of two that holds n + k - 1 values:
        // 16383 + 511 = 16894 needs 32768.
        EXPECT_EQ(convolution.transformSize(), c.size) << c.n << " " << c.k;
        EXPECT_EQ(convolution.blockLength(), c.block);
        EXPECT_EQ(convolution.spectra().size(), c.blocks);
    }
}

TEST(WindowConvolution, CacheFollowsTheKernelLength) {
    const auto reference = series(30000, 11);
    WindowConvolution convolution(reference);
    // Alternating lengths rebuild the blocks each time they change; equal
    // lengths reuse them. Each result must still be the direct sum.
    std::uint64_t seed = 100;
    for (std::size_t k : {300u, 301u, 300u, 300u, 1000u, 37u, 300u}) {
        const auto kernel = series(k, seed++);
        expectClose(convolution.reversedKernel(kernel), bruteCorrelation(reference, kernel),
                    1e-9 * double(k));
    }
    // The last kernel has 300 values, so the sizes must be those for 300, whatever lengths came
    // between.
    EXPECT_EQ(convolution.transformSize(), 2048);
    EXPECT_EQ(convolution.blockLength(), 1749);
}

TEST(WindowConvolution, EdgeCases) {
    WindowConvolution empty({});
    EXPECT_TRUE(empty.reversedKernel(std::vector<double>{1.0}).empty());
    const auto reference = series(700, 5);
    WindowConvolution convolution(reference);
    EXPECT_TRUE(convolution.reversedKernel({}).empty());
    // A kernel of a single 1.0 has no negative lags, so the result is the reference itself.
    expectClose(convolution.reversedKernel(std::vector<double>{1.0}), reference, 1e-12);
}

TEST(WindowConvolution, CancelledRebuildLeavesNoCache) {
    const auto reference = series(20000, 8);
    const auto kernel = series(300, 9);
    WindowConvolution convolution(reference);
    // A stop request cannot be withdrawn, so a new source is assigned to begin unstopped.
    hookStop = std::stop_source();
    hookCalls = 0;
    hookStopAt = 5; // inside the rebuild of 12 blocks
    FastFFT::testing::setAfterTransformHook(&stopAfterSomeTransforms);
    {
        // The braces end this scope before the retry below, which would otherwise still see the
        // requested stop.
        CancellationScope scope(hookStop.get_token());
        EXPECT_THROW(convolution.reversedKernel(kernel), CancellationError);
    }
    FastFFT::testing::setAfterTransformHook(nullptr);
    // Sizes of 0 show that the partly built spectra were not kept as a usable cache. The retry
    // with the same kernel must then build all 12 blocks and give the direct sum.
    EXPECT_EQ(convolution.transformSize(), 0);
    EXPECT_EQ(convolution.blockLength(), 0);
    expectClose(convolution.reversedKernel(kernel), bruteCorrelation(reference, kernel), 1e-6);
    EXPECT_EQ(convolution.spectra().size(), 12u);
}

TEST(EnvelopeSearchPeaks, FindsAnExactExcerpt) {
    const auto reference = series(6000, 21, 0.5);
    // The cut starts at index 500 and holds 300 values, hence an offset of 5 s and an overlap of 3
    // s at 100 Hz.
    const std::vector<double> camera(reference.begin() + 500, reference.begin() + 800);
    EnvelopeSearch search(reference);
    const auto matches = search.peaks(camera, 100, 3);
    ASSERT_FALSE(matches.empty());
    EXPECT_DOUBLE_EQ(matches[0].offset, 5.0);
    EXPECT_NEAR(matches[0].correlation, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(matches[0].overlap, 3.0);
}

TEST(EnvelopeSearchPeaks, AgreesWithTheDefinition) {
    struct Case {
        std::size_t m, n;
        double rate;
        std::int64_t limit;
        double smoothness;
    } cases[] = {{300, 3000, 100, 3, 0.9},    {1000, 8000, 100, 5, 0.99}, {400, 400, 100, 3, 0.9},
                 {250, 9000, 31.25, 3, 0.95}, {60, 500, 10, 4, 0.8},      {2000, 900, 100, 3, 0.9}};
    std::uint64_t seed = 50;
    for (const auto& c : cases) {
        auto reference = series(c.n, seed++, c.smoothness);
        auto camera = series(c.m, seed++, c.smoothness);
        // Plant a noisy copy so that there is something to find.
        const std::size_t at = c.n > c.m ? (c.n - c.m) / 3 : 0;
        // With 300 and 3000 values the copy comes from index 900, a third of the free room. In the
        // last row the camera is the longer series, so the copy starts at 0 and fills only 900 of
        // its 2000 values.
        for (std::size_t i = 0; i < std::min(c.m, c.n - at); ++i)
            camera[i] = reference[at + i] + 0.5 * camera[i];
        EnvelopeSearch search(reference);
        const auto actual = search.peaks(camera, c.rate, c.limit);
        const auto expected = brutePeaks(camera, reference, c.rate, c.limit);
        ASSERT_EQ(actual.size(), expected.size()) << c.m << " " << c.n;
        // Without this check two empty lists would agree and the row would prove nothing.
        ASSERT_FALSE(actual.empty());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_DOUBLE_EQ(actual[i].offset, expected[i].offset);
            EXPECT_NEAR(actual[i].correlation, expected[i].correlation, 1e-9);
            EXPECT_NEAR(actual[i].margin, expected[i].margin, 1e-9);
            EXPECT_DOUBLE_EQ(actual[i].overlap, expected[i].overlap);
        }
    }
}

TEST(EnvelopeSearchPeaks, PeaksStayHalfASecondApart) {
    // A smooth series: correlation falls off slowly around the true lag 1000,
    // so a later pick sits exactly on an edge of the excluded lags 951 ... 1049.
    const auto reference = series(6000, 77, 0.995);
    const std::vector<double> camera(reference.begin() + 1000, reference.begin() + 1800);
    EnvelopeSearch search(reference);
    const auto matches = search.peaks(camera, 100, 4);
    ASSERT_EQ(matches.size(), 4u);
    EXPECT_DOUBLE_EQ(matches[0].offset, 10.0);
    bool onEdge = false;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        // Lags 950 and 1050 lie exactly 0.5 s from the best one and must be allowed: the distance
        // limit is inclusive.
        onEdge = onEdge || matches[i].offset == 9.5 || matches[i].offset == 10.5;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_GE(std::fabs(matches[i].offset - matches[j].offset), 0.5);
        if (i > 0) {
            // Each pick only narrows the choice for the next, so the correlations cannot rise
            // along the list.
            EXPECT_LE(matches[i].correlation, matches[i - 1].correlation);
        }
    }
    EXPECT_TRUE(onEdge);
}

TEST(EnvelopeSearchPeaks, MarginMayBeNegative) {
    // An exact copy at lag 1000 and a noisy one at lag 4000: the second match's
    // rival is the first, stronger one.
    auto reference = series(6000, 90, 0.5);
    const std::vector<double> camera(reference.begin() + 1000, reference.begin() + 1500);
    SeededRandom random(91);
    for (std::size_t i = 0; i < camera.size(); ++i)
        reference[4000 + i] = camera[i] + random.uniform(-1, 1);
    EnvelopeSearch search(reference);
    const auto matches = search.peaks(camera, 100, 2);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_DOUBLE_EQ(matches[0].offset, 10.0);
    EXPECT_DOUBLE_EQ(matches[1].offset, 40.0);
    // The first match, 30 s away, has a correlation of 1 and is the rival here, so the margin is
    // the second correlation minus 1.
    EXPECT_NEAR(matches[1].margin, matches[1].correlation - 1.0, 1e-9);
    EXPECT_LT(matches[1].margin, 0);
}

TEST(EnvelopeSearchPeaks, MinimumLengthsAndFlatSeries) {
    // Each pair of rows straddles the shortest camera accepted. At 31.25 Hz, 1.5 s is 46.875
    // values, cut down to 46, so 45 fails and 46 passes.
    struct Case {
        std::size_t m;
        double rate;
        bool found;
    } cases[] = {{149, 100, false}, {150, 100, true},   {29, 10, false},
                 {30, 10, true},    {45, 31.25, false}, {46, 31.25, true}};
    const auto reference = series(3000, 31, 0.5);
    for (const auto& c : cases) {
        const std::vector<double> camera(reference.begin() + 400, reference.begin() + 400 + c.m);
        EnvelopeSearch search(reference);
        EXPECT_EQ(!search.peaks(camera, c.rate, 3).empty(), c.found) << c.m << " at " << c.rate;
    }
    EnvelopeSearch search(reference);
    // A flat camera has no defined correlation and a limit of 0 asks for nothing. Both give an
    // empty list, whereas Matcher::match reports a flat envelope by throwing.
    EXPECT_TRUE(search.peaks(std::vector<double>(500, 2.0), 100, 3).empty());
    EXPECT_TRUE(
        search.peaks(std::vector<double>(reference.begin(), reference.begin() + 500), 100, 0).empty());
    // The length rule holds for the reference too: 149 values are one short, though the camera has
    // 200.
    EnvelopeSearch shortReference(std::vector<double>(reference.begin(), reference.begin() + 149));
    EXPECT_TRUE(shortReference.peaks(std::vector<double>(reference.begin(), reference.begin() + 200), 100, 3)
                    .empty());
}

TEST(EnvelopeSearchPeaks, CancellationPassesUp) {
    const auto reference = series(3000, 41);
    const std::vector<double> camera(reference.begin() + 100, reference.begin() + 600);
    EnvelopeSearch search(reference);
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    // The error must leave peaks as it is. An empty list would read as a finished search that
    // found nothing.
    EXPECT_THROW(search.peaks(camera, 100, 3), CancellationError);
}
