#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "brevlund/matching/FingerprintIndex.hpp"
#include "brevlund/matching/PlainFingerprintQuery.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;

namespace {

AudioFeatureSet withLandmarks(std::vector<AudioLandmark> landmarks) {
    AudioFeatureSet set;
    set.duration = 100;
    set.landmarks = std::move(landmarks);
    return set;
}

// A hash with low byte 3 and a high part of its own for every k, so that the
// low-byte neighbours of one never reach another.
std::uint32_t distinctHash(int k) {
    return 3u | (static_cast<std::uint32_t>(10 + k % 200) << 8) |
           (static_cast<std::uint32_t>(20 + k / 200) << 16);
}

// A cluster: `votes` query landmarks 0.125 s apart (one independence bin each)
// whose reference twins lie `offset` later.
struct Cluster {
    double offset;
    int votes;
    double firstTime = 0;
};

struct Pair {
    std::vector<AudioLandmark> query;
    std::vector<AudioLandmark> reference;
};

Pair clusters(const std::vector<Cluster>& list) {
    Pair pair;
    int k = 0;
    for (const Cluster& c : list) {
        for (int v = 0; v < c.votes; ++v, ++k) {
            const double t = c.firstTime + 0.125 * v;
            pair.query.push_back({distinctHash(k), t});
            pair.reference.push_back({distinctHash(k), t + c.offset});
        }
    }
    return pair;
}

std::vector<FingerprintCandidate> run(const Pair& pair, std::int64_t limit = 8) {
    FingerprintIndex index;
    index.add("reference", withLandmarks(pair.reference));
    return index.query(withLandmarks(pair.query), limit);
}

} // namespace

TEST(FingerprintIndexAdd, RegistersFilesAndTheirTimeRange) {
    FingerprintIndex index;
    index.add("empty", withLandmarks({}));
    index.add("a", withLandmarks({{7, 4.0}, {7, 1.5}, {9, 2.0}}));
    index.add("a", withLandmarks({{7, 6.0}}));
    ASSERT_EQ(index.files().size(), 2u);
    EXPECT_EQ(index.files()[0].id, "empty");
    EXPECT_TRUE(std::isinf(index.files()[0].minimum) && index.files()[0].minimum > 0);
    EXPECT_TRUE(std::isinf(index.files()[0].maximum) && index.files()[0].maximum < 0);
    EXPECT_EQ(index.files()[1].minimum, 1.5);
    EXPECT_EQ(index.files()[1].maximum, 6.0);
    ASSERT_EQ(index.entries(7).size(), 3u);
    EXPECT_EQ(index.entries(7)[0].time, 4.0);
    EXPECT_EQ(index.entries(7)[2].time, 6.0);
    EXPECT_EQ(index.entries(7)[2].file, 1);
    EXPECT_TRUE(index.entries(8).empty());
}

TEST(FingerprintIndexAdd, EntriesKeepTheOrderOfAdditionAcrossManyAdds) {
    // Additions of very different sizes, so that stored parts are merged, and
    // hashes of every width, those of 2^24 and more included.
    const std::uint32_t hashes[] = {0x00'0000u,   0x00'00FFu,   0x12'3456u, 0xFF'FFFFu,
                                    0x0100'0000u, 0xFFFF'FFFFu, 0x12'3457u};
    SeededRandom random(9);
    FingerprintIndex index;
    std::vector<std::vector<FingerprintIndex::Entry>> expected(std::size(hashes));
    const std::size_t sizes[] = {5, 300, 2, 2, 40, 1000, 0, 7, 7, 7, 5000, 1};
    for (std::size_t a = 0; a < std::size(sizes); ++a) {
        const std::string id = "file" + std::to_string(a % 5);
        std::vector<AudioLandmark> landmarks;
        for (std::size_t i = 0; i < sizes[a]; ++i) {
            const std::size_t h = random.below(std::size(hashes));
            landmarks.push_back({hashes[h], random.uniform(0, 100)});
        }
        index.add(id, withLandmarks(landmarks));
        const auto file = static_cast<std::int64_t>(a % 5);
        for (const auto& l : landmarks) {
            for (std::size_t h = 0; h < std::size(hashes); ++h) {
                if (hashes[h] == l.hash)
                    expected[h].push_back({file, l.time});
            }
        }
    }
    EXPECT_EQ(index.files().size(), 5u);
    for (std::size_t h = 0; h < std::size(hashes); ++h) {
        const auto entries = index.entries(hashes[h]);
        ASSERT_EQ(entries.size(), expected[h].size()) << h;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].file, expected[h][i].file);
            EXPECT_EQ(entries[i].time, expected[h][i].time);
        }
    }
    EXPECT_TRUE(index.entries(0x12'3458u).empty());
    EXPECT_TRUE(index.entries(0x0100'0001u).empty());
}

TEST(FingerprintIndexAdd, FilesAddedTogetherOnSeveralThreadsKeepTheOrderOfAddition) {
    // Enough entries to be gathered in parts, one hash so frequent that its
    // list crosses whole parts, and hashes of 2^24 and more.
    SeededRandom random(31);
    std::vector<AudioFeatureSet> sets;
    std::vector<std::uint32_t> used;
    for (int f = 0; f < 3; ++f) {
        std::vector<AudioLandmark> landmarks;
        for (int i = 0; i < 120'000; ++i) {
            const double draw = random.unit();
            const std::uint32_t hash = draw < 0.3 ? 0x00'4242u
                                       : draw < 0.32
                                           ? 0x0100'0000u + static_cast<std::uint32_t>(random.below(50))
                                           : static_cast<std::uint32_t>(random.below(1u << 24));
            // Now and then a time that has no bin, left out of the index.
            const double time = i % 5000 == 17 ? (f == 1 ? std::numeric_limits<double>::infinity()
                                                         : std::numeric_limits<double>::quiet_NaN())
                                               : random.uniform(0, 1200);
            landmarks.push_back({hash, time});
            if (i % 97 == 0)
                used.push_back(hash);
        }
        sets.push_back(withLandmarks(landmarks));
    }
    FingerprintIndex oneByOne, together;
    std::vector<std::pair<std::string, const AudioFeatureSet*>> additions;
    for (std::size_t f = 0; f < sets.size(); ++f) {
        oneByOne.add("file" + std::to_string(f), sets[f]);
        additions.emplace_back("file" + std::to_string(f), &sets[f]);
    }
    together.addAll(additions, 5);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (const std::uint32_t hash : used) {
        // The entries of a hash are those of the files in order of addition,
        // each file's in the order of its landmarks.
        std::vector<FingerprintIndex::Entry> expected;
        for (std::size_t f = 0; f < sets.size(); ++f) {
            for (const AudioLandmark& landmark : sets[f].landmarks) {
                if (landmark.hash == hash && std::isfinite(landmark.time))
                    expected.push_back({static_cast<std::int64_t>(f), landmark.time});
            }
        }
        for (const auto* index : {&oneByOne, &together}) {
            const auto entries = index->entries(hash);
            ASSERT_EQ(entries.size(), expected.size()) << hash;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                ASSERT_EQ(entries[i].file, expected[i].file) << hash;
                ASSERT_EQ(entries[i].time, expected[i].time) << hash;
            }
        }
    }
    ASSERT_EQ(together.files().size(), sets.size());
    for (std::size_t f = 0; f < sets.size(); ++f) {
        EXPECT_EQ(together.files()[f].minimum, oneByOne.files()[f].minimum);
        EXPECT_EQ(together.files()[f].maximum, oneByOne.files()[f].maximum);
    }
    EXPECT_EQ(together.entries(0x00'4242u).size(), oneByOne.entries(0x00'4242u).size());
    EXPECT_GT(together.entries(0x00'4242u).size(), 100'000u);
}

TEST(FingerprintIndexQuery, EmptyInputsAndZeroLimit) {
    const Pair pair = clusters({{5.0, 6}});
    FingerprintIndex index;
    index.add("reference", withLandmarks(pair.reference));
    int calls = 0;
    auto counting = [&] { ++calls; };
    EXPECT_TRUE(index.query(withLandmarks(pair.query), 0, counting).empty());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(index.query(withLandmarks({}), 5).empty());
    EXPECT_TRUE(FingerprintIndex().query(withLandmarks(pair.query), 5).empty());
    EXPECT_EQ(index.query(withLandmarks(pair.query), 5).size(), 1u);
}

TEST(FingerprintIndexQuery, LowByteNeighboursWithoutWrapAround) {
    struct Case {
        std::uint32_t queryHash;
        std::uint32_t referenceHash;
        bool found;
    } cases[] = {
        {0x00'0A'00u, 0x00'0A'00u, true},        {0x00'0A'00u, 0x00'0A'01u, true},
        {0x00'0A'00u, 0x00'09'FFu, false}, // b - 1 would wrap into the previous high part
        {0x00'0A'FFu, 0x00'0A'FEu, true},        {0x00'0A'FFu, 0x00'0A'FFu, true},
        {0x00'0A'FFu, 0x00'0B'00u, false}, // b + 1 would wrap into the next high part
        {0x00'0A'40u, 0x00'0A'3Fu, true},        {0x00'0A'40u, 0x00'0A'41u, true},
        {0x00'0A'40u, 0x00'0A'42u, false},       {0x01'00'00'00u, 0x01'00'00'01u, true}, // beyond 24 bits
        {0x01'00'00'00u, 0x00'FF'FF'FFu, false}, {0xFF'FF'FF'FFu, 0xFF'FF'FF'FEu, true},
    };
    for (const auto& c : cases) {
        std::vector<AudioLandmark> query, reference;
        for (int v = 0; v < 4; ++v) {
            query.push_back({c.queryHash, 0.5 * v});
            reference.push_back({c.referenceHash, 0.5 * v + 5.0});
        }
        FingerprintIndex index;
        index.add("reference", withLandmarks(reference));
        const auto found = index.query(withLandmarks(query), 5);
        EXPECT_EQ(!found.empty(), c.found) << std::hex << c.queryHash << " vs " << c.referenceHash;
    }
}

TEST(FingerprintIndexQuery, HashListsLongerThan2048AreSkipped) {
    for (const std::size_t length : {std::size_t{2048}, std::size_t{2049}}) {
        const std::uint32_t hash = 0x00'20'03u;
        std::vector<AudioLandmark> query, reference;
        for (int v = 0; v < 3; ++v) {
            query.push_back({hash, 0.5 * v});
            reference.push_back({hash, 0.5 * v + 5.0});
        }
        // Fillers far apart, so that each of their offsets gathers a single vote.
        while (reference.size() < length)
            reference.push_back({hash, 100.0 + 10.0 * double(reference.size())});
        FingerprintIndex index;
        index.add("reference", withLandmarks(reference));
        ASSERT_EQ(index.entries(hash).size(), length);
        const auto found = index.query(withLandmarks(query), 5);
        if (length == 2048) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_NEAR(found[0].offset, 5.0, 1e-9);
            EXPECT_EQ(found[0].votes, 3);
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
}

TEST(FingerprintIndexQuery, OffsetsOnAHalfBinRoundAwayFromZero) {
    // Cluster A: ten hits whose offset divided by 0.096 is exactly 50.5 or
    // -50.5, so key 51 or -51 (the product with the reciprocal of 0.096 lies
    // just on the zero side of the half). Cluster B: six hits at key 49 or
    // -49. Their neighbourhoods then meet only in key 50 or -50, which has no
    // direct hit: A alone is a candidate (B lies within 0.25 s of it). Had A's
    // key been rounded towards zero, A and B would sit in neighbouring keys
    // and merge into one candidate of 16 votes.
    for (const double sign : {-1.0, 1.0}) {
        const double offsetA = sign * 50.5 * 0.096;
        ASSERT_EQ(offsetA / 0.096, sign * 50.5);
        const double offsetB = sign * 49 * 0.096;
        // Query times that keep every reference time within [4, 8), where the
        // sums are exact.
        const double first = sign < 0 ? 10 : 0.5;
        Pair pair;
        for (int i = 0; i < 16; ++i) {
            const double t = first + 0.125 * i + (i < 10 ? 0 : 0.25);
            const double reference = t + (i < 10 ? offsetA : offsetB);
            ASSERT_EQ(reference - t, i < 10 ? offsetA : offsetB);
            pair.query.push_back({distinctHash(i), t});
            pair.reference.push_back({distinctHash(i), reference});
        }
        const auto found = run(pair);
        ASSERT_EQ(found.size(), 1u) << sign;
        EXPECT_EQ(found[0].votes, 10) << sign;
        EXPECT_EQ(found[0].offset, offsetA) << sign;
    }
}

TEST(FingerprintIndexQuery, VotesCountDistinctIndependenceBins) {
    struct Case {
        std::vector<double> queryTimes;
        std::int64_t votes; // 0: no candidate
    } cases[] = {
        {{0.0, 0.5, 1.0}, 3},
        {{0.0, 0.01, 0.5, 1.0}, 3}, // 0.0 and 0.01 share bin 0
        {{0.0, 0.01, 0.5}, 0},      // two bins only
        {{0.0, 0.5}, 0},
        {{0.0, 0.031, 0.033, 0.5}, 3}, // round(0.031 / 0.064) = 0, round(0.033 / 0.064) = 1
    };
    for (const auto& c : cases) {
        std::vector<AudioLandmark> query, reference;
        // One hash throughout: every query landmark hits every reference copy,
        // and each hits its own copy at offset 10.
        for (double t : c.queryTimes) {
            query.push_back({0x00'30'03u, t});
            reference.push_back({0x00'30'03u, t + 10.0});
        }
        FingerprintIndex index;
        index.add("reference", withLandmarks(reference));
        const auto found = index.query(withLandmarks(query), 8);
        std::int64_t best = 0;
        for (const auto& f : found) {
            if (std::fabs(f.offset - 10.0) < 0.01)
                best = f.votes;
        }
        EXPECT_EQ(best, c.votes) << c.queryTimes.size() << " times";
    }
}

TEST(FingerprintIndexQuery, ScoreFromSpanAndTheVotesAboveTheRival) {
    // A cluster at 5 s with `votes`, and a rival cluster at 9 s with `rival`
    // votes at query times of its own. Effective votes = max(votes - rival, 0)² / votes.
    struct Case {
        int votes;
        int rival; // 0: no rival cluster
        double expectedSpan;
        double expectedScore;
    } cases[] = {
        {18, 0, 2.125, 0.96}, // 18 votes over more than 2 s: the maximum
        {30, 0, 3.625, 0.96},
        {9, 0, 1.0, 0.25}, // 0.5 * 0.5
        {3, 0, 0.25, 0.125 * (3 / 18.0)},
        {30, 10, 3.625, (20.0 * 20.0 / 30.0) / 18.0},       // 13.3 effective votes
        {24, 6, 2.875, 0.75},                               // 13.5 effective votes
        {10, 3, 1.125, 0.5625 * (7.0 * 7.0 / 10.0) / 18.0}, // span below 2 s as well
        {60, 12, 7.375, 0.96},                              // 38.4 effective votes: saturated
        {20, 20, 2.375, 0.0},                               // rival as strong: all chance
        {12, 20, 1.375, 0.0},                               // rival stronger
    };
    for (const auto& c : cases) {
        std::vector<Cluster> list = {{5.0, c.votes}};
        if (c.rival > 0)
            list.push_back({9.0, c.rival, 50.0});
        const auto found = run(clusters(list));
        const auto it = std::find_if(found.begin(), found.end(), [](const FingerprintCandidate& f) {
            return std::fabs(f.offset - 5.0) < 1e-9;
        });
        ASSERT_NE(it, found.end()) << c.votes << " over " << c.rival;
        EXPECT_EQ(it->votes, c.votes);
        EXPECT_NEAR(it->span, c.expectedSpan, 1e-12);
        EXPECT_NEAR(it->score, c.expectedScore, 1e-12) << c.votes << " over " << c.rival;
        EXPECT_EQ(it->id, "reference");
        // The margin still counts raw votes.
        EXPECT_DOUBLE_EQ(it->margin, static_cast<double>(c.votes - c.rival) / c.votes);
        for (const SyncSupportPoint& p : it->support)
            EXPECT_EQ(p.score, it->score);
    }
}

TEST(FingerprintIndexQuery, CandidatesFollowTheScoreNotTheRawVotes) {
    // File "a": 30 votes against a rival of 28 (chance-like); file "b": 15
    // votes with no rival. "b" goes first although "a" has more votes.
    const Pair all = clusters({{5.0, 30}, {9.0, 28, 50.0}, {3.0, 15, 100.0}});
    const std::vector<AudioLandmark> a(all.reference.begin(), all.reference.begin() + 58);
    const std::vector<AudioLandmark> b(all.reference.begin() + 58, all.reference.end());
    FingerprintIndex index;
    index.add("a", withLandmarks(a));
    index.add("b", withLandmarks(b));
    const auto& query = all.query;
    const auto found = index.query(withLandmarks(query), 3);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].id, "b");
    EXPECT_EQ(found[1].id, "a");
    EXPECT_EQ(found[1].votes, 30);
    EXPECT_GT(found[0].score, found[1].score);
}

TEST(FingerprintIndexQuery, SeparationAndRival) {
    struct Case {
        std::vector<Cluster> clusters;
        std::vector<double> offsets; // expected, in order
        double firstMargin;
    } cases[] = {
        {{{5.0, 10}, {5.2, 6, 10}}, {5.0}, 1.0},        // 0.2 s apart: one candidate
        {{{5.0, 10}, {5.3, 6, 10}}, {5.0, 5.3}, 1.0},   // 0.3 s apart: both
        {{{5.0, 10}, {7.0, 4, 10}}, {5.0, 7.0}, 0.6},   // rival 4 votes more than 0.5 s away
        {{{5.0, 10}, {5.45, 4, 10}}, {5.0, 5.45}, 1.0}, // within 0.5 s: no rival
    };
    for (const auto& c : cases) {
        const auto found = run(clusters(c.clusters));
        ASSERT_EQ(found.size(), c.offsets.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR(found[i].offset, c.offsets[i], 1e-9);
        EXPECT_DOUBLE_EQ(found[0].margin, c.firstMargin);
    }
    // The weaker candidate of the third case has the stronger one as its rival.
    const auto found = run(clusters({{5.0, 10}, {7.0, 4, 10}}));
    EXPECT_DOUBLE_EQ(found[1].margin, (4.0 - 10.0) / 4.0);
}

TEST(FingerprintIndexQuery, AtMostSixCandidatesPerFile) {
    std::vector<Cluster> seven;
    for (int i = 0; i < 7; ++i)
        seven.push_back({5.0 + 5.0 * i, 12 - i, 10.0 * i});
    const auto found = run(clusters(seven), 10);
    ASSERT_EQ(found.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(found[i].offset, 5.0 + 5.0 * i, 1e-9);
        EXPECT_EQ(found[i].votes, 12 - i);
    }
    EXPECT_EQ(run(clusters(seven), 2).size(), 2u);
}

TEST(FingerprintIndexQuery, StableOrderByScoreVotesIdOffset) {
    // Two files with the same clusters; within a file two clusters of equal
    // score and votes at 20 s and 10 s.
    const Pair pair = clusters({{20.0, 12, 0.0}, {10.0, 12, 40.0}});
    FingerprintIndex index;
    index.add("b", withLandmarks(pair.reference));
    index.add("a", withLandmarks(pair.reference));
    index.add("\xC3\xA9", withLandmarks(pair.reference)); // U+00E9 sorts after every ASCII id
    const auto found = index.query(withLandmarks(pair.query), 10);
    ASSERT_EQ(found.size(), 6u);
    const std::vector<std::pair<std::string, double>> expected = {
        {"a", 10.0}, {"a", 20.0}, {"b", 10.0}, {"b", 20.0}, {"\xC3\xA9", 10.0}, {"\xC3\xA9", 20.0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].id, expected[i].first);
        EXPECT_NEAR(found[i].offset, expected[i].second, 1e-9);
    }
    // A stronger candidate goes first whatever its id.
    const Pair stronger = clusters({{3.0, 14}});
    FingerprintIndex two;
    two.add("a", withLandmarks(pair.reference));
    two.add("z", withLandmarks(stronger.reference));
    auto query = pair.query;
    query.insert(query.end(), stronger.query.begin(), stronger.query.end());
    const auto mixed = two.query(withLandmarks(query), 1);
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].id, "z");
}

TEST(FingerprintIndexQuery, SupportPointsEveryStepOfTheSupportingBins) {
    struct Case {
        int votes;
        std::size_t points;
        int step;
    } cases[] = {{3, 3, 1}, {15, 15, 1}, {16, 8, 2}, {20, 10, 2}, {24, 8, 3}};
    for (const auto& c : cases) {
        const auto found = run(clusters({{5.0, c.votes, 1.0}}));
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(found[0].support.size(), c.points) << c.votes;
        for (std::size_t i = 0; i < c.points; ++i) {
            const double time = 1.0 + 0.125 * c.step * double(i);
            const double bin = std::round(time / 0.064);
            EXPECT_DOUBLE_EQ(found[0].support[i].cameraTime, bin * 0.064);
            EXPECT_DOUBLE_EQ(found[0].support[i].referenceTime, found[0].offset + bin * 0.064);
            EXPECT_EQ(found[0].support[i].score, found[0].score);
        }
    }
}

TEST(FingerprintIndexQuery, DenseAndSparseHistogramsAgree) {
    // Several files with random landmarks and planted clusters; the dense
    // budget is cut at different seams so that files change mode.
    SeededRandom random(42);
    auto randomHash = [&] {
        return static_cast<std::uint32_t>(3 + random.below(48)) |
               static_cast<std::uint32_t>(4 + random.below(24)) << 8 |
               static_cast<std::uint32_t>(4 + random.below(24)) << 16;
    };
    std::vector<AudioLandmark> query;
    for (int i = 0; i < 3000; ++i)
        query.push_back({randomHash(), random.uniform(0, 60)});
    FingerprintIndex index;
    for (int f = 0; f < 4; ++f) {
        std::vector<AudioLandmark> reference;
        for (int i = 0; i < 4000; ++i)
            reference.push_back({randomHash(), random.uniform(0, 300)});
        for (int i = 0; i < 3000; i += 3 + f)
            reference.push_back({query[i].hash, query[i].time + 20.0 * (f + 1)});
        index.add("file" + std::to_string(f), withLandmarks(reference));
    }
    const auto dense = index.query(withLandmarks(query), 30);
    ASSERT_GE(dense.size(), 4u);
    EXPECT_NEAR(dense[0].offset, 20.0, 0.05);
    // Each file's dense range is about (360 + 60) / 0.096 = 4380 cells.
    for (std::int64_t budget : {0, 1, 4400, 8800, 13200, 17600}) {
        const auto other = index.query(withLandmarks(query), 30, {}, budget);
        EXPECT_EQ(other, dense) << "budget " << budget;
    }
    // Same-run determinism.
    EXPECT_EQ(index.query(withLandmarks(query), 30), dense);
}

TEST(FingerprintIndexQuery, CancellationCallbackPointsAndErrors) {
    // 300 points: calls at the start, before points 0, 128 and 256 of both
    // passes, and before each ranked key (two here).
    Pair pair = clusters({{5.0, 10}, {5.3, 6, 10}});
    while (pair.query.size() < 300)
        pair.query.push_back({0x00'FF'03u, 50.0 + 0.01 * double(pair.query.size())});
    FingerprintIndex index;
    index.add("reference", withLandmarks(pair.reference));
    int calls = 0;
    const auto found = index.query(withLandmarks(pair.query), 5, [&] { ++calls; });
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(calls, 1 + 2 * 3 + 2);

    struct Stop {};
    for (int failAt = 1; failAt <= calls; ++failAt) {
        int n = 0;
        EXPECT_THROW(index.query(withLandmarks(pair.query), 5,
                                 [&] {
                                     if (++n == failAt)
                                         throw Stop{};
                                 }),
                     Stop)
            << failAt;
    }
}

TEST(FingerprintCandidateJson, RoundTripsAndRequiresEveryKey) {
    const FingerprintCandidate c{"reference", 5.25, 0.5, 9, 1.0, 0.75, {{0.064, 5.314, 0.5}}};
    EXPECT_EQ(FingerprintCandidate::fromJson(json::parse(json::dump(c.toJson()))), c);
    for (const char* key : {"id", "offset", "score", "votes", "span", "margin", "support"}) {
        Json j = c.toJson();
        j.erase(key);
        EXPECT_THROW(FingerprintCandidate::fromJson(j), JsonFormatError) << key;
    }
}

TEST(FingerprintIndexQuery, SameCandidatesAsThePlainAlgorithmOnRandomLandmarks) {
    // Whole queries and queries over parts of the files. Random files with planted offsets, hashes at the
    // low-byte edges, times on a grid of half offset bins (so that offsets fall on rounding halves), a few
    // negative and non-finite times, ids added twice, lists of exactly 2048 and of 2049 entries spread over
    // several files, and dense budgets that put some or all files in sparse mode.
    SeededRandom random(2206);
    const std::uint32_t lowBytes[] = {0, 1, 3, 4, 4, 5, 6, 9, 254, 255};
    auto randomHash = [&](std::uint32_t highs) {
        return lowBytes[random.below(std::size(lowBytes))] |
               static_cast<std::uint32_t>(1 + random.below(highs)) << 8;
    };
    auto randomTime = [&](double length) {
        return random.unit() < 0.5 ? 0.048 * double(random.below(std::uint64_t(length / 0.048)))
                                   : random.uniform(0, length);
    };
    const std::uint32_t crowded = 0xFF'FF'05u, overfull = 0xFF'FE'05u; // no random hash is near
    for (int round = 0; round < 12; ++round) {
        const std::uint32_t highs = 40 + 200 * std::uint32_t(round % 3);
        const double queryLength = random.uniform(5, 60);
        std::vector<AudioLandmark> query;
        const auto queryCount = std::size_t(200 + random.below(1500));
        for (std::size_t i = 0; i < queryCount; ++i) {
            const double t = randomTime(queryLength);
            query.push_back({randomHash(highs), t});
            if (random.unit() < 0.2) // a second landmark in the same independence bin
                query.push_back({randomHash(highs), t + 0.01});
        }
        for (int i = 0; i < 4; ++i) {
            query.push_back({crowded, 1.0 + i});
            query.push_back({overfull, 1.5 + i});
        }
        if (round % 4 == 1) {
            query.push_back({randomHash(highs), std::numeric_limits<double>::quiet_NaN()});
            query.push_back({randomHash(highs), -3.5});
        }

        FingerprintIndex fast;
        plainfingerprint::Index plain;
        // Every other round adds all files to the fast index in one call.
        std::vector<AudioFeatureSet> sets;
        std::vector<std::pair<std::string, const AudioFeatureSet*>> together;
        const std::size_t files = 1 + random.below(5);
        sets.reserve(files + 1);
        for (std::size_t f = 0; f < files + 1; ++f) {
            const std::string id = "file" + std::to_string(f == files ? 0 : f); // the last adds file0 again
            const double length = random.uniform(10, 200);
            std::vector<AudioLandmark> landmarks;
            const auto count = std::size_t(random.below(3000));
            for (std::size_t i = 0; i < count; ++i)
                landmarks.push_back({randomHash(highs), randomTime(length)});
            for (int planted = 0; planted < 3; ++planted) {
                const double offset = 0.048 * double(random.below(2000)) - 20.0;
                const double share = random.uniform(0.05, 0.5);
                for (const AudioLandmark& q : query) {
                    if (random.unit() < share && std::isfinite(q.time) && q.hash != crowded &&
                        q.hash != overfull)
                        landmarks.push_back({q.hash, q.time + offset + (random.unit() < 0.3 ? 0.03 : 0.0)});
                }
            }
            // 2048 entries of `crowded` and 2049 of `overfull` over all files.
            for (std::size_t i = 0; i < 2048 / (files + 1) + (f == 0 ? 2048 % (files + 1) : 0); ++i) {
                landmarks.push_back({crowded, randomTime(length)});
                landmarks.push_back({overfull, randomTime(length)});
            }
            if (f == 0)
                landmarks.push_back({overfull, 0.5});
            if (round % 4 == 2)
                landmarks.push_back({randomHash(highs), std::numeric_limits<double>::infinity()});
            for (std::size_t i = landmarks.size(); i > 1; --i)
                std::swap(landmarks[i - 1], landmarks[random.below(i)]);
            sets.push_back(withLandmarks(landmarks));
            if (round % 2 == 0)
                fast.add(id, sets.back());
            else
                together.emplace_back(id, &sets.back());
            plain.add(id, sets.back());
        }
        fast.addAll(together, 1 + round % 3);
        ASSERT_EQ(fast.entries(crowded).size(), 2048u);
        ASSERT_EQ(fast.entries(overfull).size(), 2049u);

        const std::int64_t limit = std::int64_t(1 + random.below(40));
        int plainCalls = 0;
        const auto expected = plain.query(withLandmarks(query), limit, plainCalls);
        ASSERT_FALSE(expected.empty()) << "round " << round;
        for (std::int64_t budget :
             {FingerprintIndex::defaultDenseBudget, std::int64_t(0), std::int64_t(random.below(20000))}) {
            int calls = 0;
            const auto found = fast.query(
                withLandmarks(query), limit, [&] { ++calls; }, budget);
            EXPECT_EQ(found, expected) << "round " << round << ", budget " << budget;
            EXPECT_EQ(calls, plainCalls) << "round " << round << ", budget " << budget;
        }
        // The files in two random parts, queried apart and merged.
        std::vector<std::size_t> parts[2];
        for (std::size_t f = 0; f < fast.files().size(); ++f)
            parts[random.below(2)].push_back(f);
        auto merged = fast.queryFiles(withLandmarks(query), limit, parts[0]);
        const auto other = fast.queryFiles(withLandmarks(query), limit, parts[1]);
        merged.insert(merged.end(), other.begin(), other.end());
        EXPECT_EQ(FingerprintIndex::best(merged, limit), expected) << "round " << round;
    }
}
