// The pure rules of a run: file lists, progress fractions, and the recovery
// verdict and merge.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/engine/SyncRunRules.hpp"

using namespace brevlund;
using namespace brevlund::SyncRunRules;
namespace fs = std::filesystem;

namespace {

// Each ordered comparison with NaN is false, so a rule written as "at least" or "greater than"
// does not fire on it. Three verdict cases below rest on that.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Only status, confidence and offset vary. Everything else is fixed, so two calls with the same
// ordinary numbers build equal decisions, which the merge tests use to compare whole values.
SyncDecision decision(SyncStatus status, double confidence, double offset) {
    SyncDecision d;
    d.status = status;
    d.confidence = confidence;
    d.model = ClockModel(offset, 1, 0.001, 20, 12);
    d.ambiguity = 0.3;
    d.methods = {"fingerprint", "waveform"};
    // One reason is present from the start, so a test can tell an appended reason from a replaced
    // list.
    d.reasons = {"Audio methods agree"};
    MethodEvidence e;
    e.method = SyncMethod::fingerprint;
    e.offset = offset;
    d.evidence = {e};
    return d;
}

GraphPrediction prediction(double offset, double confidence, std::size_t pathEntries) {
    GraphPrediction p;
    // Each argument after the offset differs from the one in decision(), so a model taken over
    // from the prediction is recognizable even where the offsets are equal.
    p.model = ClockModel(offset, 1.00002, 0.002, 15, 30);
    p.confidence = confidence;
    // The path lists nodes, not links: 3 entries stand for 2 relationships, and 2 entries for a
    // single direct edge.
    for (std::size_t i = 0; i < pathEntries; ++i)
        p.path.push_back("file:///node" + std::to_string(i));
    return p;
}

TEST(SyncRunFileLists, StandardisedWithoutDuplicatesInPathTextOrder) {
    const std::vector<fs::path> list =
        fileList({"/m/b.wav", "/m/./a.wav", "/m/x/../a.wav", "/m/B.wav", "/m/b.wav", "/m//c d.wav"});
    // Six inputs leave four files: both dotted spellings become /m/a.wav, and the repeated b.wav
    // and the double slash collapse. Capital B sorts before a because the text is compared by
    // character code, not alphabetically.
    EXPECT_EQ(list, (std::vector<fs::path>{"/m/B.wav", "/m/a.wav", "/m/b.wav", "/m/c d.wav"}));
    // The result is sorted across both lists rather than joined end to end, and b.wav, present in
    // both, appears once.
    EXPECT_EQ(unionList({{"/m/b.wav", "/m/d.wav"}, {"/m/a.wav", "/m/b.wav"}}),
              (std::vector<fs::path>{"/m/a.wav", "/m/b.wav", "/m/d.wav"}));
    EXPECT_TRUE(fileList({}).empty());
}

TEST(SyncRunProgress, DirectFractionsRunFromThePreparationToTheRecoveryWindow) {
    EXPECT_EQ(directFraction(0, 6), 0.35);
    // Compared exactly, so the multiplication has to come before the division as in the rule;
    // another order may differ in the last bit. The value is 0.35 + 0.8 / 6, about 0.483.
    EXPECT_EQ(directFraction(2, 6), 0.35 + (2 * 0.4) / 6);
    EXPECT_DOUBLE_EQ(directFraction(6, 6), 0.75);
    // Without jobs the fraction stays at the start of the range instead of dividing zero by zero.
    EXPECT_EQ(directFraction(0, 0), 0.35);
}

TEST(SyncRunProgress, EachRecoveryTargetOwnsItsShareOfTheWindow) {
    // The targets share the range from 0.8 to 0.99 evenly. With three of them each gets 0.19 / 3,
    // about 0.063.
    EXPECT_EQ(targetStart(0, 3), 0.8);
    EXPECT_DOUBLE_EQ(targetStart(1, 3), 0.8 + 0.19 / 3);
    EXPECT_DOUBLE_EQ(targetStart(2, 3), 0.8 + 0.38 / 3);
    const double s = targetStart(1, 3), w = targetWidth(3);
    EXPECT_DOUBLE_EQ(w, 0.19 / 3);
    // Bridges fill the first 0.45 of the window, recovery checks the rest.
    EXPECT_DOUBLE_EQ(bridgeFraction(s, w, 4, 4), s + w * 0.45);
    EXPECT_DOUBLE_EQ(bridgeFraction(s, w, 1, 4), s + w * 0.45 / 4);
    // Anchoring is reported at the point where the bridges end, so it does not move the bar.
    EXPECT_EQ(auxiliaryFraction(s, w), s + w * 0.45);
    EXPECT_DOUBLE_EQ(recoveryFraction(s, w, 2, 2), s + w);
    // One of two checks done is half of the remaining 0.55, which gives 0.45 + 0.275 = 0.725 of
    // the window.
    EXPECT_DOUBLE_EQ(recoveryFraction(s, w, 1, 2), s + w * (0.45 + 0.275));
    EXPECT_DOUBLE_EQ(recoveryFraction(0.8, 0.19, 1, 1), 0.99);
    // No jobs: the division is by one.
    EXPECT_EQ(bridgeFraction(s, w, 0, 0), s);
}

struct VerdictCase {
    // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
    std::string name;
    SyncDecision input;
    std::optional<GraphPrediction> prediction;
    SyncStatus status;
    // With both flags false the decision must come through with its model, methods and reasons
    // unchanged. A promoted case needs a prediction, because the checks dereference it.
    bool promoted;
    bool disagreement;
};

class SyncRecoveryVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(SyncRecoveryVerdict, FollowsTheGraphOnlyWhereTheRulesAllow) {
    const VerdictCase& c = GetParam();
    SyncDecision d = c.input;
    judgeRecoveryDecision(d, c.prediction, 0.82);
    EXPECT_EQ(d.status, c.status);
    // The flag follows the final status alone, so a decision that was already synchronized and is
    // merely kept also counts as recovered.
    EXPECT_EQ(d.recovered, c.status == SyncStatus::synchronized);
    EXPECT_EQ(d.ambiguity, c.input.ambiguity);
    EXPECT_EQ(d.evidence, c.input.evidence);
    if (c.promoted) {
        EXPECT_EQ(d.model, c.prediction->model);
        EXPECT_EQ(d.confidence, c.prediction->confidence);
        // The graph is added behind the methods that were already there, which lets later tests
        // recognize a promotion by methods.back().
        std::vector<std::string> methods = c.input.methods;
        methods.push_back("audioGraph");
        EXPECT_EQ(d.methods, methods);
        EXPECT_EQ(d.reasons.back(), "Indirect match through " +
                                        std::to_string(c.prediction->path.size() - 1) +
                                        " verified audio relationships");
        EXPECT_EQ(d.reasons.size(), c.input.reasons.size() + 1);
    } else if (c.disagreement) {
        // A disagreement keeps the measured model and does not take the predicted one; the status
        // and an added reason carry the doubt.
        EXPECT_EQ(d.model, c.input.model);
        EXPECT_EQ(d.reasons.back(), "Audio and the synchronization graph do not agree");
        EXPECT_EQ(d.methods, c.input.methods);
    } else {
        EXPECT_EQ(d.model, c.input.model);
        EXPECT_EQ(d.methods, c.input.methods);
        EXPECT_EQ(d.reasons, c.input.reasons);
    }
}

using S = SyncStatus;
// Disagreement needs offsets more than 0.1 apart and enough confidence: 0.7 suffices, 0.64 does
// not. The tenth is tested against offset 0 so that the subtraction stays exact. Promotion needs a
// prediction of at least the 0.82 passed in, a path of 3 or more entries, and a decision not yet
// synchronized. The first case meets the prediction's conditions too, yet ends as ambiguous, while
// a weak 0.5 is promoted from offset 40 to 41.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncRecoveryVerdict,
    ::testing::Values(VerdictCase{"ConfidentAndFarFromThePrediction", decision(S::synchronized, 0.7, 10.15),
                                  prediction(10, 0.9, 3), S::ambiguous, false, true},
                      VerdictCase{"ExactlyATenthApartStillAgrees", decision(S::probable, 0.7, 0.1),
                                  prediction(0, 0.9, 2), S::probable, false, false},
                      VerdictCase{"TooWeakToDisagree", decision(S::probable, 0.64, 10.15),
                                  prediction(10, 0.9, 2), S::probable, false, false},
                      VerdictCase{"ProbablePromotedThroughTwoHops", decision(S::probable, 0.5, 40),
                                  prediction(41, 0.85, 3), S::synchronized, true, false},
                      VerdictCase{"PromotedThroughThreeHops", decision(S::unmatched, 0.1, 0),
                                  prediction(150, 0.83, 4), S::synchronized, true, false},
                      VerdictCase{"ADirectEdgeNeverPromotes", decision(S::probable, 0.5, 40),
                                  prediction(41, 0.95, 2), S::probable, false, false},
                      VerdictCase{"APredictionBelowTheThresholdNeverPromotes", decision(S::probable, 0.5, 40),
                                  prediction(41, 0.81, 3), S::probable, false, false},
                      VerdictCase{"SynchronizedAndAgreeingKeepsItsValues",
                                  decision(S::synchronized, 0.9, 10.05), prediction(10, 0.95, 3),
                                  S::synchronized, false, false},
                      VerdictCase{"SynchronizedWithoutPrediction", decision(S::synchronized, 0.9, 3),
                                  std::nullopt, S::synchronized, false, false},
                      VerdictCase{"UnmatchedWithoutPrediction", decision(S::unmatched, 0, 0), std::nullopt,
                                  S::unmatched, false, false},
                      VerdictCase{"ANaNConfidenceNeverDisagrees", decision(S::probable, nan, 50),
                                  prediction(10, 0.6, 2), S::probable, false, false},
                      VerdictCase{"ANaNPredictedOffsetNeverDisagrees", decision(S::synchronized, 0.9, 10),
                                  prediction(nan, 0.9, 2), S::synchronized, false, false},
                      VerdictCase{"ANaNPredictionConfidenceNeverPromotes", decision(S::probable, 0.5, 10),
                                  prediction(10, nan, 3), S::probable, false, false}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

TEST(SyncRecoveryMerge, ReplacesOnlyWithAtLeastTheSameConfidenceOrASynchronizedDecision) {
    const fs::path r1 = "/m/r1.wav", r2 = "/m/r2.wav", r3 = "/m/r3.wav";
    const std::vector<SourceSyncMatch> start = {{r1, decision(S::probable, 0.7, 1)},
                                                {r2, decision(S::unmatched, 0.2, 2)}};

    auto merged = start;
    mergeRecoveryDecision(merged, r1, decision(S::probable, 0.6, 5));
    EXPECT_EQ(merged, start); // weaker and not synchronized: dropped

    merged = start;
    // Confidence 0.6 is below the stored 0.7, but a synchronized decision replaces regardless.
    mergeRecoveryDecision(merged, r1, decision(S::synchronized, 0.6, 5));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].decision, decision(S::synchronized, 0.6, 5));
    EXPECT_EQ(merged[1], start[1]);

    merged = start;
    mergeRecoveryDecision(merged, r2, decision(S::unmatched, 0.2, 7));
    EXPECT_EQ(merged[1].decision.model.offset, 7); // equal confidence replaces

    merged = start;
    // A reference not yet in the list is appended at the end, however low its confidence, since
    // there is nothing to compare it with.
    mergeRecoveryDecision(merged, r3, decision(S::probable, 0.1, 9));
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[2].reference, r3);
    EXPECT_EQ(merged[2].decision.model.offset, 9);
}

} // namespace
