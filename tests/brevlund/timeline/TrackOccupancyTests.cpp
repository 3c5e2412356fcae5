#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "brevlund/timeline/TrackOccupancy.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;

TEST(TrackOccupancy, CollisionRuleTable) {
    struct Case {
        TrackSpan a, b;
        bool expected;
    } cases[] = {
        {{0, 100, 0, 100}, {100, 200, 99, 199}, true},    // touching clips made to overlap by one frame
        {{0, 100, 0, 100}, {100, 200, 100, 200}, false},  // touching stays touching
        {{0, 100, 0, 100}, {150, 250, 101, 201}, false},  // a gap stays a gap
        {{0, 100, 0, 100}, {95, 195, 95, 195}, false},    // an overlap of the source stays
        {{0, 100, 0, 100}, {95, 195, 94, 194}, true},     // and may not grow
        {{0, 100, 0, 100}, {95, 195, 97, 197}, false},    // but may shrink
        {{0, 100, 50, 150}, {200, 300, 100, 200}, true},  // both moved into each other
        {{0, 1000, 0, 1000}, {10, 20, 10, 20}, false},    // one inside the other, as read
        {{0, 1000, 0, 1000}, {2000, 2010, 10, 20}, true}, // moved inside another
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collide(c.a, c.b), c.expected) << c.b.start << " " << c.b.newStart;
        EXPECT_EQ(collide(c.b, c.a), c.expected) << c.b.start << " " << c.b.newStart;
    }
}

TEST(TrackOccupancy, FindsTheEarliestPlacedCollisionLikeAScanOfEveryPlacedClip) {
    // Tracks of short clips with a few long ones among them, clips that
    // overlap as read, and moves of every size, so that many queries meet
    // several colliding clips and the earliest placed must win.
    int several = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        SeededRandom random(seed);
        std::vector<TrackSpan> spans;
        std::int64_t cursor = 0;
        for (int n = 0; n < 300; ++n) {
            TrackSpan span;
            span.start = cursor - static_cast<std::int64_t>(random.below(10));
            const std::int64_t length =
                random.below(30) == 0 ? 2000 : 5 + static_cast<std::int64_t>(random.below(60));
            span.end = span.start + length;
            const std::int64_t move =
                random.below(3) == 0 ? 0 : static_cast<std::int64_t>(random.below(201)) - 100;
            span.newStart = span.start + move;
            span.newEnd = span.end + move;
            spans.push_back(span);
            cursor += 5 + static_cast<std::int64_t>(random.below(40));
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> positions;
        for (const TrackSpan& span : spans)
            positions.emplace_back(span.newStart, span.newEnd);
        TrackOccupancy occupancy(positions);
        std::vector<std::size_t> placed;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            std::optional<std::size_t> expected;
            int colliding = 0;
            for (std::size_t other : placed) {
                if (collide(spans[i], spans[other])) {
                    expected = expected.value_or(other);
                    ++colliding;
                }
            }
            several += colliding >= 2 ? 1 : 0;
            ASSERT_EQ(occupancy.firstCollision(spans[i]), expected) << seed << " " << i;
            // The export leaves a colliding clip out; some are placed all the
            // same here, so that placed clips overlap each other too.
            if (!expected || random.below(4) == 0) {
                occupancy.place(i, spans[i]);
                placed.push_back(i);
            }
        }
        EXPECT_GT(placed.size(), 150u);
    }
    EXPECT_GT(several, 500);
}
