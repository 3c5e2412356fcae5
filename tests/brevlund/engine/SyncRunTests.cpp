// The analysis run over stand-in files and pair measurements: the guard, the
// file lists, the direct jobs and their progress, failures, anchoring, the
// recovery stage's partners, anchoring and verdicts, and cancellation.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/decision/ConfidenceEngine.hpp"
#include "brevlund/engine/ReportLookup.hpp"
#include "brevlund/engine/RunFakes.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/engine/SyncRunRules.hpp"

using namespace brevlund;
using namespace runfakes;
namespace fs = std::filesystem;

namespace {

// The report keys its matches, its media and the failures of single files by this text, not by the
// plain path.
std::string url(const fs::path& path) {
    return FileURL::absoluteString(path);
}

// Limits a run to preparation and direct comparisons, so that tests of those stages see no bridges
// or expanded searches.
SyncSettings withoutRecovery() {
    SyncSettings settings;
    settings.deepRecovery = false;
    return settings;
}

// (camera name, reference name) of the diagnostics of one stage, in report order.
std::vector<std::pair<std::string, std::string>> pairsOf(const SyncRunReport& report,
                                                         const std::string& stage) {
    std::vector<std::pair<std::string, std::string>> out;
    // The order follows the report, which is fixed only when one comparison runs at a time. Tests
    // that expect a whole list in a given order use RunRig rig(1) or sort the result first.
    for (const SyncPairDiagnostic& d : report.diagnostics)
        if (d.stage == stage)
            out.emplace_back(d.source.filename().string(), d.reference.filename().string());
    return out;
}

using runtests::matchFor;

std::vector<std::string> stageKeys(const SyncRunReport& report) {
    std::vector<std::string> keys;
    // value() throws if the report has no stage times, which fails the test instead of passing for
    // an empty list. The keys come out alphabetically.
    for (const auto& [key, seconds] : report.stageSeconds.value())
        keys.push_back(key);
    return keys;
}

TEST(SyncRunRig, AgreeingEvidenceIsConfidentEnoughToAnchorAndToPromoteOverTwoHops) {
    const SyncDecision decision = ConfidenceEngine::decide(agreeingEvidence(10), SyncSettings());
    EXPECT_EQ(decision.status, SyncStatus::synchronized);
    EXPECT_NEAR(decision.model.offset, 10, 1e-9);
    // Two hops cost a factor of 0.99 each, together 0.9801, and the rest must still reach the
    // threshold for a promotion through one partner.
    EXPECT_GE(decision.confidence * 0.99 * 0.99, SyncSettings().automaticThreshold);
    // The same evidence with drift must give back offset and rate. The tolerance is wider because
    // both are estimated together.
    const SyncDecision drifting = ConfidenceEngine::decide(agreeingEvidence(10, 1.001), SyncSettings());
    EXPECT_EQ(drifting.status, SyncStatus::synchronized);
    EXPECT_NEAR(drifting.model.offset, 10, 1e-6);
    EXPECT_NEAR(drifting.model.rate, 1.001, 1e-6);
}

// --- guard ---------------------------------------------------------------------

TEST(SyncRunGuard, ASecondRunWhileTheFirstWaitsIsRefusedAndTheFirstGoesOn) {
    RunRig rig;
    rig.sync("cam.wav", "ref.wav", 2);
    // The first gate reports that the worker's run is inside a preparation, the second holds it
    // there until the test has made its second call.
    enginefakes::Gate started, release;
    rig.files.hook = [&](const std::string& name, int) {
        if (name == "cam.wav") {
            started.open();
            release.pass();
        }
    };
    const fs::path cam = rig.file("cam.wav"), ref = rig.file("ref.wav");
    auto engine = rig.engine();

    // Written by the worker and read only after join(), which makes the access free of a race.
    std::optional<SyncRunReport> first;
    std::thread worker([&] { first = engine->run({cam}, {ref}, {}, {}, {}); });
    // Without this wait either call could be the first to set the running flag, and the refusal
    // might hit the worker instead.
    started.pass();
    try {
        engine->run({cam}, {ref}, {}, {}, {});
        ADD_FAILURE() << "the second run was accepted";
    } catch (const XMLExportError& error) {
        // Caught by hand instead of with EXPECT_THROW, because the text matters as well as the
        // type.
        EXPECT_STREQ(error.what(), "An analysis is already running.");
    }
    // The refused call leaves the flag to the run that works.
    EXPECT_TRUE(engine->state().running);
    // Has to come before join(): the worker is still waiting at this gate and would never end.
    release.open();
    worker.join();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(matchFor(*first, cam, ref)->decision.status, SyncStatus::synchronized);
    EXPECT_FALSE(engine->state().running);

    // A later run is accepted and starts from an empty state.
    const SyncRunReport again = engine->run({cam}, {ref}, {}, {}, {});
    // One diagnostic, not two: the records of the earlier run are not carried over. The caches
    // are, so the pair and both files are hits.
    EXPECT_EQ(again.diagnostics.size(), 1u);
    EXPECT_EQ(again.pairCacheHits, 1);
    EXPECT_EQ(again.cacheHits, 2);
}

TEST(SyncRunGuard, AnAlreadyCancelledCallerPreparesNothingAndClearsTheFlag) {
    RunRig rig;
    auto engine = rig.engine();
    std::stop_source source;
    // Requested before the run starts, so the first check for cancellation must already end it.
    source.request_stop();
    CancellationScope scope(source.get_token());
    EXPECT_THROW(engine->run({rig.file("cam.wav")}, {rig.file("ref.wav")}, {}, {}, {}), CancellationError);
    EXPECT_FALSE(engine->state().running);
    // The run stops before the first file is touched, so no preparation may have been called.
    EXPECT_EQ(rig.files.totalCalls(), 0);
}

// --- file lists and direct jobs ------------------------------------------------------

TEST(SyncRunFiles, DuplicatesAndDotSegmentsCountOnceAndListsFollowPathOrder) {
    RunRig rig(1); // one comparison at a time: diagnostics in job order
    const fs::path a = rig.file("a.wav"), b = rig.file("b.wav"), r = rig.file("r.wav");
    auto engine = rig.engine(withoutRecovery());
    ProgressLog log;
    const SyncRunReport report =
        engine->run({b, a, rig.file("./a.wav"), rig.file("sub/../b.wav"), b}, {r, r}, {}, {}, log.callback());

    EXPECT_EQ(report.matches.size(), 2u);
    EXPECT_TRUE(report.matches.contains(url(a)));
    EXPECT_TRUE(report.matches.contains(url(b)));
    EXPECT_EQ(pairsOf(report, "direct"),
              (std::vector<std::pair<std::string, std::string>>{{"a.wav", "r.wav"}, {"b.wav", "r.wav"}}));
    EXPECT_EQ(report.indexedFiles, 3);
    EXPECT_EQ(log.texts().front(), "Index audio · 0/3");
}

TEST(SyncRunFiles, ACameraThroughASymbolicLinkStaysASecondCameraPreparedOnce) {
    RunRig rig;
    const fs::path real = rig.file("real.wav"), link = rig.file("link.wav"), ref = rig.file("ref.wav");
    // This test needs real files, because a link can be followed to its target only on disk. The
    // content is not decoded, since the rig stands in for that.
    fs::create_directories(real.parent_path());
    for (const fs::path& file : {real, ref})
        std::ofstream(file) << "stand-in";
    fs::create_symlink(real, link);
    auto engine = rig.engine(withoutRecovery());
    const SyncRunReport report = engine->run({real, link}, {ref}, {}, {}, {});

    // Lists are made unique by path text and a link keeps its own name, so it remains a camera
    // with its own matches.
    EXPECT_EQ(report.matches.size(), 2u);
    EXPECT_EQ(pairsOf(report, "direct").size(), 2u);
    EXPECT_EQ(rig.files.totalCalls(), 2); // the camera's audio once, the reference's once
    // Media is recorded under each name given, so the shared audio appears twice, and with the
    // reference there are three records after two preparations.
    EXPECT_EQ(report.media.size(), 3u);
    EXPECT_EQ(report.indexedFiles, 3);
}

TEST(SyncRunDirect, JobsAreCameraMajorInPathOrderWithTheirProgress) {
    // One comparison at a time, so the diagnostics and the progress come in job order.
    RunRig rig(1);
    auto engine = rig.engine(withoutRecovery());
    ProgressLog log;
    const SyncRunReport report =
        engine->run({rig.file("c2.wav"), rig.file("c1.wav")},
                    {rig.file("r3.wav"), rig.file("r1.wav"), rig.file("r2.wav")}, {}, {}, log.callback());

    EXPECT_EQ(pairsOf(report, "direct"),
              (std::vector<std::pair<std::string, std::string>>{{"c1.wav", "r1.wav"},
                                                                {"c1.wav", "r2.wav"},
                                                                {"c1.wav", "r3.wav"},
                                                                {"c2.wav", "r1.wav"},
                                                                {"c2.wav", "r2.wav"},
                                                                {"c2.wav", "r3.wav"}}));
    // The expanded search belongs to the recovery stage; a direct comparison must not ask for it.
    for (const auto& measured : rig.measured())
        EXPECT_FALSE(measured.expanded);

    std::vector<std::pair<std::string, double>> direct;
    for (const auto& call : log.calls)
        if (call.first.starts_with("Audio methods"))
            direct.push_back(call);
    // The opening 0/6 text and one for each of the six comparisons.
    ASSERT_EQ(direct.size(), 7u);
    EXPECT_EQ(direct[0], std::make_pair(std::string("Audio methods · 0/6 comparisons"), 0.35));
    for (std::size_t k = 1; k <= 6; ++k) {
        EXPECT_EQ(direct[k].first, "Audio methods · " + std::to_string(k) + "/6 comparisons");
        // Compared exactly, so the product is formed before the division, just as in
        // directFraction(). For k = 3 this is 0.35 + 1.2 / 6 = 0.55.
        EXPECT_EQ(direct[k].second, 0.35 + (static_cast<double>(k) * 0.4) / 6.0);
    }
    EXPECT_DOUBLE_EQ(direct.back().second, 0.75);
    EXPECT_EQ(log.calls.back(), std::make_pair(std::string("Audio analysis complete"), 1.0));
    EXPECT_EQ(stageKeys(report), (std::vector<std::string>{"audioPreparation", "directComparisons"}));
}

TEST(SyncRunDirect, AMetadataHintReachesItsPairOnlyUnderThePairKey) {
    RunRig rig;
    const fs::path c1 = rig.file("c1.wav"), c2 = rig.file("c2.wav"), r = rig.file("r.wav");
    auto engine = rig.engine(withoutRecovery());
    // The second entry joins plain paths with a bar. It looks like a pair key but is not one, so
    // c2 must be measured without a hint.
    const std::map<std::string, double> hints = {{pairKey(c1, r), 12.5},
                                                 {c2.string() + "|" + r.string(), 3.0}};
    engine->run({c1, c2}, {r}, {}, hints, {});
    // Both pairs may be measured side by side, so each record is recognized by its camera and not
    // by its position.
    for (const auto& measured : rig.measured()) {
        if (measured.camera == "c1.wav")
            EXPECT_EQ(measured.hints, std::vector<double>{12.5});
        else
            EXPECT_TRUE(measured.hints.empty());
    }
    // Makes sure that the loop above has seen both pairs and did not pass for lack of records.
    EXPECT_EQ(rig.measured().size(), 2u);
}

// --- failures and anchoring ------------------------------------------------------------

TEST(SyncRunFailures, AnUndecodableCameraHasItsFailureAnEmptyListAndIsOfferedToRecovery) {
    RunRig rig;
    rig.files.failing = {"bad.wav"};
    // The other camera is placed directly, so the undecodable one is the single target of recovery
    // and its text reads 1/1.
    rig.sync("good.wav", "r.wav", 1);
    const fs::path bad = rig.file("bad.wav"), good = rig.file("good.wav"), r = rig.file("r.wav");
    auto engine = rig.engine();
    ProgressLog log;
    const SyncRunReport report = engine->run({bad, good}, {r}, {}, {}, log.callback());

    EXPECT_EQ(report.failures.at(url(bad)), "Cannot decode bad.wav");
    // The entry must exist and be empty, which lets a reader of the report tell a camera without
    // matches from one that was not part of the run.
    ASSERT_TRUE(report.matches.contains(url(bad)));
    EXPECT_TRUE(report.matches.at(url(bad)).empty());
    // No pair is formed with a file that could not be prepared, so it has no diagnostic and adds
    // no second failure.
    for (const SyncPairDiagnostic& d : report.diagnostics)
        EXPECT_NE(d.source, bad);
    // Recovery takes it up, shows it and skips it: it has no features.
    EXPECT_EQ(log.fractionOf("Recovery · 1/1 · bad.wav"), 0.8);
    EXPECT_TRUE(pairsOf(report, "bridge").empty());
    EXPECT_TRUE(pairsOf(report, "recovery").empty());
    // Only files that were prepared are listed here: the good camera and the reference.
    EXPECT_EQ(report.media.size(), 2u);
}

TEST(SyncRunFailures, AFailedPairIsRecordedUnderThePairKeyAndTheCameraKeepsItsOtherDecisions) {
    RunRig rig;
    rig.sync("c.wav", "r1.wav", 4);
    rig.pair("c.wav", "r2.wav", {PairBehaviour::failing});
    const fs::path c = rig.file("c.wav"), r1 = rig.file("r1.wav"), r2 = rig.file("r2.wav");
    auto engine = rig.engine(withoutRecovery());
    const SyncRunReport report = engine->run({c}, {r1, r2}, {}, {}, {});

    // A failed comparison is keyed by the pair, a failed file by its own URL, so both kinds share
    // one map without hiding each other.
    EXPECT_EQ(report.failures.at(pairKey(c, r2)), "Cannot compare c.wav with r2.wav");
    // The failed pair leaves neither a match nor a diagnostic, and the decision against r1 is
    // unaffected.
    ASSERT_EQ(report.matches.at(url(c)).size(), 1u);
    EXPECT_EQ(report.matches.at(url(c)).front().reference, r1);
    EXPECT_EQ(report.diagnostics.size(), 1u);
}

TEST(SyncRunFailures, WithoutReferencesEveryCameraGetsAnEmptyList) {
    RunRig rig;
    auto engine = rig.engine();
    ProgressLog log;
    const SyncRunReport report =
        engine->run({rig.file("a.wav"), rig.file("b.wav")}, {}, {}, {}, log.callback());
    // No references means no jobs, and the fraction stays at the start of the direct range.
    EXPECT_EQ(log.fractionOf("Audio methods · 0/0 comparisons"), 0.35);
    ASSERT_EQ(report.matches.size(), 2u);
    // Both cameras are offered to recovery as well, but without a reference there is nothing to
    // place them on.
    for (const auto& [key, list] : report.matches)
        EXPECT_TRUE(list.empty());
    EXPECT_TRUE(report.diagnostics.empty());
}

TEST(SyncRunAnchoring, AFileComparedWithItselfCannotAnchorTheGraph) {
    RunRig rig;
    // The audio agrees perfectly, so the decision by itself would be synchronized; it is the graph
    // that refuses the edge.
    rig.sync("both.wav", "both.wav", 0);
    const fs::path both = rig.file("both.wav");
    auto engine = rig.engine(withoutRecovery());
    const SyncRunReport report = engine->run({both}, {both}, {}, {}, {});
    const SourceSyncMatch* match = matchFor(report, both, both);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->decision.status, SyncStatus::ambiguous);
    EXPECT_EQ(match->decision.reasons.back(),
              "The audio relationship cannot anchor the synchronization graph");
    EXPECT_TRUE(report.graphConflicts.empty()); // refused as a loop, not as a contradiction
    // The file is both camera and reference but is prepared and counted once.
    EXPECT_EQ(report.indexedFiles, 1);
}

TEST(SyncRunAnchoring, WithEveryCameraSynchronizedNoRecoveryRunsAndAdditionalFilesStayUnprepared) {
    RunRig rig;
    // The only camera is placed directly, which leaves recovery without a target. The stage is
    // then skipped although the settings allow it.
    rig.sync("c.wav", "r.wav", 3);
    auto engine = rig.engine();
    ProgressLog log;
    const SyncRunReport report =
        engine->run({rig.file("c.wav")}, {rig.file("r.wav")}, {rig.file("x.wav")}, {}, log.callback());
    EXPECT_EQ(stageKeys(report), (std::vector<std::string>{"audioPreparation", "directComparisons"}));
    EXPECT_FALSE(report.media.contains(url(rig.file("x.wav"))));
    EXPECT_EQ(report.indexedFiles, 2);
    EXPECT_EQ(log.calls.back(), std::make_pair(std::string("Audio analysis complete"), 1.0));
    // Both counters are filled in even when the run ends after the direct stage.
    EXPECT_TRUE(report.pairCacheHits.has_value());
    EXPECT_TRUE(report.maxPairConcurrency.has_value());
}

// --- recovery ----------------------------------------------------------------------------

TEST(SyncRecovery, WithoutAdditionalFilesTheStageStillShowsItsPreparationAndTheTarget) {
    // No pair is set up to match, so the camera fails its direct comparison and becomes the target
    // of recovery.
    RunRig rig;
    auto engine = rig.engine();
    ProgressLog log;
    const SyncRunReport report =
        engine->run({rig.file("c.wav")}, {rig.file("r.wav")}, {}, {}, log.callback());
    const auto texts = log.texts();
    auto at = std::find(texts.begin(), texts.end(), "Index recuperare · 0/0");
    ASSERT_NE(at, texts.end());
    // The target's text must follow at once, with no file text between, since there is nothing to
    // prepare.
    EXPECT_EQ(*std::next(at), "Recovery · 1/1 · c.wav");
    // Preparation begins where the direct stage ended, and the first target begins at 0.8; the
    // range between them belongs to the preparation of additional files.
    EXPECT_EQ(log.fractionOf("Index recuperare · 0/0"), 0.75);
    EXPECT_EQ(log.fractionOf("Recovery · 1/1 · c.wav"), 0.8);
    EXPECT_EQ(stageKeys(report),
              (std::vector<std::string>{"audioPreparation", "auxiliaryPreparation", "directComparisons",
                                        "recoveryIncludingAuxiliaryPreparation"}));
    // No partner: the recovery comparison still runs, with the expanded search.
    EXPECT_EQ(pairsOf(report, "recovery"),
              (std::vector<std::pair<std::string, std::string>>{{"c.wav", "r.wav"}}));
    EXPECT_TRUE(rig.measured().back().expanded);
}

TEST(SyncRecovery, PartnersComeFromTheFingerprintsThenFromSynchronizedCameras) {
    // One core, so that the order of the bridges can be compared exactly.
    RunRig rig(1);
    // k and t are cameras without a match; a is an additional file; r, a
    // reference, shares their sound but is never a partner.
    rig.group({"k.wav", "t.wav", "a.wav", "r.wav"}, 1);
    // Both are placed directly. They are therefore no targets themselves and become partners only
    // after the search by sound.
    rig.sync("s1.wav", "r.wav", 1);
    rig.sync("s2.wav", "r.wav", 2);
    auto engine = rig.engine();
    ProgressLog log;
    const SyncRunReport report =
        engine->run({rig.file("t.wav"), rig.file("s2.wav"), rig.file("k.wav"), rig.file("s1.wav")},
                    {rig.file("r.wav")}, {rig.file("a.wav")}, {}, log.callback());

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // For each target the partners found by sound come first, then the synchronized cameras in
    // path order. The target never gets itself as a partner, and r is left out although it shares
    // the sound.
    EXPECT_EQ(pairsOf(report, "bridge"), (Pairs{{"k.wav", "a.wav"},
                                                {"k.wav", "t.wav"},
                                                {"k.wav", "s1.wav"},
                                                {"k.wav", "s2.wav"},
                                                {"t.wav", "a.wav"},
                                                {"t.wav", "k.wav"},
                                                {"t.wav", "s1.wav"},
                                                {"t.wav", "s2.wav"}}));
    EXPECT_TRUE(pairsOf(report, "auxiliary-anchor").empty()); // no bridge was synchronized
    // Two targets share 0.19, so each window is 0.095 wide: k runs from 0.8 to 0.895, where t
    // begins.
    EXPECT_EQ(log.fractionOf("Recovery · 1/2 · k.wav"), 0.8);
    EXPECT_EQ(log.fractionOf("Recovery · 2/2 · t.wav"), 0.8 + 0.19 / 2);
    // Four links, one for each partner. With all of them done, the bar is at 0.8 + 0.095 * 0.45,
    // about 0.843.
    EXPECT_EQ(log.fractionOf("Recovery · k.wav · links 4/4"),
              SyncRunRules::bridgeFraction(0.8, 0.19 / 2, 4, 4));
    // One reference means one check, which completes the remaining 0.55 and ends k's window
    // exactly where t's begins.
    EXPECT_EQ(log.fractionOf("Recovery · k.wav · checking 1/1"), 0.8 + 0.19 / 2 * (0.45 + 0.55));
    // Every comparison of the stage uses the expanded search: 8 bridges and 2 checks.
    const auto measured = rig.measured();
    EXPECT_EQ(std::count_if(measured.begin(), measured.end(), [](const auto& m) { return m.expanded; }), 10);
}

TEST(SyncRecovery, AtMostTwelvePartnersAndThenNoSynchronizedCamera) {
    RunRig rig;
    std::vector<std::string> names = {"t.wav"};
    std::vector<fs::path> additional;
    for (int i = 0; i < 13; ++i) {
        // Numbered from 10 so that the names have equal length and sort in numeric order. Thirteen
        // files are one more than the limit.
        names.push_back("x" + std::to_string(10 + i) + ".wav");
        additional.push_back(rig.file(names.back()));
    }
    rig.group(names, 1);
    // A synchronized camera that would become a partner if a place were left.
    rig.sync("s.wav", "r.wav", 1);
    auto engine = rig.engine();
    const SyncRunReport report =
        engine->run({rig.file("t.wav"), rig.file("s.wav")}, {rig.file("r.wav")}, additional, {}, {});
    const auto bridges = pairsOf(report, "bridge");
    EXPECT_EQ(bridges.size(), 12u);
    // The files found by sound fill all twelve places, so s has to stay out.
    for (const auto& [camera, partner] : bridges)
        EXPECT_NE(partner, "s.wav");
}

// t1 and t2 share sound with the additional file x, which shares sound with
// the reference r; r2 is a second reference that x does not match.
RunRig& bridgeScene(RunRig& rig) {
    // The group lets the search by sound find the files as partners of each other. It decides
    // nothing about a measurement; that is set pair by pair below.
    rig.group({"t1.wav", "t2.wav", "x.wav"}, 1);
    // Offsets add up along a path: t1 lies on r at 50 + 100 = 150 and t2 at 20 + 100 = 120.
    // Neither has a direct match with r, so both depend on x.
    rig.sync("t1.wav", "x.wav", 50);
    rig.sync("t2.wav", "x.wav", 20);
    rig.sync("x.wav", "r.wav", 100);
    return rig;
}

TEST(SyncRecovery, AnAdditionalPartnerIsAnchoredOnceAndPlacesEveryTargetThroughTheGraph) {
    RunRig rig;
    bridgeScene(rig);
    const fs::path t1 = rig.file("t1.wav"), t2 = rig.file("t2.wav"), x = rig.file("x.wav");
    const fs::path r = rig.file("r.wav"), r2 = rig.file("r2.wav");
    auto engine = rig.engine();
    // One off the true 150 on purpose of comparison, so the hint from the metadata and the one
    // from the graph can be told apart below.
    const std::map<std::string, double> hints = {{pairKey(t1, r), 149.0}};
    const SyncRunReport report = engine->run({t1, t2}, {r, r2}, {x}, hints, {});

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    Pairs anchors = pairsOf(report, "auxiliary-anchor");
    std::sort(anchors.begin(), anchors.end());
    // Two targets use x, but it is compared with each reference once: after the first target it
    // counts as anchored. The list is sorted because the two comparisons may finish in either
    // order.
    EXPECT_EQ(anchors, (Pairs{{"x.wav", "r.wav"}, {"x.wav", "r2.wav"}}));
    // An additional file is a means to place cameras and gets no list of its own.
    EXPECT_FALSE(report.matches.contains(url(x)));

    // The values are the sums from bridgeScene(): 50 + 100 and 20 + 100.
    for (const auto& [target, offset] : {std::pair{t1, 150.0}, std::pair{t2, 120.0}}) {
        const SourceSyncMatch* match = matchFor(report, target, r);
        ASSERT_NE(match, nullptr);
        EXPECT_EQ(match->decision.status, SyncStatus::synchronized);
        EXPECT_NEAR(match->decision.model.offset, offset, 1e-9);
        EXPECT_TRUE(match->decision.recovered);
        EXPECT_EQ(match->decision.methods.back(), "audioGraph");
        EXPECT_EQ(match->decision.reasons.back(), "Indirect match through 2 verified audio relationships");
        EXPECT_EQ(report.matches.at(url(target)).front().reference, r);
        // The unmatched second reference stays as it was, not recovered.
        EXPECT_FALSE(matchFor(report, target, r2)->decision.recovered);
    }
    // The prediction is the first hint of the recovery comparison, the metadata hint next.
    for (const auto& measured : rig.measured()) {
        // The pair is measured twice, in the direct stage and in recovery. The expanded flag picks
        // the second, the only one that can have a prediction from the graph.
        if (measured.camera == "t1.wav" && measured.reference == "r.wav" && measured.expanded) {
            ASSERT_EQ(measured.hints.size(), 2u);
            EXPECT_NEAR(measured.hints[0], 150.0, 1e-9);
            EXPECT_EQ(measured.hints[1], 149.0);
        }
        if (measured.camera == "t1.wav" && measured.reference == "r2.wav" && measured.expanded) {
            // x does not match r2, so the graph has no path to it, and the metadata hint was given
            // for r alone.
            EXPECT_TRUE(measured.hints.empty());
        }
    }
    EXPECT_TRUE(report.graphConflicts.empty());
}

TEST(SyncRecovery, APartnerWhoseAnchoringFailedIsAnchoredAgainByALaterTarget) {
    RunRig rig;
    bridgeScene(rig);
    // Anchoring x now succeeds against r and fails against r2, which leaves it incomplete.
    rig.pair("x.wav", "r2.wav", {PairBehaviour::failing});
    const fs::path t1 = rig.file("t1.wav"), t2 = rig.file("t2.wav"), x = rig.file("x.wav");
    const fs::path r = rig.file("r.wav"), r2 = rig.file("r2.wav");
    auto engine = rig.engine();
    const SyncRunReport report = engine->run({t1, t2}, {r, r2}, {x}, {}, {});

    // The failure is recorded under the pair although x is not a camera of the run.
    EXPECT_EQ(report.failures.at(pairKey(x, r2)), "Cannot compare x.wav with r2.wav");
    int failedAttempts = 0;
    for (const auto& measured : rig.measured())
        if (measured.camera == "x.wav" && measured.reference == "r2.wav")
            ++failedAttempts;
    // One attempt for each target: a failed measurement is not cached and an incomplete anchoring
    // is not marked as done, so t2 tries again.
    EXPECT_EQ(failedAttempts, 2);
    // The successful half is recorded each time, from the pair cache the second time.
    EXPECT_EQ(pairsOf(report, "auxiliary-anchor"),
              (std::vector<std::pair<std::string, std::string>>{{"x.wav", "r.wav"}, {"x.wav", "r.wav"}}));
    // Never anchored, so nothing is placed through it.
    for (const fs::path& target : {t1, t2})
        for (const SourceSyncMatch& match : report.matches.at(url(target)))
            EXPECT_NE(match.decision.status, SyncStatus::synchronized);
}

TEST(SyncRecovery, AnotherCameraAsPartnerGetsABridgeEdgeButIsNeverAnchored) {
    RunRig rig;
    rig.group({"k.wav", "t.wav"}, 1);
    // The result is set for t against k in this direction, so the bridge to look for has t as its
    // source.
    rig.sync("t.wav", "k.wav", 5);
    const fs::path k = rig.file("k.wav"), t = rig.file("t.wav"), r = rig.file("r.wav");
    auto engine = rig.engine();
    const SyncRunReport report = engine->run({k, t}, {r}, {}, {}, {});
    // Only additional files are compared with the references as partners. A camera has had its own
    // direct comparisons already.
    EXPECT_TRUE(pairsOf(report, "auxiliary-anchor").empty());
    bool bridged = false;
    // The flag starts as false, so the test fails both when the bridge was not measured and when
    // it did not match.
    for (const SyncPairDiagnostic& d : report.diagnostics)
        if (d.stage == "bridge" && d.source == t && d.reference == k)
            bridged = d.decision.status == SyncStatus::synchronized;
    EXPECT_TRUE(bridged);
}

TEST(SyncRecovery, ARecoveryDecisionThatDisagreesWithTheGraphBecomesAmbiguous) {
    RunRig rig;
    bridgeScene(rig);
    // Set for the expanded search alone. The direct comparison still finds nothing, which makes t1
    // a target, and recovery then measures 140 where the graph predicts 50 + 100 = 150.
    rig.expandedPair("t1.wav", "r.wav", {PairBehaviour::synchronized, 140});
    const fs::path t1 = rig.file("t1.wav"), x = rig.file("x.wav"), r = rig.file("r.wav");
    auto engine = rig.engine();
    const SyncRunReport report = engine->run({t1}, {r}, {x}, {}, {});
    const SourceSyncMatch* match = matchFor(report, t1, r);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->decision.status, SyncStatus::ambiguous);
    // The measured offset is kept beside the doubt and not replaced by the predicted one.
    EXPECT_NEAR(match->decision.model.offset, 140, 1e-9);
    EXPECT_EQ(match->decision.reasons.back(), "Audio and the synchronization graph do not agree");
    EXPECT_FALSE(match->decision.recovered);
}

TEST(SyncRecovery, ANewMatchThatAgreesInOffsetButNotInDriftIsRefusedAsAnAnchor) {
    // The verdict compares offsets only; the graph also compares rates.
    RunRig rig;
    bridgeScene(rig);
    // The offset equals the predicted 150, so the verdict lets the match through as synchronized.
    // The rate of 1.001 contradicts the path through x, and the match is lowered when it is
    // offered to the graph as an edge.
    rig.expandedPair("t1.wav", "r.wav", {PairBehaviour::synchronized, 150, 1.001});
    const fs::path t1 = rig.file("t1.wav"), x = rig.file("x.wav"), r = rig.file("r.wav");
    auto engine = rig.engine();
    const SyncRunReport report = engine->run({t1}, {r}, {x}, {}, {});
    const SourceSyncMatch* match = matchFor(report, t1, r);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->decision.status, SyncStatus::ambiguous);
    EXPECT_NEAR(match->decision.model.rate, 1.001, 1e-6);
    EXPECT_EQ(match->decision.reasons.back(), "Audio and the synchronization graph do not agree");
    EXPECT_FALSE(match->decision.recovered); // only a synchronized decision counts as recovered
    // A contradiction is also listed by the URLs of its two ends, unlike the loop of a file with
    // itself, which leaves this list empty.
    EXPECT_EQ(report.graphConflicts,
              std::vector<std::string>{"Ciclu contradictoriu: " + url(t1) + " ↔ " + url(r)});
}

// With several cores the stage measures bridges before their target's turn,
// side by side with the partner search and with the target before; it must
// compare exactly the pairs, and reach exactly the report and the progress
// texts, of the stage on one core, which takes one target after the other.
struct RecoveryScene {
    // Also names the test case, so it must be unique and made of letters and digits.
    std::string name;
    // Applied to a new rig for each number of cores, so it must set up everything the scene needs
    // and keep no state between calls.
    std::function<void(RunRig&)> configure;
    // Plain names, turned into paths by each rig, because every rig works in its own directory.
    std::vector<std::string> cameras, references, additional;
};

// GoogleTest finds this by argument lookup and shows the name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const RecoveryScene& scene, std::ostream* out) {
    *out << scene.name;
}

class SyncRecoveryOrder : public ::testing::TestWithParam<RecoveryScene> {};

TEST_P(SyncRecoveryOrder, SeveralCoresCompareThePairsAndReachTheReportOfOneCore) {
    const RecoveryScene& scene = GetParam();
    // Holds what both runs must share once the differences that do not matter are removed. The
    // measurements are sorted, while the progress keeps its order because that order is part of
    // the promise.
    struct Result {
        Json report;
        std::vector<std::string> measured;
        std::vector<std::string> progress;
    };
    auto runOn = [&](int cores) {
        // A new rig for each run, so the second cannot profit from the caches of the first.
        RunRig rig(cores);
        scene.configure(rig);
        auto files = [&](const std::vector<std::string>& names) {
            std::vector<fs::path> out;
            for (const std::string& name : names)
                out.push_back(rig.file(name));
            return out;
        };
        auto engine = rig.engine();
        ProgressLog log;
        const SyncRunReport report = engine->run(files(scene.cameras), files(scene.references),
                                                 files(scene.additional), {}, log.callback());
        // File names in place of the rig's directory; timings and widths
        // aside; pair records in one order.
        std::string text = report.toJson().dump();
        const std::string directory = rig.file("").string();
        // Every replacement shortens the text, so the loop ends once no occurrence is left. It
        // needs a directory text that is not empty, since an empty one would be found forever.
        for (std::size_t at; (at = text.find(directory)) != std::string::npos;)
            text.replace(at, directory.size(), "");
        Json json = Json::parse(text);
        // These depend on the clock and on the number of cores and would differ between two
        // correct runs.
        for (const char* key : {"seconds", "stageSeconds", "maxPairConcurrency"})
            json.erase(key);
        std::vector<std::string> records;
        // Records are added as comparisons finish, so their order may differ between the runs.
        // Sorting the dumped texts compares them as a set that keeps duplicates.
        for (const Json& record : json["diagnostics"])
            records.push_back(record.dump());
        std::sort(records.begin(), records.end());
        json["diagnostics"] = records;

        Result result{json, {}, {}};
        // The hints are part of the line: a recovery comparison started too early would lack the
        // prediction from the graph and show up here, even if its result were the same.
        for (const auto& m : rig.measured())
            result.measured.push_back(m.camera + "|" + m.reference + "|" + (m.expanded ? "e" : "") + "|" +
                                      Json(m.hints).dump());
        std::sort(result.measured.begin(), result.measured.end());
        // Only the texts of the recovery stage are compared, in the order in which they were
        // reported.
        for (const std::string& text : log.texts())
            if (text.rfind("Recovery", 0) == 0)
                result.progress.push_back(text);
        return result;
    };
    const Result one = runOn(1), eight = runOn(8);
    EXPECT_EQ(eight.report, one.report);
    EXPECT_EQ(eight.measured, one.measured);
    EXPECT_EQ(eight.progress, one.progress);
    // Two runs without any recovery would be equal too; this makes sure that the scene reaches the
    // stage.
    EXPECT_FALSE(one.progress.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SyncRecoveryOrder,
    ::testing::Values(
        // Two targets placed through an additional file, and a synchronized camera.
        RecoveryScene{"throughAnAdditionalFile",
                      [](RunRig& rig) {
                          bridgeScene(rig);
                          rig.sync("c.wav", "r.wav", 10);
                          // This contradicts the way through x: 3 + 10 = 13 on r here against 20 +
                          // 100 = 120 there. The order in which links enter the graph can
                          // therefore show in the report, and has to be the same on eight cores.
                          rig.sync("t2.wav", "c.wav", 3);
                      },
                      {"c.wav", "t1.wav", "t2.wav"},
                      {"r.wav", "r2.wav"},
                      {"x.wav"}},
        // t2 shares no sound with t1 and is compared with it only once t1 is
        // recovered through x; t0 is never placed, so no later target is
        // compared with it; a failing bridge and a failing check.
        RecoveryScene{"throughAnEarlierTarget",
                      [](RunRig& rig) {
                          rig.group({"t1.wav", "x.wav"}, 1);
                          rig.sync("t1.wav", "x.wav", 50);
                          rig.sync("x.wav", "r.wav", 100);
                          // Once t1 stands at 50 + 100 = 150 on r, t2 can follow at 7 + 150 = 157.
                          // The link to t1 must therefore wait for the result of t1's own turn.
                          rig.sync("t2.wav", "t1.wav", 7);
                          rig.sync("s.wav", "r.wav", 1);
                          rig.pair("t2.wav", "s.wav", {PairBehaviour::failing});
                          // Fails in the expanded search alone, so the direct comparison of the
                          // same pair still goes through.
                          rig.expandedPair("t1.wav", "r2.wav", {PairBehaviour::failing});
                      },
                      {"s.wav", "t0.wav", "t1.wav", "t2.wav"},
                      {"r.wav", "r2.wav"},
                      {"x.wav"}},
        // u shares landmarks with a and x but matches nothing: its recovery
        // comparisons do not wait for a's.
        RecoveryScene{"anUnrelatedCameraAfterAPlacedOne",
                      [](RunRig& rig) {
                          rig.group({"a.wav", "u.wav", "x.wav"}, 1);
                          // Places a at 30 + 100 = 130 on r, while u is found as a partner by
                          // sound but has no matching pair.
                          rig.sync("a.wav", "x.wav", 30);
                          rig.sync("x.wav", "r.wav", 100);
                          rig.sync("s.wav", "r.wav", 1);
                      },
                      {"a.wav", "s.wav", "u.wav"},
                      {"r.wav"},
                      {"x.wav"}},
        // More possible partners than the limit, so that nothing is measured
        // before the partner search; the next target's bridges still are.
        RecoveryScene{"moreFilesThanPartners",
                      [](RunRig& rig) {
                          // Of the eleven additional files four share the sound. Together with u
                          // and the two synchronized cameras, t has 14 possible partners for 12
                          // places.
                          rig.group({"t.wav", "u.wav", "x10.wav", "x11.wav", "x12.wav", "x13.wav"}, 1);
                          rig.sync("t.wav", "x10.wav", 5);
                          rig.sync("x10.wav", "r.wav", 20);
                          rig.sync("s1.wav", "r.wav", 1);
                          rig.sync("s2.wav", "r.wav", 2);
                          // u is placed through a synchronized camera and not through the files it
                          // shares sound with: 4 + 2 = 6 on r.
                          rig.sync("u.wav", "s2.wav", 4);
                      },
                      {"s1.wav", "s2.wav", "t.wav", "u.wav"},
                      {"r.wav"},
                      {"x10.wav", "x11.wav", "x12.wav", "x13.wav", "x14.wav", "x15.wav", "x16.wav", "x17.wav",
                       "x18.wav", "x19.wav", "x20.wav"}}),
    [](const ::testing::TestParamInfo<RecoveryScene>& info) { return info.param.name; });

// --- cancellation ------------------------------------------------------------------------

struct CancellationCase {
    std::string trigger;  // the progress text at which the run is cancelled
    std::string blocking; // a preparation ("file.wav") or a measurement ("cam.wav|ref.wav") that waits until
                          // cancelled
};

class SyncRunCancellation : public ::testing::TestWithParam<CancellationCase> {};

TEST_P(SyncRunCancellation, EndsPromptlyWithoutAReportAndTheEngineRunsAgain) {
    const CancellationCase& c = GetParam();
    RunRig rig;
    // Used before each of the two runs, because the blocking behaviour overwrites one of the pairs
    // it sets.
    auto configure = [&] {
        bridgeScene(rig);
        rig.sync("c.wav", "r.wav", 10);
    };
    configure();
    // The bar tells a measurement, named by both its files, from a preparation, named by one.
    const auto bar = c.blocking.find('|');
    // Must follow configure(), which would otherwise set the pair back to its normal result and
    // leave nothing to interrupt.
    if (bar != std::string::npos)
        rig.pair(c.blocking.substr(0, bar), c.blocking.substr(bar + 1), {PairBehaviour::blocking});
    else if (!c.blocking.empty())
        rig.files.blocking = {c.blocking};
    const fs::path cam = rig.file("c.wav"), t1 = rig.file("t1.wav"), r = rig.file("r.wav");
    // y matches nothing and is there to give the preparation of additional files a second file, so
    // that one can block after the other is done.
    const std::vector<fs::path> additional = {rig.file("x.wav"), rig.file("y.wav")};
    auto engine = rig.engine();

    std::stop_source source;
    ProgressLog log;
    // Atomic because progress may be reported from another thread than the one that reads the
    // flag.
    std::atomic<bool> triggered{false};
    log.onCall = [&](const std::string& text) {
        // Compares the whole text, so the stop comes at one exact point and not at the first text
        // that begins alike.
        if (text == c.trigger) {
            triggered = true;
            source.request_stop();
        }
    };
    {
        // The scope ends before the second run, which would otherwise find the token already
        // stopped.
        CancellationScope scope(source.get_token());
        EXPECT_THROW(engine->run({cam, t1}, {r}, additional, {}, log.callback()), CancellationError);
    }
    // Shows that the trigger text was really reported, so a wrong text in the case table cannot
    // pass unnoticed.
    EXPECT_TRUE(triggered);
    EXPECT_EQ(log.texts().back(), c.trigger); // nothing is reported after the cancellation
    EXPECT_FALSE(engine->state().running);
    // run() may return only after the preparations it started have ended; a count above zero would
    // mean that one is still at work.
    EXPECT_EQ(engine->state().preparing, 0u);

    // The same engine runs again, to the end.
    rig.files.blocking.clear();
    if (bar != std::string::npos)
        rig.pair(c.blocking.substr(0, bar), c.blocking.substr(bar + 1), {});
    // Has to come after the pair is reset, because the reset also clears the match that was set
    // for it, and the second run needs c on r and t1 on x.
    configure();
    const SyncRunReport report = engine->run({cam, t1}, {r}, additional, {}, {});
    EXPECT_EQ(matchFor(report, cam, r)->decision.status, SyncStatus::synchronized);
    // t1 can be placed only through x, so this shows that the whole recovery stage works again
    // after the cancellation.
    EXPECT_TRUE(matchFor(report, t1, r)->decision.recovered);
}

// Where a blocking step is named, the cancellation interrupts it while it runs.
// (The bridge to the synchronized camera c is measured ahead of the target's
// turn, so it is the first link.)
INSTANTIATE_TEST_SUITE_P(EachStage, SyncRunCancellation,
                         ::testing::Values(CancellationCase{"Index audio · 0/3", ""},
                                           CancellationCase{"Index audio · c.wav · 1/3", "r.wav"},
                                           CancellationCase{"Audio methods · 0/2 comparisons", ""},
                                           CancellationCase{"Audio methods · 1/2 comparisons", "c.wav|r.wav"},
                                           CancellationCase{"Index recuperare · x.wav · 1/2", "y.wav"},
                                           CancellationCase{"Recovery · 1/1 · t1.wav", ""},
                                           CancellationCase{"Recovery · t1.wav · links 1/2", "t1.wav|x.wav"},
                                           CancellationCase{"Recovery · x.wav · auxiliary references 1/1",
                                                            ""},
                                           CancellationCase{"Recovery · t1.wav · checking 1/1", ""}));

} // namespace
