/*
 * Checks how ConfidenceEngine turns the evidence of several audio methods into one sync decision.
 * Pieces whose offsets agree form a cluster, each cluster gets a score, and the best one supplies
 * status, clock model, methods and reasons, while a close runner-up makes the result ambiguous.
 * The score tests build a cluster by hand; the decide tests pass raw evidence through the whole
 * path. Expected values are written as sums of the score's parts, so a changed weight shows which
 * part moved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "brevlund/decision/ConfidenceEngine.hpp"

using namespace brevlund;

namespace {

// The points lie exactly on ref = offset + rate * cam. Camera times matter twice: the clock fit
// needs their span, and the score counts the different half-second marks they fall on.
std::vector<SyncSupportPoint> pointsAt(std::vector<double> cameraTimes, double offset, double score = 0.9,
                                       double rate = 1) {
    std::vector<SyncSupportPoint> points;
    for (double t : cameraTimes)
        points.push_back({t, offset + rate * t, score});
    return points;
}

MethodEvidence piece(SyncMethod method, double offset, double confidence, double margin = 0.1,
                     double overlap = 10, std::vector<SyncSupportPoint> support = {}) {
    // The confidence is passed twice, so score and confidence start out equal; envelopePeak sets
    // the score apart for the tests that need the two to differ.
    return MethodEvidence{method, offset, confidence, confidence, margin, overlap, std::move(support)};
}

// Reasons are compared as whole strings, so these must match the engine's wording to the letter.
const std::string noEvidence = "No method found enough shared audio";
const std::string noAgreement = "Not enough agreement between independent methods";
const std::string repeated = "Several positions scored similarly; the content may be repeated";

} // namespace

// Families decide what counts as independent agreement. PhaseShift and bandpass land beside
// gccPHAT and spectralBands, and a name that matches nothing falls back to envelope.
TEST(ConfidenceFamily, MethodNamesMapToFamilies) {
    const std::pair<const char*, const char*> cases[] = {
        {"legacyEnvelope", "envelope"}, {"windowEnvelope", "envelope"}, {"fingerprint", "fingerprint"},
        {"spectralBands", "spectrum"},  {"gccPHAT", "phase"},           {"waveform", "waveform"},
        {"PhaseShift", "phase"},        {"bandpass", "spectrum"},       {"anything", "envelope"}};
    for (const auto& [name, family] : cases)
        EXPECT_EQ(ConfidenceEngine::family(name), family) << name;
}

// The parts of the score: 0.78 times the best family strength (limited to 1), 0.12 for a second
// family of 0.45 or more, 0.03 for each half-second mark after the first up to 0.06, and 0.18 off
// when no piece is a clear peak, with a floor of 0. At confidence 0.2 without a margin that is
// 0.156 - 0.18, so 0. For the marks, time is doubled and rounded: 0.25, 0.5 and 1.25 give 1, 1 and
// 3, two marks; rounding halves to even would give three.
TEST(ConfidenceScore, ComponentsOfTheClusterScore) {
    using ConfidenceEngine::Cluster;
    struct Case {
        const char* name;
        Cluster cluster;
        double expected;
    } cases[] = {
        {"one family, peaked, no support", {{piece(SyncMethod::fingerprint, 1, 0.9, 0.2)}, 1}, 0.78 * 0.9},
        {"not peaked: margin below 0.05",
         {{piece(SyncMethod::fingerprint, 1, 0.9, 0.04)}, 1},
         0.78 * 0.9 - 0.18},
        {"not peaked: confidence below 0.55",
         {{piece(SyncMethod::fingerprint, 1, 0.5, 0.3)}, 1},
         0.78 * 0.5 - 0.18},
        {"never below 0", {{piece(SyncMethod::fingerprint, 1, 0.2, 0)}, 1}, 0},
        {"two envelope methods are one family",
         {{piece(SyncMethod::legacyEnvelope, 1, 0.9), piece(SyncMethod::windowEnvelope, 1, 0.8)}, 1},
         0.78 * 0.9},
        {"two strong families",
         {{piece(SyncMethod::fingerprint, 1, 0.9), piece(SyncMethod::spectralBands, 1, 0.45, 0)}, 1},
         0.78 * 0.9 + 0.12},
        {"confidence limited to 1", {{piece(SyncMethod::fingerprint, 1, 1.4)}, 1}, 0.78},
        // A phase margin lifts no penalty, so the spread cases below carry it.
        {"spread of two half-second marks",
         {{piece(SyncMethod::gccPHAT, 1, 0.9, 0.1, 3, pointsAt({10.1, 10.2, 10.3}, 1))}, 1},
         0.78 * 0.9 + 0.03 - 0.18},
        {"half-second marks round halves away from zero",
         {{piece(SyncMethod::gccPHAT, 1, 0.9, 0.1, 3, pointsAt({0.25, 0.5, 1.25}, 1))}, 1},
         0.78 * 0.9 + 0.03 - 0.18},
        {"spread of three marks",
         {{piece(SyncMethod::gccPHAT, 1, 0.9, 0.1, 3, pointsAt({0.25, 1.25, 8}, 1))}, 1},
         0.78 * 0.9 + 0.06 - 0.18},
        {"everything",
         {{piece(SyncMethod::gccPHAT, 1, 1, 0.1, 3, pointsAt({1, 2, 3}, 1)),
           piece(SyncMethod::fingerprint, 1, 1)},
          1},
         0.78 + 0.12 + 0.06},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ConfidenceEngine::score(c.cluster), c.expected, 1e-12) << c.name;
    }
}

// All pieces have confidence 0.9, and all but one a margin of 0.3, so only the method decides.
// Fingerprint and the two envelopes reach 0.702; phase and waveform earn 0.03 for their two marks
// but keep the penalty and end at 0.552; spectral bands stay at 0.522 whatever their margin.
TEST(ConfidenceScore, OnlyMethodsThatWeighEveryOffsetLiftThePenalty) {
    using ConfidenceEngine::Cluster;
    // Phase and waveform pieces carry support at two marks so that their family counts.
    const auto probe = [](SyncMethod method) { return piece(method, 1, 0.9, 0.3, 3, pointsAt({10, 20}, 1)); };
    const struct Case {
        const char* name;
        MethodEvidence value;
        double expected;
    } cases[] = {
        {"fingerprint", piece(SyncMethod::fingerprint, 1, 0.9, 0.3), 0.78 * 0.9},
        {"legacyEnvelope", piece(SyncMethod::legacyEnvelope, 1, 0.9, 0.3), 0.78 * 0.9},
        {"windowEnvelope", piece(SyncMethod::windowEnvelope, 1, 0.9, 0.3), 0.78 * 0.9},
        {"gccPHAT", probe(SyncMethod::gccPHAT), 0.78 * 0.9 + 0.03 - 0.18},
        {"waveform", probe(SyncMethod::waveform), 0.78 * 0.9 + 0.03 - 0.18},
        {"spectralBands, margin 0", piece(SyncMethod::spectralBands, 1, 0.9, 0), 0.78 * 0.9 - 0.18},
        {"spectralBands, margin 0.3", piece(SyncMethod::spectralBands, 1, 0.9, 0.3), 0.78 * 0.9 - 0.18},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ConfidenceEngine::score(Cluster{{c.value}, 1}), c.expected, 1e-12) << c.name;
}

TEST(ConfidenceScore, ProbeFamiliesCountOnlyWithSupportAtTwoHalfSecondMarks) {
    using ConfidenceEngine::Cluster;
    // A peaked fingerprint of 0.6 (one family: 0.468) and probes beside it.
    const MethodEvidence fingerprint = piece(SyncMethod::fingerprint, 1, 0.6, 0.2);
    const auto probe = [](SyncMethod method, double confidence, std::vector<double> times) {
        return piece(method, 1, confidence, 0.6, 3, pointsAt(std::move(times), 1, confidence));
    };
    const double alone = 0.78 * 0.6;
    const double confirmed = 0.78 * 0.9 + 0.12 + 0.03; // phase 0.9 is best; two marks
    // Without confirmation the score stays 0.468, even beside a probe of 0.9; with it the score is
    // 0.702 + 0.12 + 0.03 = 0.852. Times 100.1 and 100.2 both round to mark 200, so they count
    // once. A weak probe can still supply the second mark: waveform keeps strength 0.8 with 0.4 at
    // the other time. In the last case waveform has one mark only, so its 0.95 is left out and
    // phase's 0.9 stays the best.
    const struct Case {
        const char* name;
        std::vector<MethodEvidence> probes;
        double expected;
        std::map<std::string, double> strengths;
    } cases[] = {
        {"one probe",
         {probe(SyncMethod::gccPHAT, 0.9, {100}), probe(SyncMethod::waveform, 0.8, {100})},
         alone,
         {{"fingerprint", 0.6}}},
        {"two probes at different marks",
         {probe(SyncMethod::gccPHAT, 0.9, {100}), probe(SyncMethod::waveform, 0.8, {100}),
          probe(SyncMethod::gccPHAT, 0.5, {103}), probe(SyncMethod::waveform, 0.4, {103})},
         confirmed,
         {{"fingerprint", 0.6}, {"phase", 0.9}, {"waveform", 0.8}}},
        {"two probes within one half-second mark",
         {probe(SyncMethod::gccPHAT, 0.9, {100.1}), probe(SyncMethod::gccPHAT, 0.5, {100.2})},
         alone,
         {{"fingerprint", 0.6}}},
        {"probe without support",
         {piece(SyncMethod::gccPHAT, 1, 0.9, 0.6, 3)},
         alone,
         {{"fingerprint", 0.6}}},
        {"phase at two marks, waveform at one",
         {probe(SyncMethod::gccPHAT, 0.9, {100}), probe(SyncMethod::waveform, 0.95, {100}),
          probe(SyncMethod::gccPHAT, 0.5, {103})},
         confirmed,
         {{"fingerprint", 0.6}, {"phase", 0.9}}},
    };
    for (const Case& c : cases) {
        Cluster cluster{{fingerprint}, 1};
        cluster.values.insert(cluster.values.end(), c.probes.begin(), c.probes.end());
        EXPECT_NEAR(ConfidenceEngine::score(cluster), c.expected, 1e-12) << c.name;
        EXPECT_EQ(ConfidenceEngine::familyStrengths(cluster), c.strengths) << c.name;
    }
}

namespace {

// An envelope peak whose confidence (above chance) and correlation differ, at
// `offset`, with its support point at camera time `at`.
MethodEvidence envelopePeak(SyncMethod method, double offset, double confidence, double correlation,
                            double margin, double at = 30) {
    MethodEvidence e = piece(method, offset, confidence, margin, 10, pointsAt({at}, offset, confidence));
    // piece() has set the score to the confidence; only the score is replaced, so the peak looks
    // good by correlation and poor by confidence.
    e.score = correlation;
    return e;
}

// Phase probes at two half-second marks: fine-grained confirmation when
// they are strong (confidence 0.45 or more).
std::vector<MethodEvidence> confirmingProbes(double offset, double confidence = 1) {
    // The two pieces share an offset but sit at camera times 10 and 20, since two probes at one
    // mark would confirm nothing.
    return {piece(SyncMethod::gccPHAT, offset, confidence, 0.9, 3, pointsAt({10}, offset)),
            piece(SyncMethod::gccPHAT, offset, confidence, 0.9, 3, pointsAt({20}, offset))};
}

} // namespace

TEST(ConfidenceScore, EnvelopeCorrelationMakesAStrongFamilyOnlyWhereProbesConfirm) {
    using ConfidenceEngine::Cluster;
    // Phase 1.0 is best (0.4 where weak probes do not confirm); marks 10, 20
    // and the envelope's 30 give spread 3; one window is no clear peak, so
    // the penalty stays.
    const double oneFamily = 0.78 + 0.06 - 0.18;
    // With strong probes the base is 0.78 + 0.06 - 0.18 = 0.66, and an envelope that counts as a
    // second strong family lifts it to 0.78. For that it needs a correlation that is high enough
    // (0.8 is, 0.44 is not) and a margin over its rivals; 0 or less is a tie or a loss. With
    // probes of 0.4 the same envelope adds nothing and the score is 0.312 + 0.06 - 0.18 = 0.192.
    const struct Case {
        const char* name;
        bool confirmed;
        MethodEvidence envelope;
        double expected;
    } cases[] = {
        {"correlation 0.8 over a clear margin, confirmed",
         true,
         envelopePeak(SyncMethod::windowEnvelope, 1, 0.1, 0.8, 0.03),
         oneFamily + 0.12},
        {"the whole-file envelope alike",
         true,
         envelopePeak(SyncMethod::legacyEnvelope, 1, 0.1, 0.8, 0.03),
         oneFamily + 0.12},
        {"correlation 0.8 tied with a rival, confirmed",
         true,
         envelopePeak(SyncMethod::windowEnvelope, 1, 0.1, 0.8, 0),
         oneFamily},
        {"correlation 0.8 below a rival, confirmed",
         true,
         envelopePeak(SyncMethod::windowEnvelope, 1, 0.1, 0.8, -0.02),
         oneFamily},
        {"correlation 0.44, confirmed", true, envelopePeak(SyncMethod::windowEnvelope, 1, 0.1, 0.44, 0.2), oneFamily},
        {"correlation 0.8 over a clear margin, weak probes",
         false,
         envelopePeak(SyncMethod::windowEnvelope, 1, 0.1, 0.8, 0.03),
         0.78 * 0.4 + 0.06 - 0.18},
    };
    for (const Case& c : cases) {
        Cluster cluster{confirmingProbes(1, c.confirmed ? 1 : 0.4), 1};
        cluster.values.push_back(c.envelope);
        EXPECT_NEAR(ConfidenceEngine::score(cluster), c.expected, 1e-12) << c.name;
    }
}

TEST(ConfidenceScore, WindowsThatEachPeakHereLiftThePenaltyWhereProbesConfirm) {
    using ConfidenceEngine::Cluster;
    const auto window = [](double margin, double at) {
        return envelopePeak(SyncMethod::windowEnvelope, 1, 0.1, 0.85, margin, at);
    };
    // Phase 1.0, windows below 0.45 confidence but strong on correlation:
    // two strong families; marks 10, 20 and the windows' give spread 3.
    const double peaked = 0.78 + 0.12 + 0.06;
    // The penalty goes only when three windows at different marks each beat their rivals and at
    // least one does so clearly: 0.03 is clear, 0.015 is not. Then the score is 0.96, otherwise
    // 0.78. Times 29.9, 30.1 and 30.2 all round to mark 60 and count as one place. The first case
    // covers five marks in all, yet the spread adds no more than 0.06.
    const struct Case {
        const char* name;
        bool confirmed;
        std::vector<MethodEvidence> windows;
        double expected;
    } cases[] = {
        {"three windows, one clear", true, {window(0.03, 30), window(0.005, 40), window(0.001, 50)}, peaked},
        {"three windows, none clear",
         true,
         {window(0.015, 30), window(0.01, 40), window(0.005, 50)},
         peaked - 0.18},
        {"two windows, both clear", true, {window(0.05, 30), window(0.04, 40)}, peaked - 0.18},
        {"three windows, one tied with a rival",
         true,
         {window(0.03, 30), window(0.005, 40), window(0, 50)},
         peaked - 0.18},
        {"three peaks within one half-second mark",
         true,
         {window(0.03, 30.1), window(0.02, 30.2), window(0.02, 29.9)},
         peaked - 0.18},
        {"three windows, one clear, weak probes",
         false,
         {window(0.03, 30), window(0.005, 40), window(0.001, 50)},
         0.78 * 0.4 + 0.06 - 0.18},
    };
    for (const Case& c : cases) {
        Cluster cluster{confirmingProbes(1, c.confirmed ? 1 : 0.4), 1};
        cluster.values.insert(cluster.values.end(), c.windows.begin(), c.windows.end());
        EXPECT_NEAR(ConfidenceEngine::score(cluster), c.expected, 1e-12) << c.name;
    }
}

// An envelope peak of low confidence is listed among the methods only if strong probes at two
// marks hold the position and the peak beats its rivals with enough correlation. In the weak-probe
// case phase alone is left with 0.312 + 0.03 - 0.18 = 0.162, too little for a match. A single
// probe is listed too, but its family does not count.
TEST(ConfidenceDecide, EnvelopeCorrelationJoinsOnlyAConfirmedPosition) {
    // Envelope peaks above chance on correlation alone (confidence 0.1).
    const struct Case {
        const char* name;
        std::vector<MethodEvidence> evidence;
        std::vector<std::string> methods;
        SyncStatus status;
    } cases[] = {
        {"beside confirming probes, over a clear margin",
         {confirmingProbes(5)[0], confirmingProbes(5)[1],
          envelopePeak(SyncMethod::windowEnvelope, 5.01, 0.1, 0.6, 0.03)},
         {"gccPHAT", "windowEnvelope"},
         SyncStatus::probable},
        {"beside confirming probes, below a rival",
         {confirmingProbes(5)[0], confirmingProbes(5)[1],
          envelopePeak(SyncMethod::windowEnvelope, 5.01, 0.1, 0.6, -0.01)},
         {"gccPHAT"},
         SyncStatus::probable},
        {"beside confirming probes, correlation 0.15",
         {confirmingProbes(5)[0], confirmingProbes(5)[1],
          envelopePeak(SyncMethod::windowEnvelope, 5.01, 0.1, 0.15, 0.1)},
         {"gccPHAT"},
         SyncStatus::probable},
        {"alone", {envelopePeak(SyncMethod::windowEnvelope, 5, 0.1, 0.9, 0.2)}, {}, SyncStatus::unmatched},
        {"beside one probe",
         {confirmingProbes(5)[0], envelopePeak(SyncMethod::windowEnvelope, 5.01, 0.1, 0.9, 0.2)},
         {"gccPHAT"},
         SyncStatus::unmatched},
        {"beside weak probes",
         {confirmingProbes(5, 0.4)[0], confirmingProbes(5, 0.4)[1],
          envelopePeak(SyncMethod::windowEnvelope, 5.01, 0.1, 0.9, 0.2)},
         {"gccPHAT"},
         SyncStatus::unmatched},
    };
    for (const Case& c : cases) {
        const SyncDecision d = ConfidenceEngine::decide(c.evidence, SyncSettings());
        EXPECT_EQ(d.methods, c.methods) << c.name;
        EXPECT_EQ(d.status, c.status) << c.name;
        // No methods means that not one piece was usable, which has a reason of its own.
        if (c.methods.empty()) {
            EXPECT_EQ(d.reasons, std::vector<std::string>{noEvidence}) << c.name;
        }
    }
}

TEST(ConfidenceDecide, RepeatingMusicTrueMatchAgainstThePositionOneLoopAway) {
    // Music whose bars repeat: probes line up both at the true position and
    // one loop (4 s) away; a weak fingerprint, band evidence and envelope
    // windows of high correlation but little confidence above chance at each.
    const auto position = [](double offset, std::vector<double> windowMargins) {
        std::vector<MethodEvidence> evidence = confirmingProbes(offset);
        evidence.push_back(piece(SyncMethod::gccPHAT, offset, 1, 0.9, 3, pointsAt({40}, offset)));
        evidence.push_back(piece(SyncMethod::spectralBands, offset, 0.7, 0, 60, pointsAt({5, 25, 45}, offset)));
        double at = 5;
        for (double margin : windowMargins) {
            evidence.push_back(envelopePeak(SyncMethod::windowEnvelope, offset, 0.2, 0.85, margin, at));
            at += 10;
        }
        return evidence;
    };
    const struct Case {
        const char* name;
        std::vector<double> trueWindows, loopAwayWindows;
        SyncStatus status;
    } cases[] = {
        {"most windows peak at the true position", {0.05, 0.02, 0.01, -0.01}, {-0.02, -0.03, 0.004}, SyncStatus::synchronized},
        {"the windows' peaks are ties", {0.01, 0.005, 0.003}, {0.008, 0.004, -0.01}, SyncStatus::ambiguous},
    };
    for (const Case& c : cases) {
        std::vector<MethodEvidence> evidence = position(700.75, c.trueWindows);
        const std::vector<MethodEvidence> away = position(704.75, c.loopAwayWindows);
        evidence.insert(evidence.end(), away.begin(), away.end());
        evidence.push_back(piece(SyncMethod::fingerprint, 700.75, 0.5, 0.02, 60, pointsAt({5, 30, 55}, 700.75)));
        // In the first case the true position has three winning windows, one of them clear, so it
        // loses no penalty and scores 0.96; one loop away only one window wins, which leaves 0.78,
        // and a lead of 0.18 is enough. In the second case no window is clear at either place, so
        // both stand at 0.78 and the decision must be ambiguous.
        const SyncDecision d = ConfidenceEngine::decide(evidence, SyncSettings());
        EXPECT_EQ(d.status, c.status) << c.name;
        if (c.status == SyncStatus::synchronized) {
            EXPECT_NEAR(d.model.offset, 700.75, 1e-9) << c.name;
        }
    }
}

TEST(ConfidenceDecide, ThreeAgreeingFamiliesAreSynchronized) {
    const std::vector<MethodEvidence> evidence = {
        piece(SyncMethod::gccPHAT, 2.000, 0.9, 0.1, 3, pointsAt({10, 20, 40}, 2)),
        piece(SyncMethod::fingerprint, 2.03, 0.8, 0.2, 50),
        piece(SyncMethod::legacyEnvelope, 2.05, 0.6, 0.1, 60),
    };
    const SyncDecision d = ConfidenceEngine::decide(evidence, SyncSettings());
    EXPECT_EQ(d.status, SyncStatus::synchronized);
    // Phase gives 0.702, the other strong families 0.12 and the three marks 0.06. With no second
    // position to compare, the ambiguity equals the full score.
    EXPECT_NEAR(d.confidence, 0.882, 1e-12);
    EXPECT_NEAR(d.ambiguity, 0.882, 1e-12);
    // The offset comes from the three phase points, which span exactly 30 s; the coarser 2.03 and
    // 2.05 do not pull on it.
    EXPECT_EQ(d.model, ClockModel(2, 1, 0, 30, 3));
    EXPECT_EQ(d.methods, (std::vector<std::string>{"fingerprint", "gccPHAT", "legacyEnvelope"}));
    EXPECT_EQ(d.reasons, (std::vector<std::string>{"Audio methods agree; 3 fine-grained points"}));
    EXPECT_EQ(d.evidence, evidence);
    EXPECT_FALSE(d.recovered);
}

TEST(ConfidenceDecide, OneFamilyIsCappedBelowTheThreshold) {
    const std::vector<MethodEvidence> evidence = {
        piece(SyncMethod::fingerprint, 4.0, 0.95, 0.3, 60, pointsAt({5, 6, 7}, 4))};
    // The score is 0.741 + 0.06 = 0.801. One family cannot confirm itself, so the status stays
    // probable, and its support points do not enter the model, which has 0 points.
    const SyncDecision d = ConfidenceEngine::decide(evidence, SyncSettings());
    EXPECT_EQ(d.status, SyncStatus::probable);
    EXPECT_NEAR(d.confidence, 0.801, 1e-12);
    EXPECT_EQ(d.reasons, (std::vector<std::string>{noAgreement}));
    EXPECT_EQ(d.model, ClockModel(4.0, 1, 0, 0, 0));
    EXPECT_EQ(d.methods, (std::vector<std::string>{"fingerprint"}));

    // With a higher score the cap, 0.01 below the threshold, applies.
    SyncSettings low;
    low.automaticThreshold = 0.7;
    const SyncDecision capped = ConfidenceEngine::decide(evidence, low);
    EXPECT_NEAR(capped.confidence, 0.69, 1e-12);
    EXPECT_EQ(capped.status, SyncStatus::probable);
}

TEST(ConfidenceDecide, ALoneProbeIsNoSecondFamily) {
    // A probe gives a gccPHAT and a waveform piece with one support point.
    const auto probe = [](double time, double offset = 10.02) {
        return std::vector<MethodEvidence>{
            piece(SyncMethod::gccPHAT, offset, 0.68, 0.65, 3, pointsAt({time}, offset, 0.68)),
            piece(SyncMethod::waveform, offset, 0.5, 0.65, 3, pointsAt({time}, offset, 0.5))};
    };
    const auto fingerprint = [](double confidence, double margin) {
        return piece(SyncMethod::fingerprint, 10, confidence, margin, 60, pointsAt({1, 5, 9, 13, 17}, 10));
    };
    // Puts the fingerprint piece first and then both pieces of every probe into one evidence list.
    const auto with = [](MethodEvidence first, std::vector<std::vector<MethodEvidence>> probes) {
        std::vector<MethodEvidence> list = {std::move(first)};
        for (const auto& p : probes)
            list.insert(list.end(), p.begin(), p.end());
        return list;
    };
    {
        // A chance fingerprint position (no margin over its rivals) and one
        // lucky probe: 0.749 + 0.06 - 0.18, one family.
        const SyncDecision d =
            ConfidenceEngine::decide(with(fingerprint(0.96, 0.01), {probe(100)}), SyncSettings());
        EXPECT_EQ(d.status, SyncStatus::probable);
        EXPECT_NEAR(d.confidence, 0.78 * 0.96 + 0.06 - 0.18, 1e-12);
        EXPECT_EQ(d.reasons, (std::vector<std::string>{noAgreement}));
    }
    {
        // A peaked fingerprint position and one probe: one family, capped.
        const SyncDecision d =
            ConfidenceEngine::decide(with(fingerprint(0.9, 0.3), {probe(100)}), SyncSettings());
        EXPECT_EQ(d.status, SyncStatus::probable);
        EXPECT_NEAR(d.confidence, 0.78 * 0.9 + 0.06, 1e-12);
        EXPECT_EQ(d.reasons, (std::vector<std::string>{noAgreement}));
    }
    {
        // Two probes at different marks confirm it.
        const SyncDecision d = ConfidenceEngine::decide(
            with(fingerprint(0.9, 0.3), {probe(100, 10.02), probe(103, 10.021)}), SyncSettings());
        EXPECT_EQ(d.status, SyncStatus::synchronized);
        EXPECT_NEAR(d.confidence, 0.78 * 0.9 + 0.12 + 0.06, 1e-12);
        EXPECT_EQ(d.reasons, (std::vector<std::string>{"Audio methods agree; 2 fine-grained points"}));
        // Each probe brings a phase and a waveform point at the same time; only the phase points
        // are counted, so two probes give 2 and not 4.
        EXPECT_EQ(d.model.points, 2);
    }
}

TEST(ConfidenceDecide, CloseRunnerUpMakesItAmbiguousWhateverTheConfidence) {
    // Two positions of one family each (both capped); scores 0.78*c.
    const double a = 0.70 / 0.78, b = 0.65 / 0.78;
    const SyncDecision d = ConfidenceEngine::decide(
        {piece(SyncMethod::fingerprint, 10, a, 0.3), piece(SyncMethod::fingerprint, 50, b, 0.3)},
        SyncSettings());
    // The scores are 0.70 and 0.65 and the lead is 0.05. Both reasons are given: neither position
    // has a second family, and the two are too close to tell apart.
    EXPECT_EQ(d.status, SyncStatus::ambiguous);
    EXPECT_NEAR(d.ambiguity, 0.05, 1e-12);
    EXPECT_EQ(d.reasons, (std::vector<std::string>{noAgreement, repeated}));
    EXPECT_EQ(d.model.offset, 10);

    // A strong two-family winner against a close runner-up is still ambiguous
    // (probes at two marks each, no peaked piece: 0.711 against 0.672).
    const auto probes = [](double offset, double confidence) {
        const auto support = pointsAt({10, 20}, offset);
        return std::vector<MethodEvidence>{piece(SyncMethod::gccPHAT, offset, confidence, 0.1, 3, support),
                                           piece(SyncMethod::waveform, offset, confidence, 0.1, 3, support)};
    };
    std::vector<MethodEvidence> both = probes(10, 0.95);
    const std::vector<MethodEvidence> other = probes(50, 0.9);
    both.insert(both.end(), other.begin(), other.end());
    const SyncDecision strong = ConfidenceEngine::decide(both, SyncSettings());
    EXPECT_EQ(strong.status, SyncStatus::ambiguous);
    // The winner has two confirmed families, so the missing agreement is not given as a reason;
    // only the close runner-up is.
    EXPECT_EQ(strong.reasons, (std::vector<std::string>{repeated}));
}

TEST(ConfidenceDecide, WeakRunnerUpDoesNotMakeItAmbiguous) {
    // Winner 0.882 (two families, spread 3, a peaked envelope), runner-up 0.45 (below 0.5).
    const std::vector<MethodEvidence> evidence = {
        piece(SyncMethod::gccPHAT, 3, 0.9, 0.1, 3, pointsAt({10, 20, 30}, 3)),
        piece(SyncMethod::waveform, 3, 0.9, 0.1, 3, pointsAt({10, 20, 30}, 3)),
        piece(SyncMethod::legacyEnvelope, 3, 0.6, 0.1, 60),
        piece(SyncMethod::fingerprint, 40, 0.45 / 0.78, 0.3),
    };
    const SyncDecision d = ConfidenceEngine::decide(evidence, SyncSettings());
    const double S = 0.78 * 0.9 + 0.12 + 0.06;
    EXPECT_EQ(d.status, SyncStatus::synchronized);
    // The ambiguity is the lead over the runner-up, 0.882 - 0.45 = 0.432, and not the full score
    // as when no rival exists.
    EXPECT_NEAR(d.ambiguity, S - 0.45, 1e-12);
}

TEST(ConfidenceDecide, UnusableEvidenceGivesTheEmptyUnmatchedDecision) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each piece fails on its own: a confidence of 0.15, an overlap of 0 or below, or an offset or
    // confidence that is not finite. A strong score elsewhere in the piece does not save it.
    const std::vector<std::vector<MethodEvidence>> cases = {
        {},
        {piece(SyncMethod::fingerprint, 1, 0.15), piece(SyncMethod::gccPHAT, 1, 0.9, 0.1, 0)},
        {piece(SyncMethod::gccPHAT, nan, 0.9), piece(SyncMethod::gccPHAT, 1, nan),
         piece(SyncMethod::waveform, std::numeric_limits<double>::infinity(), 0.9),
         piece(SyncMethod::waveform, 1, 0.9, 0.1, -3)},
    };
    for (const auto& evidence : cases) {
        const SyncDecision d = ConfidenceEngine::decide(evidence, SyncSettings());
        EXPECT_EQ(d.status, SyncStatus::unmatched);
        EXPECT_EQ(d.model, ClockModel(0, 1, 0, 0, 0));
        EXPECT_EQ(d.confidence, 0);
        EXPECT_EQ(d.ambiguity, 0);
        EXPECT_TRUE(d.methods.empty());
        EXPECT_EQ(d.reasons, (std::vector<std::string>{noEvidence}));
        // The evidence is kept even when none was usable. Only sizes are compared, because NaN
        // never equals itself and the lists would differ.
        EXPECT_EQ(d.evidence.size(), evidence.size());
    }
}

TEST(ConfidenceDecide, ClusteringJoinsAtExactlyTheAgreementDistanceAndPrefersTheOlderCluster) {
    SyncSettings settings;
    settings.agreementSeconds = 0.25; // exactly representable distances
    {
        // 1.25 lies exactly 0.25 from the centre 1.0: it joins.
        const SyncDecision d = ConfidenceEngine::decide(
            {piece(SyncMethod::fingerprint, 1.0, 0.9), piece(SyncMethod::legacyEnvelope, 1.25, 0.8)},
            settings);
        EXPECT_EQ(d.methods, (std::vector<std::string>{"fingerprint", "legacyEnvelope"}));
        // Without phase evidence the offset is the median of the members, here halfway between 1.0
        // and 1.25.
        EXPECT_EQ(d.model.offset, 1.125);
    }
    {
        // Centres 1.0 (older) and 1.5; a piece at 1.25 is equally close and joins 1.0.
        const SyncDecision d = ConfidenceEngine::decide({piece(SyncMethod::fingerprint, 1.0, 0.9),
                                                         piece(SyncMethod::fingerprint, 1.5, 0.85),
                                                         piece(SyncMethod::legacyEnvelope, 1.25, 0.8)},
                                                        settings);
        // Either choice would give these two methods, so the confidence tells them apart: joined
        // to 1.0 the score is 0.702 + 0.12 = 0.822, joined to 1.5 it would be 0.663 + 0.12 =
        // 0.783.
        EXPECT_EQ(d.methods, (std::vector<std::string>{"fingerprint", "legacyEnvelope"}));
        EXPECT_NEAR(d.confidence, 0.822, 1e-12); // against 0.663
    }
    {
        // Just beyond the distance: a new cluster.
        const SyncDecision d = ConfidenceEngine::decide(
            {piece(SyncMethod::fingerprint, 1.0, 0.9), piece(SyncMethod::legacyEnvelope, 1.2500001, 0.8)},
            settings);
        EXPECT_EQ(d.methods, (std::vector<std::string>{"fingerprint"}));
    }
}

TEST(ConfidenceDecide, SignificantDriftAddsTheDriftReason) {
    // Phase points over 90 s at 200 ppm with a residual of 0.004 s.
    std::vector<SyncSupportPoint> points;
    const double jitter[] = {0.004, -0.004, 0.004, -0.004, 0.0, 0.004, -0.004};
    for (int i = 0; i < 7; ++i)
        points.push_back({i * 15.0, 5 + 1.0002 * i * 15.0 + jitter[i], 0.9});
    const std::vector<MethodEvidence> evidence = {piece(SyncMethod::gccPHAT, 5.006, 0.9, 0.1, 3, points),
                                                  piece(SyncMethod::waveform, 5.006, 0.9, 0.1, 3, points),
                                                  piece(SyncMethod::legacyEnvelope, 5.0, 0.6, 0.1, 60)};
    // Over 90 s, 200 ppm adds up to 0.018 s, so the slope is kept and reported. The drift reason
    // comes before the agreement. Phase and waveform carry the same seven points, which are
    // counted once.
    const SyncDecision d = ConfidenceEngine::decide(evidence, SyncSettings());
    ASSERT_NE(d.model.rate, 1);
    EXPECT_NEAR(d.model.ppm(), 200, 1e-6);
    EXPECT_NEAR(d.model.residual, 0.004, 1e-12);
    EXPECT_EQ(d.status, SyncStatus::synchronized);
    EXPECT_EQ(d.reasons, (std::vector<std::string>{"Estimated drift 200.0 ppm; residual 0.004 s",
                                                   "Audio methods agree; 7 fine-grained points"}));
}

TEST(ConfidenceDecide, WithoutPhaseEvidenceTheModelIsTheClusterMedian) {
    const std::vector<MethodEvidence> evidence = {
        piece(SyncMethod::fingerprint, 7.00, 0.95, 0.3, 60, pointsAt({1, 2, 3}, 7)),
        piece(SyncMethod::spectralBands, 7.04, 0.9, 0, 60),
        piece(SyncMethod::legacyEnvelope, 7.01, 0.3, 0.1, 60),
        piece(SyncMethod::gccPHAT, 7.02, 0.44, 0.1, 3, pointsAt({30}, 7.02)), // phase, but weak
    };
    const SyncDecision d = ConfidenceEngine::decide(evidence, SyncSettings());
    // Phase at 0.44 falls just short of strong, so it does not set the offset alone. All four
    // offsets take part, and the median of 7.00, 7.01, 7.02 and 7.04 is 7.015.
    EXPECT_NEAR(d.model.offset, 7.015, 1e-12);
    EXPECT_EQ(d.model.rate, 1);
    EXPECT_EQ(d.model.points, 0);
    EXPECT_EQ(d.methods,
              (std::vector<std::string>{"fingerprint", "gccPHAT", "legacyEnvelope", "spectralBands"}));
    // Two strong coarse families score 0.921, but no fine-grained one confirms them.
    EXPECT_EQ(d.status, SyncStatus::probable);
    EXPECT_NEAR(d.confidence, 0.78 * 0.95 + 0.12 + 0.06, 1e-12);
    EXPECT_EQ(d.reasons, (std::vector<std::string>{noAgreement}));
}

TEST(ConfidenceDecide, SynchronizedOnlyWithFineGrainedConfirmation) {
    // Coarse evidence at 5 s: a window-envelope peak, a weaker one, and band
    // evidence; two strong families (envelope 0.9, spectrum 0.6) and support
    // at three half-second marks.
    const auto coarse = [](double peakMargin) {
        return std::vector<MethodEvidence>{
            piece(SyncMethod::windowEnvelope, 5.0, 0.9, peakMargin, 10, pointsAt({30}, 5.0)),
            piece(SyncMethod::windowEnvelope, 5.01, 0.7, 0.02, 10, pointsAt({60}, 5.01)),
            piece(SyncMethod::spectralBands, 5.02, 0.6, 0, 60, pointsAt({30, 45, 60}, 5.02)),
        };
    };
    // One refinement probe: a gccPHAT and a waveform piece with one support point.
    const auto probe = [](double time, double confidence) {
        return std::vector<MethodEvidence>{
            piece(SyncMethod::gccPHAT, 5.003, confidence, 0.6, 3, pointsAt({time}, 5.003, confidence)),
            piece(SyncMethod::waveform, 5.003, confidence, 0.6, 3, pointsAt({time}, 5.003, confidence))};
    };
    const double peaked = 0.78 * 0.9 + 0.12 + 0.06;
    const struct Case {
        const char* name;
        double peakMargin;
        std::vector<std::vector<MethodEvidence>> probes;
        SyncStatus status;
        double confidence;
        std::vector<std::string> reasons;
    } cases[] = {
        {"envelope and bands, a chance margin just over 0.05",
         0.06,
         {},
         SyncStatus::probable,
         peaked,
         {noAgreement}},
        {"envelope and bands, no margin", 0.04, {}, SyncStatus::probable, peaked - 0.18, {}},
        {"and a probe at one half-second mark",
         0.06,
         {probe(100, 0.9)},
         SyncStatus::probable,
         peaked,
         {noAgreement}},
        {"and two probes at one half-second mark",
         0.06,
         {probe(100.1, 0.9), probe(100.2, 0.9)},
         SyncStatus::probable,
         peaked,
         {noAgreement}},
        {"and weak probes at two marks",
         0.06,
         {probe(100, 0.4), probe(103, 0.4)},
         SyncStatus::probable,
         peaked,
         {noAgreement}},
        {"and a strong probe beside a weak one at two marks",
         0.06,
         {probe(100, 0.9), probe(103, 0.3)},
         SyncStatus::probable,
         peaked,
         {noAgreement}},
        {"and strong probes at two marks",
         0.06,
         {probe(100, 0.9), probe(103, 0.9)},
         SyncStatus::synchronized,
         peaked,
         {"Audio methods agree; 2 fine-grained points"}},
    };
    // The confidence is 0.882 in all cases but the second, where no window is a clear peak and
    // 0.18 comes off. The probes therefore change the status, not the number: phase at 0.9 equals
    // the best envelope, and spread is already at its limit. Both marks need a strong probe; 0.9
    // beside 0.3 does not confirm. The second case gives no reason, since its score of 0.702 falls
    // short by itself.
    for (const Case& c : cases) {
        std::vector<MethodEvidence> evidence = coarse(c.peakMargin);
        for (const auto& p : c.probes)
            evidence.insert(evidence.end(), p.begin(), p.end());
        const SyncDecision d = ConfidenceEngine::decide(evidence, SyncSettings());
        EXPECT_EQ(d.status, c.status) << c.name;
        EXPECT_NEAR(d.confidence, c.confidence, 1e-12) << c.name;
        EXPECT_EQ(d.reasons, c.reasons) << c.name;
    }
}

TEST(ConfidenceDecide, FallbackModelUsesThePhaseOffsetsAndCountsTheirPoints) {
    // Phase evidence whose points cannot be fitted (span below 30 s).
    const std::vector<MethodEvidence> evidence = {
        piece(SyncMethod::gccPHAT, 3.001, 0.9, 0.1, 3, pointsAt({1.2}, 3.001)),
        piece(SyncMethod::gccPHAT, 3.003, 0.8, 0.1, 3, pointsAt({4.7}, 3.003)),
        piece(SyncMethod::fingerprint, 3.05, 0.9, 0.3, 60),
    };
    const SyncDecision d = ConfidenceEngine::decide(evidence, SyncSettings());
    // The median of the phase offsets 3.001 and 3.003 alone; with the fingerprint's 3.05 it would
    // be 3.003. The two points are counted, but the span stays 0 because no line was fitted.
    EXPECT_NEAR(d.model.offset, 3.002, 1e-12);
    EXPECT_EQ(d.model.points, 2);
    EXPECT_EQ(d.model.span, 0);
    // 0.702 + 0.12 (two families) + 0.03 (two half-second marks)
    EXPECT_NEAR(d.confidence, 0.852, 1e-12);
    EXPECT_EQ(d.status, SyncStatus::synchronized);
    EXPECT_EQ(d.reasons, (std::vector<std::string>{"Audio methods agree; 2 fine-grained points"}));
}

TEST(ConfidenceDecide, SameInputSameDecision) {
    const std::vector<MethodEvidence> evidence = {
        piece(SyncMethod::gccPHAT, 2.000, 0.9, 0.1, 3, pointsAt({10, 20, 40}, 2)),
        piece(SyncMethod::fingerprint, 2.03, 0.8, 0.2, 50), piece(SyncMethod::fingerprint, 9, 0.7, 0.2, 50)};
    // The whole decisions are compared, with evidence and reasons, on input that has a winner and
    // a second position.
    EXPECT_EQ(ConfidenceEngine::decide(evidence, SyncSettings()),
              ConfidenceEngine::decide(evidence, SyncSettings()));
}
