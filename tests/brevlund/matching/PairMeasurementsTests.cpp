/*
 * Checks the store that keeps the measurements of one camera and reference pair between analyses.
 * Each test passes in a callable that counts its own calls, then asks for the same thing again and
 * compares the count with the number of measurements that were really needed. This covers ranked
 * lists cut to different limits, the whole-file match and refinements keyed by offset, and shows
 * that a failed or absent result is asked for again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "brevlund/matching/PairMeasurements.hpp"

using namespace brevlund;
using namespace brevlund::MultiMethodMatcher;

namespace {

// A ranked measurement with `available` results: the first `limit` of them.
struct Counted {
    // Offsets are numbered from 0, so a returned list shows directly which results it holds and
    // whether it was cut at the right place.
    int available;
    int calls = 0;
    std::vector<Match> operator()(std::int64_t limit) {
        ++calls;
        std::vector<Match> list;
        for (int k = 0; k < available && k < limit; ++k)
            list.push_back(Match{static_cast<double>(k), 0.5, 0.1, 10});
        return list;
    }
};

std::vector<double> offsetsOf(const std::vector<Match>& list) {
    std::vector<double> out;
    for (const Match& m : list)
        out.push_back(m.offset);
    return out;
}

} // namespace

TEST(PairMeasurements, RankedListsAnswerEveryLimitTheyCover) {
    struct Case {
        const char* name;
        int available;
        std::int64_t firstLimit, firstLargest, secondLimit;
        int calls; // measurements in all
        std::vector<double> second;
    } cases[] = {
        {"measured with the larger limit, cut for a smaller one", 9, 3, 5, 3, 1, {0, 1, 2}},
        {"measured with the larger limit, read with it", 9, 3, 5, 5, 1, {0, 1, 2, 3, 4}},
        {"a higher limit than was measured asks again", 9, 3, 5, 8, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"a list shorter than its limit is the whole list", 2, 3, 5, 8, 1, {0, 1}},
        {"a limit of nothing", 9, 3, 5, 0, 1, {}},
    };
    // The first request asks for 3 but allows for 5, so 5 are measured and 3 returned. A later
    // limit of 8 needs a new call, because a full list of 5 may have left more behind. With only 2
    // available the list came back short of 5, so it is complete and answers 8 as well.
    for (const Case& c : cases) {
        PairMeasurements kept;
        // The callable is passed through std::ref, so calls are counted in this object and not in
        // a copy.
        Counted measure{c.available};
        const auto first = kept.envelopePeaks(10, 20, c.firstLimit, c.firstLargest, std::ref(measure));
        EXPECT_EQ(first.size(), static_cast<std::size_t>(std::min<std::int64_t>(c.available, c.firstLimit)))
            << c.name;
        EXPECT_EQ(offsetsOf(kept.envelopePeaks(10, 20, c.secondLimit, 0, std::ref(measure))), c.second)
            << c.name;
        EXPECT_EQ(measure.calls, c.calls) << c.name;
        // Other windows and the flux are kept apart.
        kept.envelopePeaks(10, 21, 1, 1, std::ref(measure));
        // Neither request may be served from the list kept above, although the flux one has the
        // same window; that makes the two extra calls.
        kept.fluxPeaks(10, 20, 1, 1, std::ref(measure));
        EXPECT_EQ(measure.calls, c.calls + 2) << c.name;
    }
}

TEST(PairMeasurements, WhatFailsIsNotKept) {
    PairMeasurements kept;
    int calls = 0;
    auto failing = [&](std::int64_t) -> std::vector<FingerprintCandidate> {
        ++calls;
        throw std::runtime_error("query failed");
    };
    EXPECT_THROW(kept.fingerprints(5, 8, failing), std::runtime_error);
    EXPECT_FALSE(kept.holdsFingerprints(5));
    auto query = [&](std::int64_t limit) {
        ++calls;
        return std::vector<FingerprintCandidate>(static_cast<std::size_t>(limit));
    };
    // The query is run with the larger limit, 8, and cut to 5. Because all 8 places were filled, a
    // ninth candidate may exist, so a limit of 9 is not covered.
    EXPECT_EQ(kept.fingerprints(5, 8, query).size(), 5u);
    EXPECT_TRUE(kept.holdsFingerprints(8));
    EXPECT_FALSE(kept.holdsFingerprints(9));
    // One call failed and one succeeded; asking what is held does not measure.
    EXPECT_EQ(calls, 2);

    // An absent whole-file match is asked for again; a match is kept.
    int matches = 0;
    // The empty answer uses the first call. The first pass of the loop must then measure again,
    // and the second is served from what was kept, so the count ends at 2.
    EXPECT_FALSE(kept.wholeFile([&] {
        ++matches;
        return std::optional<Match>();
    }));
    const Match match{12.5, 0.9, 0.3, 20};
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(kept.wholeFile([&] {
            ++matches;
            return std::optional<Match>(match);
        }),
                  match);
    }
    EXPECT_EQ(matches, 2);

    // Refinements by the exact offset; a failed one is measured again.
    int refinements = 0;
    auto refine = [&] {
        ++refinements;
        return std::vector<MethodEvidence>{MethodEvidence{SyncMethod::gccPHAT, 1.5, 0.8, 0.8, 0.2, 3, {}}};
    };
    EXPECT_THROW(
        kept.refinement(1.5, [&]() -> std::vector<MethodEvidence> { throw std::runtime_error("read"); }),
        std::runtime_error);
    EXPECT_EQ(kept.refinement(1.5, refine), refine());
    EXPECT_EQ(kept.refinement(1.5, refine).size(), 1u);
    // The next representable double after 1.5 counts as another offset, so no tolerance is used
    // when a kept refinement is looked up.
    kept.refinement(std::nextafter(1.5, 2.0), refine);
    EXPECT_EQ(refinements, 3); // 1.5 once, the call above for comparison, the next double once
}
