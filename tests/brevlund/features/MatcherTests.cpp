/*
 * Checks Matcher::match, which finds the lag at which a camera envelope correlates best with a
 * reference envelope. Lag L pairs camera value k with reference value k + L, and the reported
 * offset is L divided by the rate. One test compares correlation, margin and overlap with a slow
 * lag-by-lag scan; the others use inputs whose outcome is known beforehand, such as excerpts,
 * repeats, flat series and lengths at a limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/features/Matcher.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;

namespace {

// A loudness-like series: a random walk with noise, so that every stretch varies.
std::vector<double> walk(std::size_t count, std::uint64_t seed) {
    SeededRandom random(seed);
    std::vector<double> values(count);
    double level = 0;
    for (auto& v : values) {
        // Keeping 0.95 of the previous level ties neighbours together and also bounds the walk:
        // with steps of at most 1, the level stays within 1 / (1 - 0.95) = 20.
        level = 0.95 * level + random.uniform(-1, 1);
        v = level + 0.3 * random.uniform(-1, 1);
    }
    return values;
}

// Entry i belongs to lag firstLag + i. An empty entry marks a lag where one of the stretches is
// too flat for a correlation.
struct Scan {
    std::vector<std::optional<double>> r; // per lag, from firstLag
    std::int64_t firstLag = 0;
};

// The definition, lag by lag: Pearson correlation of the two overlapping stretches.
Scan bruteForce(const std::vector<double>& camera, const std::vector<double>& reference, double rate) {
    const auto m = static_cast<std::int64_t>(camera.size()), n = static_cast<std::int64_t>(reference.size());
    const auto minimum = static_cast<std::int64_t>(std::floor(3 * rate));
    // The overlap must reach 60 percent of the shorter series, capped at 10 s but never below 3 s.
    // For 700 and 1500 values at 100 Hz this is max(300, min(420, 1000)) = 420.
    const std::int64_t minimumOverlap = std::max(
        minimum, std::min(static_cast<std::int64_t>(std::floor(0.6 * static_cast<double>(std::min(m, n)))),
                          static_cast<std::int64_t>(std::floor(10 * rate))));
    Scan scan;
    scan.firstLag = minimumOverlap - m;
    for (std::int64_t L = minimumOverlap - m; L <= n - minimumOverlap; ++L) {
        // A negative lag skips the first -L camera values, a positive one the first L reference
        // values. With 700 and 1500 values, lag -280 pairs camera 280 to 699 with reference 0 to
        // 419.
        const std::int64_t cs = std::max<std::int64_t>(0, -L), rs = std::max<std::int64_t>(0, L);
        const std::int64_t len = std::min(m - cs, n - rs);
        long double ma = 0, mb = 0;
        for (std::int64_t k = 0; k < len; ++k) {
            ma += camera[cs + k];
            mb += reference[rs + k];
        }
        ma /= len;
        mb /= len;
        long double saa = 0, sbb = 0, sab = 0;
        for (std::int64_t k = 0; k < len; ++k) {
            const long double a = camera[cs + k] - ma, b = reference[rs + k] - mb;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
        // An empty entry is pushed for a flat stretch instead of skipping the lag, because index
        // and lag have to stay in step.
        if (saa > 1e-8L && sbb > 1e-8L) {
            scan.r.push_back(static_cast<double>(sab / std::sqrt(saa * sbb)));
        } else {
            scan.r.push_back(std::nullopt);
        }
    }
    return scan;
}

} // namespace

TEST(Matcher, AgreesWithABruteForcePearsonScan) {
    // The fourth row plants its copy at the last lag allowed: the minimum overlap is max(300, 240)
    // = 300, so the lags end at 2000 - 300 = 1700.
    struct Case {
        std::size_t m, n;
        double rate;
        std::int64_t plantedLag; // camera copies the reference at this lag where they overlap
    } cases[] = {{700, 1500, 100, 420},
                 {1500, 700, 100, -300},
                 {900, 900, 50, 0},
                 {400, 2000, 100, 1700},
                 {1200, 1300, 100, 9999}};
    std::uint64_t seed = 1;
    for (const auto& c : cases) {
        const std::vector<double> reference = walk(c.n, seed++);
        std::vector<double> camera = walk(c.m, seed++);
        // The camera keeps 30 percent of its own walk, so the planted lag stands out without being
        // perfect. A lag of 9999 lies past the reference, so nothing is copied and two unrelated
        // walks are compared.
        for (std::size_t k = 0; k < c.m; ++k) {
            const auto at = static_cast<std::int64_t>(k) + c.plantedLag;
            if (at >= 0 && at < static_cast<std::int64_t>(c.n))
                camera[k] = 0.7 * reference[at] + 0.3 * camera[k];
        }
        const Match match = Matcher::match(camera, reference, c.rate);
        const Scan scan = bruteForce(camera, reference, c.rate);

        double best = -2;
        for (const auto& r : scan.r) {
            if (r)
                best = std::max(best, *r);
        }
        const auto bestLag = static_cast<std::int64_t>(std::llround(match.offset * c.rate));
        // The checked at() guards the plain index below: a lag outside the scan throws here
        // instead of reading stray memory.
        ASSERT_TRUE(scan.r.at(bestLag - scan.firstLag).has_value());
        EXPECT_NEAR(match.correlation, best, 1e-9);
        EXPECT_NEAR(*scan.r[bestLag - scan.firstLag], best, 1e-9);

        std::optional<double> rival;
        for (std::size_t i = 0; i < scan.r.size(); ++i) {
            const std::int64_t L = scan.firstLag + static_cast<std::int64_t>(i);
            // Lags within one second of the winner count as the same peak. At 100 Hz the nearest
            // possible rival is 101 values away.
            if (scan.r[i] && std::llabs(L - bestLag) > static_cast<std::int64_t>(std::floor(c.rate))) {
                rival = std::max(rival.value_or(-2), *scan.r[i]);
            }
        }
        EXPECT_NEAR(match.margin, best - rival.value_or(0), 1e-9);
        const std::int64_t cs = std::max<std::int64_t>(0, -bestLag), rs = std::max<std::int64_t>(0, bestLag);
        EXPECT_EQ(match.overlap, static_cast<double>(std::min<std::int64_t>(c.m - cs, c.n - rs)) / c.rate);
    }
}

TEST(Matcher, ShortAndSilentEnvelopes) {
    const std::vector<double> reference = walk(3000, 5);
    EXPECT_THROW(Matcher::match(walk(299, 6), reference, 100), MatchError);
    // EXPECT_THROW sees only the type, so the call is repeated to learn which case was raised.
    // Three seconds at 100 Hz are 300 values, so 299 is one short.
    try {
        Matcher::match(walk(299, 6), reference, 100);
    } catch (const MatchError& e) {
        EXPECT_EQ(e, MatchError::shortAudio());
    }
    EXPECT_NO_THROW(Matcher::match(walk(300, 6), reference, 100));
    EXPECT_THROW(Matcher::match(reference, walk(299, 6), 100), MatchError);
    // A rate whose three seconds are less than one value.
    try {
        // floor(3 * 0.3) is 0, a minimum that any length would meet, yet the call must still fail
        // as short audio.
        Matcher::match(reference, reference, 0.3);
        FAIL();
    } catch (const MatchError& e) {
        EXPECT_EQ(e, MatchError::shortAudio());
    }
    for (double badRate : {0.0, -100.0, std::nan("")}) {
        EXPECT_THROW(Matcher::match(reference, reference, badRate), MatchError);
    }

    const std::vector<double> flat(3000, 4.25);
    for (const auto& [camera, ref] : {std::pair{walk(1000, 7), flat}, std::pair{flat, walk(1000, 7)}}) {
        try {
            Matcher::match(camera, ref, 100);
            FAIL();
        } catch (const MatchError& e) {
            EXPECT_EQ(e, MatchError::silence());
        }
    }
    // The reference as a whole varies just enough, but no stretch as long as the
    // camera does: no lag yields a candidate.
    std::vector<double> faint(3000);
    // The square of epsilon is 1e-8 / 2000. All 3000 values together sum to 1.5e-8, above the 1e-8
    // limit, but at most 1000 overlap the camera, and they reach only 0.5e-8.
    const double epsilon = std::sqrt(1e-8 / 2000);
    for (std::size_t i = 0; i < faint.size(); ++i)
        faint[i] = (i % 2 == 0) ? epsilon : -epsilon;
    try {
        Matcher::match(walk(1000, 8), faint, 100);
        FAIL();
    } catch (const MatchError& e) {
        EXPECT_EQ(e, MatchError::silence());
    }
}

TEST(Matcher, CameraCutFromTheReference) {
    const std::vector<double> reference = walk(3000, 11);
    const std::vector<double> camera(reference.begin() + 500, reference.begin() + 1500);
    const Match match = Matcher::match(camera, reference, 100);
    EXPECT_EQ(match.offset, 5.0);
    EXPECT_NEAR(match.correlation, 1.0, 1e-9);
    EXPECT_EQ(match.overlap, 10.0);
    EXPECT_GT(match.margin, 0.1);
}

TEST(Matcher, LagRangeStopsAtTheMinimumOverlap) {
    // m = 1000, n = 2000 at 100 Hz: minimum overlap 600, lags -400 to 1400.
    const std::vector<double> reference = walk(2000, 21);
    // Only the first 600 camera values come from the reference. The other 400 hang over its end at
    // lag 1400, so they do not lower the correlation.
    std::vector<double> atEdge = walk(1000, 22);
    std::copy(reference.begin() + 1400, reference.end(), atEdge.begin()); // lag 1400, overlap 600
    Match match = Matcher::match(atEdge, reference, 100);
    EXPECT_EQ(match.offset, 14.0);
    EXPECT_NEAR(match.correlation, 1.0, 1e-9);
    EXPECT_EQ(match.overlap, 6.0);

    std::vector<double> beyond = walk(1000, 22);
    // A perfect alignment at lag 1450 would overlap by 550 values, fewer than the 600 required, so
    // a weaker lag inside the range has to win.
    std::copy(reference.begin() + 1450, reference.end(), beyond.begin()); // lag 1450 is never examined
    match = Matcher::match(beyond, reference, 100);
    EXPECT_LE(match.offset, 14.0);
    EXPECT_GE(match.offset, -4.0);
    EXPECT_LT(match.correlation, 0.99);
}

// Two series of 300 values at 100 Hz must overlap fully, which leaves lag 0 alone. With no rival,
// 0 is subtracted.
TEST(Matcher, SingleLagHasItsCorrelationAsMargin) {
    const std::vector<double> reference = walk(300, 31);
    std::vector<double> camera = walk(300, 32);
    for (std::size_t i = 0; i < 300; ++i)
        camera[i] += reference[i];
    const Match match = Matcher::match(camera, reference, 100);
    EXPECT_EQ(match.offset, 0.0);
    EXPECT_EQ(match.overlap, 3.0);
    EXPECT_EQ(match.margin, match.correlation);
}

TEST(Matcher, TwoEqualLagsLeaveNoMargin) {
    // The reference repeats a 1000-value pattern; the camera is that pattern, so
    // lags 0 and 1000 (10 s apart) are equally good.
    const std::vector<double> pattern = walk(1000, 41);
    std::vector<double> reference = pattern;
    reference.insert(reference.end(), pattern.begin(), pattern.end());
    const Match match = Matcher::match(pattern, reference, 100);
    // Rounding may favour either lag. They lie more than one second apart, so each is the other's
    // rival and the margin vanishes.
    EXPECT_TRUE(match.offset == 0.0 || match.offset == 10.0) << match.offset;
    EXPECT_NEAR(match.correlation, 1.0, 1e-9);
    EXPECT_NEAR(match.margin, 0.0, 1e-9);
}

TEST(Matcher, CancelledTaskStopsAtTheFirstTransform) {
    std::stop_source stop;
    stop.request_stop();
    // match takes no token argument, so it has to notice the stop through this scope and let
    // CancellationError out instead of returning a result.
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(Matcher::match(walk(1000, 51), walk(2000, 52), 100), CancellationError);
}
