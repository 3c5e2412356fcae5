/*
 * Checks how close competitors among the matches of one source are ordered and marked ambiguous.
 * Matches are built with a confidence and a numbered reference, resolved, and traced back to their
 * input through that number. A table covers order, gap and confidence floor; the single tests
 * cover repeated resolution, existing marks, other statuses and the order of equal confidences.
 * Resolution returns a new list, which lets each result be held against its untouched original.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "brevlund/engine/SyncRunReport.hpp"

using namespace brevlund;

namespace {

// Reference i of a case is /refs/r<i>.wav; the references' URL order is their index order.
SourceSyncMatch match(std::size_t index, double confidence, SyncStatus status = SyncStatus::synchronized) {
    SourceSyncMatch m;
    m.reference = "/refs/r" + std::to_string(index) + ".wav";
    m.decision.status = status;
    m.decision.confidence = confidence;
    // Each reference gets its own offset, so a decision that ended up with the wrong reference
    // would be noticed.
    m.decision.model = ClockModel(10.0 + static_cast<double>(index), 1, 0, 0, 0);
    // One reason is present from the start, which shows that marking appends to the list and does
    // not replace it.
    m.decision.reasons = {"measured"};
    return m;
}

// Drops the leading r and the last four characters: "r12.wav" has 7, so 7 - 5 = 2 characters from
// position 1 give "12". Works only for names made by match().
std::size_t indexOf(const SourceSyncMatch& m) {
    const std::string name = m.reference.filename().string(); // r<i>.wav
    return std::stoul(name.substr(1, name.size() - 5));
}

struct AmbiguityCase {
    const char* name;
    std::vector<double> confidences; // input order; entry i names reference i
    double gap;
    std::vector<std::size_t> order; // expected indices after resolution
    std::vector<bool> marked;       // per position of `order`
};

class AmbiguityTable : public ::testing::TestWithParam<AmbiguityCase> {};

TEST_P(AmbiguityTable, OrdersAndMarksCloseCompetitors) {
    const AmbiguityCase& c = GetParam();
    std::vector<SourceSyncMatch> input;
    for (std::size_t i = 0; i < c.confidences.size(); ++i)
        input.push_back(match(i, c.confidences[i]));

    const auto result = SourceSyncMatch::resolvingAmbiguity(input, c.gap);
    // Has to stop the test on a mismatch, because the loop indexes `order` and `marked` by the
    // result's positions.
    ASSERT_EQ(result.size(), c.order.size());
    for (std::size_t k = 0; k < result.size(); ++k) {
        SCOPED_TRACE(k);
        const SourceSyncMatch& original = input[indexOf(result[k])];
        EXPECT_EQ(indexOf(result[k]), c.order[k]);
        if (c.marked[k]) {
            EXPECT_EQ(result[k].decision.status, SyncStatus::ambiguous);
            EXPECT_EQ(result[k].decision.reasons,
                      (std::vector<std::string>{"measured", std::string(SourceSyncMatch::ambiguityReason)}));
        } else {
            EXPECT_EQ(result[k].decision.status, original.decision.status);
            EXPECT_EQ(result[k].decision.reasons, original.decision.reasons);
        }
        // Only status and reasons ever change.
        const SyncDecision& d = result[k].decision;
        EXPECT_EQ(d.model, original.decision.model);
        EXPECT_EQ(d.ambiguity, original.decision.ambiguity);
        EXPECT_EQ(d.recovered, original.decision.recovered);
        // Compared as bits because a NaN does not equal itself, and one case carries a NaN
        // confidence.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(d.confidence),
                  std::bit_cast<std::uint64_t>(original.decision.confidence));
    }
}

// A runner-up is marked, together with the best, when it has at least 0.6 and lies less than the
// gap behind. In binary 0.9 - 0.8 falls just under 0.1 and 0.8 - 0.7 just over, which is why the
// first pair is marked and the second is not. A gap of 0 marks nothing, even at equal confidence.
// With 0.9, 0.85 and 0.7 the last is more than 0.1 behind both others and stays unmarked. The case
// names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmbiguityTable,
    ::testing::Values(
        AmbiguityCase{"Empty", {}, 0.1, {}, {}}, AmbiguityCase{"Single", {0.95}, 0.1, {0}, {false}},
        AmbiguityCase{"CloseHighPair", {0.9, 0.95}, 0.1, {1, 0}, {true, true}},
        AmbiguityCase{"DifferenceJustBelowGap", {0.8, 0.9}, 0.1, {1, 0}, {true, true}},
        AmbiguityCase{"DifferenceJustAboveGap", {0.8, 0.7}, 0.1, {0, 1}, {false, false}},
        AmbiguityCase{"RunnerUpBelowFloor", {0.62, 0.59}, 0.1, {0, 1}, {false, false}},
        AmbiguityCase{"SortedBestThenBelowFloor", {0.55, 0.6}, 0.1, {1, 0}, {false, false}},
        AmbiguityCase{"RunnerUpAtFloor", {0.61, 0.6}, 0.1, {0, 1}, {true, true}},
        AmbiguityCase{"EqualConfidenceByURL", {0.7, 0.7}, 0.1, {0, 1}, {true, true}},
        AmbiguityCase{"EqualConfidenceReversedInput", {0.5, 0.7, 0.7}, 0.1, {1, 2, 0}, {true, true, false}},
        AmbiguityCase{"ZeroGap", {0.9, 0.9}, 0.0, {0, 1}, {false, false}},
        AmbiguityCase{"NegativeGap", {0.9, 0.9}, -1.0, {0, 1}, {false, false}},
        AmbiguityCase{"OnlyDirectFollowers", {0.7, 0.85, 0.9}, 0.1, {2, 1, 0}, {true, true, false}},
        AmbiguityCase{"NaNSortsLast",
                      {std::numeric_limits<double>::quiet_NaN(), 0.9, 0.85},
                      0.1,
                      {1, 2, 0},
                      {true, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AmbiguityResolution, IsIdempotentAndNeverAddsTheReasonTwice) {
    std::vector<SourceSyncMatch> input = {match(0, 0.9), match(1, 0.95), match(2, 0.3)};
    const auto once = SourceSyncMatch::resolvingAmbiguity(input, 0.1);
    // The second pass gets input that is sorted and marked already. Whole matches are compared, so
    // a repeated reason would show.
    const auto twice = SourceSyncMatch::resolvingAmbiguity(once, 0.1);
    EXPECT_EQ(once, twice);
}

TEST(AmbiguityResolution, NeverClearsAnEarlierMark) {
    std::vector<SourceSyncMatch> input = {match(0, 0.95), match(1, 0.9)};
    auto marked = SourceSyncMatch::resolvingAmbiguity(input, 0.1);
    // Resolution put the 0.95 match first, so this removes the 0.9 one. A single match gives no
    // cause for a mark, so the one found below can only be the earlier one.
    marked.pop_back(); // the competitor is gone
    const auto again = SourceSyncMatch::resolvingAmbiguity(marked, 0.1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].decision.status, SyncStatus::ambiguous);
    EXPECT_EQ(again[0].decision.reasons.size(), 2u);
}

TEST(AmbiguityResolution, MarksCompetitorsWhateverTheirStatus) {
    // The confidences lie within 0.07 of each other and above the floor, so only the status could
    // keep an entry from being marked.
    std::vector<SourceSyncMatch> input = {match(0, 0.95, SyncStatus::synchronized),
                                          match(1, 0.9, SyncStatus::unmatched),
                                          match(2, 0.88, SyncStatus::probable)};
    const auto result = SourceSyncMatch::resolvingAmbiguity(input, 0.1);
    for (const auto& entry : result)
        EXPECT_EQ(entry.decision.status, SyncStatus::ambiguous);
    EXPECT_EQ(result[0].decision.model.offset, 10.0);
    EXPECT_EQ(result[0].decision.confidence, 0.95);
}

TEST(AmbiguityResolution, OrdersEqualConfidenceByURLTextNotByPath) {
    // "a b" sorts before "a!b" by path text but after it as URL text ("a!b" < "a%20b").
    SourceSyncMatch space = match(0, 0.5);
    space.reference = "/refs/a b.wav";
    SourceSyncMatch bang = match(1, 0.5);
    bang.reference = "/refs/a!b.wav";
    // Passed in path order, so returning the input unchanged would fail. In the URL the space
    // becomes %20, and "!" sorts before "%".
    const auto result = SourceSyncMatch::resolvingAmbiguity({space, bang}, 0.1);
    EXPECT_EQ(result[0].reference, bang.reference);
}

} // namespace
