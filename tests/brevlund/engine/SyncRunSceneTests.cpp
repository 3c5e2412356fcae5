// Whole analysis runs over synthetic scenes with the real subsystems:
// decoding, features, the multi-method measurement, the caches, the graph.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/decision/SyncEngineEvidence.hpp"
#include "brevlund/engine/ProgressLog.hpp"
#include "brevlund/engine/ReportLookup.hpp"
#include "brevlund/engine/RunScenes.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/features/AudioFeatures.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
using runfakes::ProgressLog;
namespace fs = std::filesystem;

namespace {

// The standard heavy steps, counted: decodes (through the analysis store's
// decoder), feature extractions and pair measurements.
struct CountingSteps {
    // The counters are atomic because the engine may run these steps on several threads at once.
    std::atomic<int> decodes{0};
    std::atomic<int> extractions{0};
    std::atomic<int> measurements{0};
    // Used by the prepareAudio step through this object, so it has to live as long as an engine
    // holding the seams.
    std::unique_ptr<AudioAnalysisStore> store;

    // The returned steps capture this, so the object must outlive the engine; the tests declare it
    // first for that reason. The same cache directory has to go to the store and to the engine, or
    // a warm run would not find the decoded audio.
    SyncEngine::Seams seams(const fs::path& cache) {
        AudioAnalysisStore::Hooks hooks = AudioAnalysisStore::Hooks::standard();
        // The standard decoder is copied out before the hook is replaced, so the wrapper forwards
        // to the original and not to itself.
        auto decode = hooks.extractNative;
        hooks.extractNative = [this, decode](const fs::path& source, const fs::path& destination) {
            ++decodes;
            return decode(source, destination);
        };
        store = std::make_unique<AudioAnalysisStore>(cache, hooks);
        SyncEngine::Seams s;
        // Not counted here: preparation is also called for cached files, and only the decoder hook
        // above tells real work from a cache hit.
        s.prepareAudio = [this](const fs::path& canonical) { return store->prepare(canonical); };
        s.extractFeatures = [this](const PreparedAudio& audio) {
            ++extractions;
            return AudioFeatures::extract(audio);
        };
        s.measure = [this](const SyncEngine::MeasurementInput& input) {
            // Counted on entry, so a measurement that throws counts as well. Pairs answered from
            // the pair cache do not get here, which the warm run below relies on.
            ++measurements;
            return SyncEngineEvidence::evidence(*input.camera, *input.reference, input.cameraAudio->pcm,
                                                input.referenceAudio->pcm, input.expanded, input.hints,
                                                input.fingerprintIndex.get());
        };
        return s;
    }
};

using runtests::matchFor;

// A std::map iterates in key order, so expected lists are written alphabetically, not in the order
// the stages ran.
std::vector<std::string> keysOf(const std::map<std::string, double>& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map)
        keys.push_back(key);
    return keys;
}

// The synthetic media is made once and shared by the tests of the suite, which must therefore
// leave it unchanged. The cache directory is a normal member and thus new for each test, so no
// test starts warm through another one.
class SyncRunScenes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = new TempDir();
        scenes_ = runscenes::makeScenes(media_->path());
    }
    static void TearDownTestSuite() {
        // The suite owns this pointer from SetUpTestSuite until here, after its last test.
        delete media_;
        media_ = nullptr;
    }

    static TempDir* media_;
    static runscenes::Scenes scenes_;
    TempDir cache_;
};

TempDir* SyncRunScenes::media_ = nullptr;
runscenes::Scenes SyncRunScenes::scenes_;

TEST_F(SyncRunScenes, PlacesEachCameraDirectlyOrThroughTheAdditionalFile) {
    const auto& s = scenes_;
    // The default settings include the recovery stage, which C3 needs.
    SyncEngine engine(cache_.path(), SyncSettings());
    ProgressLog log;
    const SyncRunReport report = engine.run(s.cameras(), s.references(), s.additional(), {}, log.callback());

    // C1 and C2 directly, each on its own scene's reference.
    const SourceSyncMatch* c1 = matchFor(report, s.c1, s.r1);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->decision.status, SyncStatus::synchronized);
    EXPECT_NEAR(c1->decision.model.offset, 10.0, 0.001);
    EXPECT_FALSE(c1->decision.recovered);
    const SourceSyncMatch* c2 = matchFor(report, s.c2, s.r2);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->decision.status, SyncStatus::synchronized);
    EXPECT_NEAR(c2->decision.model.offset, 25.5, 0.001);
    // The best match stands first in a camera's list, so the front entry must be the reference of
    // the camera's own scene.
    EXPECT_EQ(report.matches.at(FileURL::absoluteString(s.c1)).front().reference, s.r1);
    EXPECT_EQ(report.matches.at(FileURL::absoluteString(s.c2)).front().reference, s.r2);

    // C3 overlaps no reference: placed on R1 through X and the graph.
    const SourceSyncMatch* c3 = matchFor(report, s.c3, s.r1);
    ASSERT_NE(c3, nullptr);
    EXPECT_EQ(c3->decision.status, SyncStatus::synchronized);
    EXPECT_NEAR(c3->decision.model.offset, 150.0, 0.001);
    EXPECT_TRUE(c3->decision.recovered);
    // Asserted, not expected, because back() on an empty vector is undefined.
    ASSERT_FALSE(c3->decision.methods.empty());
    EXPECT_EQ(c3->decision.methods.back(), "audioGraph");
    EXPECT_EQ(c3->decision.reasons.back(), "Indirect match through 2 verified audio relationships");
    // X's own decisions never reach the matches.
    EXPECT_EQ(report.matches.size(), 3u);
    EXPECT_FALSE(report.matches.contains(FileURL::absoluteString(s.x)));

    // Every file was prepared, X in recovery; keys are URL texts (a space is %20).
    EXPECT_EQ(report.indexedFiles, 6);
    EXPECT_EQ(report.media.size(), 6u);
    EXPECT_TRUE(report.media.contains(FileURL::absoluteString(s.x)));
    EXPECT_TRUE(report.media.contains(FileURL::absoluteString(s.c2)));
    EXPECT_NE(FileURL::absoluteString(s.c2).find("camera%20two.wav"), std::string::npos);
    EXPECT_NEAR(report.media.at(FileURL::absoluteString(s.r1)).duration, 120.0, 1e-9);
    EXPECT_TRUE(report.failures.empty());
    // The report carries the engine's version text, so a change of that text has to be made here
    // too.
    EXPECT_EQ(report.engine, "1.2.2");
    ASSERT_TRUE(report.stageSeconds.has_value());
    // The auxiliary and recovery keys are there because C3 remained for recovery; a run that ends
    // after the direct stage has just the other two.
    EXPECT_EQ(keysOf(*report.stageSeconds),
              (std::vector<std::string>{"audioPreparation", "auxiliaryPreparation", "directComparisons",
                                        "recoveryIncludingAuxiliaryPreparation"}));
    EXPECT_EQ(report.pairCacheHits, 0);
    ASSERT_TRUE(report.maxPairConcurrency.has_value());
    // The width reached depends on the machine and on scheduling, so just the lower bound is
    // fixed.
    EXPECT_GE(*report.maxPairConcurrency, 1);

    // One diagnostic per comparison: six direct; for C3 bridges to X and to
    // the synchronized cameras C1 and C2, X anchored against both references,
    // and C3 checked again against both.
    std::map<std::string, int> stages;
    for (const SyncPairDiagnostic& d : report.diagnostics)
        ++stages[d.stage];
    // Three cameras against two references make the 6 direct comparisons. With 3 bridges, 2
    // anchors and 2 checks the run has 13, the number the cache test below counts again.
    EXPECT_EQ(stages, (std::map<std::string, int>{
                          {"auxiliary-anchor", 2}, {"bridge", 3}, {"direct", 6}, {"recovery", 2}}));

    // Progress: the exact texts, in order, with fractions that never step back.
    const std::vector<std::string> texts = log.texts();
    ASSERT_FALSE(texts.empty());
    // Three cameras and two references. X is not part of this count and gets its own 0/1 when
    // recovery starts.
    EXPECT_EQ(texts.front(), "Index audio · 0/5");
    EXPECT_EQ(texts.back(), "Audio analysis complete");
    EXPECT_EQ(log.calls.back().second, 1.0);
    // These ten texts must follow each other without a gap. The texts before them, and the links
    // and checks after them, are left open here.
    std::vector<std::string> expected = {"Audio methods · 0/6 comparisons"};
    for (int k = 1; k <= 6; ++k)
        expected.push_back("Audio methods · " + std::to_string(k) + "/6 comparisons");
    expected.push_back("Index recuperare · 0/1");
    expected.push_back("Index recuperare · X.wav · 1/1");
    expected.push_back("Recovery · 1/1 · C3.wav");
    auto directStart = std::find(texts.begin(), texts.end(), expected.front());
    ASSERT_NE(directStart, texts.end());
    EXPECT_EQ(std::vector<std::string>(directStart, directStart + static_cast<long>(expected.size())),
              expected);
    // The small tolerance allows for rounding where one window ends and the next begins, since the
    // two edges are computed by different formulas.
    for (std::size_t i = 1; i < log.calls.size(); ++i)
        EXPECT_GE(log.calls[i].second, log.calls[i - 1].second - 1e-12) << log.calls[i].first;
}

TEST(SyncRunGapScene, ACameraHeardOnlyInTheGapIsPlacedThroughItsPartners) {
    TempDir media, cache;
    const runscenes::GapScene s = runscenes::makeGapScene(media.path());
    SyncEngine engine(cache.path(), SyncSettings());
    // No additional files are passed: the cameras A and B themselves have to serve as the
    // partners.
    const SyncRunReport report = engine.run(s.cameras(), s.references(), {}, {}, {});

    // A and B directly, each on the reference it overlaps.
    const SourceSyncMatch* a = matchFor(report, s.a, s.r1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->decision.status, SyncStatus::synchronized);
    EXPECT_FALSE(a->decision.recovered);
    EXPECT_NEAR(a->decision.model.offset, 60, 0.001);
    const SourceSyncMatch* b = matchFor(report, s.b, s.r2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->decision.status, SyncStatus::synchronized);
    EXPECT_FALSE(b->decision.recovered);
    // A negative offset means that B starts 20 before its reference does.
    EXPECT_NEAR(b->decision.model.offset, -20, 0.001);

    // G shares no audio with either reference: its direct comparisons place
    // it nowhere, whatever the same voices make the coarse methods say.
    int direct = 0;
    for (const SyncPairDiagnostic& d : report.diagnostics) {
        if (d.source != s.g || d.stage != "direct")
            continue;
        ++direct;
        EXPECT_NE(d.decision.status, SyncStatus::synchronized) << d.reference;
    }
    // Without this count the loop would also pass if the report held no direct comparison of G at
    // all.
    EXPECT_EQ(direct, 2);

    // Placed through A on R1 (G starts where R1 ends) and through B on R2,
    // each a recovered match through the graph at the scene's own offset.
    // Both references place it equally well, so both are left for review as
    // for any camera two recorders place alike; no direct evidence disagrees.
    const struct {
        fs::path reference;
        // Each is a sum over two links: A at 60 on R1 and G at 90 on A give 150, while B at -20 on
        // R2 and G at -40 on B give -60.
        double offset;
    } placements[] = {{s.r1, 150}, {s.r2, -60}};
    for (const auto& [reference, offset] : placements) {
        const SourceSyncMatch* g = matchFor(report, s.g, reference);
        ASSERT_NE(g, nullptr) << reference;
        const SyncDecision& d = g->decision;
        // The flag is set although the status ends as ambiguous: the graph's verdict marks the
        // match as recovered, and the comparison between references lowers the status afterwards.
        EXPECT_TRUE(d.recovered) << reference;
        ASSERT_FALSE(d.methods.empty());
        EXPECT_EQ(d.methods.back(), "audioGraph") << reference;
        EXPECT_NEAR(d.model.offset, offset, 0.001) << reference;
        EXPECT_EQ(d.status, SyncStatus::ambiguous) << reference;
        // Searches the whole list, because the reason about several references is added to the one
        // from the graph and back() would show just one of them.
        const auto has = [&](const char* reason) {
            return std::find(d.reasons.begin(), d.reasons.end(), reason) != d.reasons.end();
        };
        EXPECT_TRUE(has("Indirect match through 2 verified audio relationships")) << reference;
        EXPECT_TRUE(has("Multiple reference files have similarly close matches")) << reference;
        EXPECT_FALSE(has("Audio and the synchronization graph do not agree")) << reference;
    }
}

TEST_F(SyncRunScenes, ASecondRunOnTheSameCacheDecodesExtractsAndMeasuresNothing) {
    const auto& s = scenes_;
    CountingSteps cold;
    // The engine and the store inside the seams are given the same directory, which is all that
    // the second run inherits.
    SyncEngine first(cache_.path(), SyncSettings(), cold.seams(cache_.path()));
    const SyncRunReport before = first.run(s.cameras(), s.references(), s.additional(), {}, {});
    EXPECT_EQ(cold.decodes, 6);
    EXPECT_EQ(cold.extractions, 6);
    // 6 direct, 3 bridge, 2 anchor and 2 recovery comparisons.
    EXPECT_EQ(cold.measurements, 13);
    EXPECT_EQ(before.cacheHits, 0);

    // New counters, store and engine, so nothing held in memory can answer; zero work proves that
    // the results came from the directory.
    CountingSteps warm;
    SyncEngine second(cache_.path(), SyncSettings(), warm.seams(cache_.path()));
    const SyncRunReport after = second.run(s.cameras(), s.references(), s.additional(), {}, {});
    EXPECT_EQ(warm.decodes, 0);
    EXPECT_EQ(warm.extractions, 0);
    EXPECT_EQ(warm.measurements, 0);
    EXPECT_EQ(after.cacheHits, 6);
    EXPECT_EQ(after.pairCacheHits, 13);
    // A pair taken from the cache still gets its diagnostic, so a warm report is as complete as a
    // cold one.
    EXPECT_EQ(after.diagnostics.size(), 13u);
    EXPECT_EQ(after.matches, before.matches);
    EXPECT_EQ(after.media, before.media);
}

TEST_F(SyncRunScenes, ASecondRunTakesThePartnerSearchFromTheCacheAndRepeatsItOnlyForADamagedEntry) {
    const auto& s = scenes_;
    // Builds a new engine for each call, so a partner search can be reused only through the files
    // in cache_.
    auto run = [&] {
        SyncEngine engine(cache_.path(), SyncSettings());
        return engine.run(s.cameras(), s.references(), s.additional(), {}, {});
    };
    auto bridges = [](const SyncRunReport& report) {
        std::vector<std::string> partners;
        for (const SyncPairDiagnostic& d : report.diagnostics)
            if (d.stage == "bridge")
                partners.push_back(d.reference.filename().string());
        // Sorted because the order of the bridge records is not part of this test. Capitals come
        // first, hence "camera two.wav" at the end.
        std::sort(partners.begin(), partners.end());
        return partners;
    };
    const SyncRunReport first = run();
    EXPECT_EQ(bridges(first), (std::vector<std::string>{"C1.wav", "X.wav", "camera two.wav"}));
    // One entry, for the one target C3.
    std::vector<fs::path> entries;
    // The prefix has to match the name the engine gives these entries. If it changes, the list
    // stays empty and the assertion below stops the test before entries[0] is read.
    for (const auto& item : fs::directory_iterator(cache_.path()))
        if (item.path().filename().string().starts_with("candidates-v01-"))
            entries.push_back(item.path());
    ASSERT_EQ(entries.size(), 1u);
    // Kept to check later that a repeated search writes the very same bytes, and to cut a
    // truncated entry from.
    const std::string found = readWholeFile(entries[0]);

    // An entry that reads as no candidates is taken as it is: no query finds
    // X, so C3 is bridged to the synchronized cameras only and stays unplaced.
    writeFileAtomically(entries[0], std::string_view("[]"));
    const SyncRunReport emptied = run();
    // The synchronized cameras are still there because they are added after the search and do not
    // come from its cached result.
    EXPECT_EQ(bridges(emptied), (std::vector<std::string>{"C1.wav", "camera two.wav"}));
    EXPECT_NE(matchFor(emptied, s.c3, s.r1)->decision.status, SyncStatus::synchronized);

    // A damaged entry is searched again and written anew.
    for (const std::string& damaged :
         std::vector<std::string>{"", "[{\"id\": \"x\"}]", found.substr(0, found.size() / 2)}) {
        // The three forms are an empty file, valid JSON without usable candidates, and an entry
        // cut in half. All must count as damaged, unlike the well-formed empty list above.
        writeFileAtomically(entries[0], std::string_view(damaged));
        const SyncRunReport again = run();
        EXPECT_EQ(bridges(again), bridges(first));
        EXPECT_EQ(again.matches, first.matches);
        EXPECT_EQ(readWholeFile(entries[0]), found);
    }
}

TEST_F(SyncRunScenes, WithoutDeepRecoveryTheAdditionalFileIsNeverPrepared) {
    const auto& s = scenes_;
    SyncSettings settings;
    // Turns off the whole recovery stage, so C3 keeps what the direct comparisons gave it.
    settings.deepRecovery = false;
    CountingSteps steps;
    SyncEngine engine(cache_.path(), settings, steps.seams(cache_.path()));
    ProgressLog log;
    const SyncRunReport report = engine.run(s.cameras(), s.references(), s.additional(), {}, log.callback());

    EXPECT_EQ(steps.decodes, 5);
    EXPECT_EQ(report.indexedFiles, 5);
    EXPECT_FALSE(report.media.contains(FileURL::absoluteString(s.x)));
    EXPECT_EQ(keysOf(*report.stageSeconds),
              (std::vector<std::string>{"audioPreparation", "directComparisons"}));
    // C3 still has its list of direct decisions; none of them may claim a placement, because it
    // overlaps neither reference.
    for (const SourceSyncMatch& match : report.matches.at(FileURL::absoluteString(s.c3)))
        EXPECT_NE(match.decision.status, SyncStatus::synchronized);
    EXPECT_EQ(matchFor(report, s.c1, s.r1)->decision.status, SyncStatus::synchronized);
    for (const std::string& text : log.texts())
        EXPECT_FALSE(text.starts_with("Index recuperare") || text.starts_with("Recovery")) << text;
    EXPECT_EQ(log.texts().back(), "Audio analysis complete");
}

TEST_F(SyncRunScenes, CancellationInEachStageEndsTheRunAndTheNextRunSucceeds) {
    const auto& s = scenes_;
    // One engine and one cache serve all the rounds, so a later round may find files and pairs of
    // an earlier one in the cache. The progress texts must appear all the same, or the later
    // prefixes would never trigger.
    SyncEngine engine(cache_.path(), SyncSettings());
    // Each run is cancelled at the first progress text with its prefix.
    for (const std::string prefix : {"Index audio · C1.wav", "Audio methods · 1/", "Index recuperare · 0/",
                                     "Recovery · C3.wav · links 1/", "Recovery · C3.wav · checking 1/"}) {
        // A stop request cannot be withdrawn, so each round needs a new source.
        std::stop_source source;
        ProgressLog log;
        log.onCall = [&](const std::string& text) {
            if (text.starts_with(prefix))
                source.request_stop();
        };
        // run() takes no token; it finds the one set by this scope, which ends with the round. The
        // final run below is therefore not cancelled.
        CancellationScope scope(source.get_token());
        EXPECT_THROW(engine.run(s.cameras(), s.references(), s.additional(), {}, log.callback()),
                     CancellationError)
            << prefix;
        EXPECT_TRUE(source.stop_requested()) << prefix;
        // The text that triggered the stop must be the last one: no progress may be reported after
        // a cancellation.
        EXPECT_TRUE(log.texts().back().starts_with(prefix)) << prefix;
        // The running flag must be cleared on the way out by exception too, or the next round
        // would be refused.
        EXPECT_FALSE(engine.state().running);
    }
    const SyncRunReport report = engine.run(s.cameras(), s.references(), s.additional(), {}, {});
    EXPECT_EQ(matchFor(report, s.c1, s.r1)->decision.status, SyncStatus::synchronized);
    EXPECT_EQ(matchFor(report, s.c2, s.r2)->decision.status, SyncStatus::synchronized);
    EXPECT_TRUE(matchFor(report, s.c3, s.r1)->decision.recovered);
    EXPECT_TRUE(report.failures.empty());
}

} // namespace
