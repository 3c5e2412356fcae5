/*
 * Tests how SyncEngine compares camera files with references: cache keys and names, the limit on
 * parallel work, the order of outcomes, the evidence cache on disk, shared values and
 * cancellation. Most cases use a Rig, which joins a temporary directory, fake files and a fake
 * measurement into one engine. A test sets the measurement's behaviour, calls compare or
 * comparisons, and then checks the recorded inputs, the engine state and the pair files. Measured
 * evidence is what gets cached, and each decision is made from it with the current settings. The
 * last test runs the standard measurement on synthetic signals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brevlund/audio/LoudnessEnvelope.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/decision/ConfidenceEngine.hpp"
#include "brevlund/engine/EngineFakes.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "support/TempDir.hpp"
#include "support/TestSignals.hpp"

using namespace brevlund;
using namespace enginefakes;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;

// Three methods name the same offset with high confidence, which the default settings decide as
// synchronized. The six support points of each method lie on one line: with an offset of 2.5 the
// fourth is (6, 8.5).
std::vector<MethodEvidence> agreeingEvidence(double offset) {
    std::vector<MethodEvidence> list;
    for (SyncMethod method : {SyncMethod::fingerprint, SyncMethod::waveform, SyncMethod::gccPHAT}) {
        MethodEvidence e;
        e.method = method;
        e.offset = offset;
        e.confidence = 0.9;
        e.score = 0.9;
        e.margin = 0.3;
        e.overlap = 20;
        for (int i = 0; i < 6; ++i)
            e.support.push_back(SyncSupportPoint{2.0 * i, 2.0 * i + offset, 0.9});
        list.push_back(e);
    }
    return list;
}

// The pair measurement, with counters; by default it returns agreeing evidence at 2.5 s.
struct FakeMeasure {
    // Tracks running measurements: how many started, how many run now and the most that
    // overlapped.
    Activity measuring;
    std::mutex mutex;
    // Appended under the mutex by measurements that may overlap. The tests read it directly once
    // the engine call has returned.
    std::vector<SyncEngine::MeasurementInput> inputs;
    bool holdWave = false;
    // Set it before the comparison starts. It is called without the mutex and possibly by several
    // measurements at once, so a behaviour with shared data needs its own lock.
    std::function<std::vector<MethodEvidence>(const SyncEngine::MeasurementInput&)> behaviour;

    int calls() {
        std::lock_guard lock(mutex);
        return static_cast<int>(inputs.size());
    }

    std::vector<MethodEvidence> operator()(const SyncEngine::MeasurementInput& input) {
        // Opened first, so a measurement counts as running while it is held, and closed on every
        // way out, including an exception from behaviour.
        Activity::Scope scope(measuring);
        {
            std::lock_guard lock(mutex);
            inputs.push_back(input);
        }
        // The mutex is already free here. Waiting with it held would stop the next measurement
        // from recording its input, and the wave would never fill.
        if (holdWave)
            measuring.awaitWave();
        return behaviour ? behaviour(input) : agreeingEvidence(2.5);
    }
};

// An engine on a temporary cache with fake files and a fake measurement. The measure seam captures
// this, so a Rig has to stay where it was built.
struct Rig {
    TempDir dir;
    FakeFiles files;
    FakeMeasure measure;
    // Declared last and so destroyed first, while the directory and the fakes that its seams refer
    // to still exist.
    std::unique_ptr<SyncEngine> engine;

    explicit Rig(int cores = 8, std::uint64_t memory = 16 * GiB, SyncSettings settings = SyncSettings()) {
        reset(cores, memory, settings);
    }
    // A new engine on the same cache directory (a later run).
    void reset(int cores = 8, std::uint64_t memory = 16 * GiB, SyncSettings settings = SyncSettings()) {
        // Destroys the old engine before the new one is built; the assignment below alone would
        // let both exist on the same cache directory for a moment.
        engine.reset();
        // The fakes outlive a reset, so their call counts run on across engines, while the
        // engine's own counters start again.
        auto seams = files.seams(cores, memory);
        seams.measure = [this](const SyncEngine::MeasurementInput& input) { return measure(input); };
        engine = std::make_unique<SyncEngine>(dir.path() / "cache", settings, std::move(seams));
    }
    fs::path file(const std::string& name) const { return dir.path() / name; }
    void index(const std::vector<fs::path>& list) {
        engine->indexFiles(list, "Index audio", 0, 0.35, [](const std::string&, double) {});
    }
    // Lists the pair entries only; the prefix leaves out feature entries in the same directory. A
    // cache directory that does not exist yet gives an empty list, where directory_iterator would
    // throw.
    std::vector<fs::path> pairFiles() const {
        std::vector<fs::path> found;
        if (!fs::exists(dir.path() / "cache"))
            return found;
        for (const auto& entry : fs::directory_iterator(dir.path() / "cache"))
            if (entry.path().filename().string().starts_with("pair-v065-"))
                found.push_back(entry.path());
        return found;
    }
    // Builds the path at which the engine keeps a pair's evidence, from the fake signatures, the
    // flag and the hints. The file need not exist, so tests can also plant an entry there.
    fs::path pairFile(const fs::path& camera, const fs::path& reference, bool expanded,
                      const std::vector<double>& hints = {}) const {
        const std::string text =
            SyncEngine::pairCacheKeyText(preparedAudio(camera).signature.cacheKey(),
                                         preparedAudio(reference).signature.cacheKey(), expanded, hints);
        return dir.path() / "cache" / SyncEngine::pairCacheFileName(text);
    }
};

// --- the cache key ---------------------------------------------------------------

TEST(PairCacheKey, WritesTheFlagAndTheHintBitPatterns) {
    EXPECT_EQ(SyncEngine::pairCacheKeyText("K1", "K2", false, {}), "pairs-v065|K1|K2|false|");
    // A hint is written as the unsigned integer with the same 64 bits, so no decimal rounding can
    // merge two hints: 1.5 is 0x3FF8000000000000, or 4609434218613702656.
    EXPECT_EQ(SyncEngine::pairCacheKeyText("K1", "K2", true, {1.5, -2.0}),
              "pairs-v065|K1|K2|true|4609434218613702656,13835058055282163712");
    // 0.0 and -0.0 compare equal but differ in the sign bit, so they name different entries.
    EXPECT_EQ(SyncEngine::pairCacheKeyText("K1", "K2", false, {0.0, -0.0}),
              "pairs-v065|K1|K2|false|0,9223372036854775808");
    // The literal digest pins the file name. A change to the hashing or the key text would leave
    // the entries already on disk unfound.
    EXPECT_EQ(SyncEngine::pairCacheFileName("pairs-v065|a|b|false|"),
              "pair-v065-5ac70c7f39a0c455189132f3a5208238df5a4181d91818c28c886f9b8e2e0b55.json");
}

TEST(CandidateCacheKey, NamesTheLimitTheTargetAndEveryIndexedFileInOrder) {
    // With no indexed files the key ends after the target. Otherwise each file adds its URL and
    // key in the order given, so another order is another entry. A bar inside a name is
    // percent-encoded as %7C and cannot pass for a separator.
    EXPECT_EQ(SyncEngine::candidateCacheKeyText(24, "KT", {}), "candidates-v01|24|KT");
    EXPECT_EQ(
        SyncEngine::candidateCacheKeyText(24, "KT", {{"file:///a.wav", "KA"}, {"file:///b%7C.wav", "KB"}}),
        "candidates-v01|24|KT|file:///a.wav|KA|file:///b%7C.wav|KB");
    EXPECT_EQ(SyncEngine::candidateCacheFileName("candidates-v01|24|KT"),
              "candidates-v01-966a0752c421748209ecb2aaa56cd40ee537046123d0f281a1c0e0e45e708340.json");
}

// --- widths ------------------------------------------------------------------------

TEST(PairComparisonWidth, MemoryEstimateAndBudget) {
    // The estimate is 64 bytes a landmark, 96 bytes for each envelope point after rounding the
    // points up to a power of two, and a fixed 64 MiB. Here 2 000 000 points become 2 097 152, so
    // 6 400 000 + 201 326 592 + 67 108 864 = 274 835 456.
    EXPECT_EQ(SyncEngine::pairMemoryEstimate(100000, 2000000), 274835456.0);
    // Zero points round up to 1, like one point; 3 become 4, and 1024 is already a power of two
    // and stays.
    EXPECT_EQ(SyncEngine::pairMemoryEstimate(0, 0), 96.0 + 67108864.0);
    EXPECT_EQ(SyncEngine::pairMemoryEstimate(0, 1), 96.0 + 67108864.0);
    EXPECT_EQ(SyncEngine::pairMemoryEstimate(0, 3), 96.0 * 4 + 67108864.0);
    EXPECT_EQ(SyncEngine::pairMemoryEstimate(1, 1024), 64.0 + 96.0 * 1024 + 67108864.0);

    // 8 GiB, no landmarks, at most 1 000 envelope points: a budget of 15.
    EXPECT_EQ(SyncEngine::pairWidth(10, 8 * GiB, 0, 1000, 9), 4u);
    // The smallest of three limits wins: half the cores held between 1 and 4, the memory budget,
    // and the number of jobs. Ten cores allow 4 and the budget 15, but there are two jobs. The
    // budgets fit an eighth of the memory divided by the estimate, rounded down: 1 GiB / 67 207
    // 168 is 15.98.
    EXPECT_EQ(SyncEngine::pairWidth(10, 8 * GiB, 0, 1000, 2), 2u);
    EXPECT_EQ(SyncEngine::pairWidth(6, 8 * GiB, 0, 1000, 9), 3u);
    EXPECT_EQ(SyncEngine::pairWidth(1, 8 * GiB, 0, 1000, 9), 1u);
    // 100 000 landmarks and 2 000 000 envelope points: a budget of 3.
    EXPECT_EQ(SyncEngine::pairWidth(10, 8 * GiB, 100000, 2000000, 9), 3u);
    // Here the cores decide: half of four is 2, below the budget of 3.
    EXPECT_EQ(SyncEngine::pairWidth(4, 8 * GiB, 100000, 2000000, 9), 2u);
    // No memory at all still allows one comparison.
    EXPECT_EQ(SyncEngine::pairWidth(10, 0, 0, 0, 9), 1u);
    // With no jobs the width is zero, although the budget is raised to at least one.
    EXPECT_EQ(SyncEngine::pairWidth(10, 8 * GiB, 0, 0, 0), 0u);
}

struct WidthCase {
    std::uint64_t memory;
    std::vector<int> expected; // for cores 1, 2, 3, 4, 6, 8, 10
};

TEST(PairComparisonWidth, NeverComparesMoreThanTheFormulaAtOnce) {
    // Fake features: 20 landmarks, 200 envelope points per file, so one
    // comparison is estimated at 64 * 20 + 96 * 512 + 64 MiB = 67 159 296 bytes.
    const std::vector<WidthCase> cases = {
        {8 * GiB, {1, 1, 1, 2, 3, 4, 4}}, // budget 15
        {2 * GiB, {1, 1, 1, 2, 3, 3, 3}}, // budget 3
        {GiB / 4, {1, 1, 1, 1, 1, 1, 1}}, // budget 0, raised to 1
    };
    // Has to keep the order of WidthCase::expected, which is read with the same index.
    const std::vector<int> cores = {1, 2, 3, 4, 6, 8, 10};
    for (const WidthCase& c : cases) {
        for (std::size_t k = 0; k < cores.size(); ++k) {
            SCOPED_TRACE("memory " + std::to_string(c.memory) + ", cores " + std::to_string(cores[k]));
            Rig rig(cores[k], c.memory);
            std::vector<fs::path> all;
            std::vector<SyncEngine::Job> jobs;
            // Two cameras and three references make six jobs, more than the largest width of 4, so
            // the limit and not the job count decides.
            for (int cam = 0; cam < 2; ++cam)
                for (int ref = 0; ref < 3; ++ref)
                    jobs.push_back({rig.file("cam" + std::to_string(cam) + ".mov"),
                                    rig.file("ref" + std::to_string(ref) + ".wav"),
                                    {}});
            for (const auto& job : jobs)
                all.push_back(job.camera), all.push_back(job.reference);
            // Preparing the files beforehand keeps preparation, which has a smaller width of its
            // own, from limiting how many measurements overlap.
            rig.index(all);
            rig.measure.holdWave = true;
            rig.measure.measuring.setWave(c.expected[k]);
            const auto outcomes = rig.engine->comparisons(jobs, false, "direct", [](std::size_t) {});
            // The fake's observed maximum and the engine's own record are checked separately, so a
            // wrong counter cannot hide a wrong width.
            EXPECT_EQ(rig.measure.measuring.maximum(), c.expected[k]);
            EXPECT_EQ(rig.engine->state().maxPairConcurrency, c.expected[k]);
            EXPECT_EQ(outcomes.size(), 6u);
        }
    }
}

TEST(PairComparisonWidth, LargeFilesLowerTheWidth) {
    Rig rig(10, 8 * GiB);
    // The points of both files of a pair are added: big.mov with long.wav has 2 000 000, which
    // gives the 274 835 456 byte estimate and a budget of 3, although ten cores would allow 4.
    rig.files.landmarks["big.mov"] = 100000;
    rig.files.envelopePoints["big.mov"] = 1000000;
    rig.files.envelopePoints["long.wav"] = 1000000;
    rig.index({rig.file("big.mov"), rig.file("long.wav"), rig.file("ref.wav")});
    std::vector<SyncEngine::Job> jobs;
    // The jobs alternate between the long and the short reference. big.mov with ref.wav alone
    // would fit a larger budget, so the heaviest pair sets the width for the whole call.
    for (int i = 0; i < 5; ++i)
        jobs.push_back({rig.file("big.mov"), rig.file(i % 2 ? "ref.wav" : "long.wav"), {}});
    rig.measure.holdWave = true;
    rig.measure.measuring.setWave(3);
    rig.engine->comparisons(jobs, false, "direct", [](std::size_t) {});
    EXPECT_EQ(rig.measure.measuring.maximum(), 3);
    EXPECT_EQ(rig.engine->state().maxPairConcurrency, 3);
}

// --- order and progress --------------------------------------------------------------

TEST(PairComparisons, ReturnOutcomesInJobOrderWhenTheyFinishInReverse) {
    // Eight cores and 16 GiB give a width of 4, and the test needs all four jobs running together:
    // job 0 waits for the other three, so a smaller width would never finish.
    Rig rig(8, 16 * GiB);
    std::vector<SyncEngine::Job> jobs;
    for (int i = 0; i < 4; ++i)
        jobs.push_back({rig.file("cam" + std::to_string(i) + ".mov"), rig.file("ref.wav"), {}});
    std::vector<fs::path> all = {rig.file("ref.wav")};
    for (const auto& job : jobs)
        all.push_back(job.camera);
    rig.index(all);

    std::mutex m;
    // The _any variant is needed because its wait accepts a stop token, which lets a cancelled run
    // leave the wait.
    std::condition_variable_any finishedChanged;
    std::set<int> finished;
    rig.measure.behaviour = [&](const SyncEngine::MeasurementInput& input) {
        // Recovers the job number from the camera's name: "cam2.mov" has the stem "cam2", and
        // dropping three characters leaves 2. The test on the last letter keeps std::stoi away
        // from names that do not end in .mov.
        const int i =
            input.cameraAudio->signature.canonicalPath.back() == 'v'
                ? std::stoi(fs::path(input.cameraAudio->signature.canonicalPath).stem().string().substr(3))
                : -1;
        std::unique_lock lock(m);
        // Job i waits for every later job.
        finishedChanged.wait(lock, currentStopToken(), [&] {
            // Job 3 has no later job and passes at once, then 2, 1 and 0 follow in turn.
            for (int later = i + 1; later < 4; ++later)
                if (!finished.contains(later))
                    return false;
            return true;
        });
        finished.insert(i);
        finishedChanged.notify_all();
        // The offset carries the job number, so a result placed in the wrong slot shows up below.
        return agreeingEvidence(1.0 + i);
    };
    std::vector<std::size_t> counts;
    const auto outcomes =
        rig.engine->comparisons(jobs, false, "direct", [&](std::size_t k) { counts.push_back(k); });
    // The callback receives the number of jobs finished so far, not a job index, so it counts
    // upwards although job 3 finishes first.
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 3, 4}));
    ASSERT_EQ(outcomes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(outcomes[i].index, i);
        ASSERT_TRUE(outcomes[i].decision);
        EXPECT_FALSE(outcomes[i].failure);
        EXPECT_NEAR(outcomes[i].decision->model.offset, 1.0 + i, 1e-9);
    }
    const auto diagnostics = rig.engine->state().diagnostics;
    ASSERT_EQ(diagnostics.size(), 4u);
    EXPECT_EQ(diagnostics.front().stage, "direct");
}

// An empty list makes no callback and leaves the recorded concurrency at its initial zero.
TEST(PairComparisons, NoJobsChangeNothing) {
    Rig rig;
    bool called = false;
    EXPECT_TRUE(rig.engine->comparisons({}, false, "direct", [&](std::size_t) { called = true; }).empty());
    EXPECT_FALSE(called);
    EXPECT_EQ(rig.engine->state().maxPairConcurrency, 0);
}

TEST(PairComparisons, FailuresBecomeOutcomesAndTheOtherJobsGoOn) {
    Rig rig(8, 16 * GiB);
    // The two failures come from different stages: broken.mov fails in preparation, which
    // comparisons starts itself because nothing was indexed first, and loud.mov fails in the
    // measurement.
    rig.files.failing = {"broken.mov"};
    rig.measure.behaviour = [](const SyncEngine::MeasurementInput& input) -> std::vector<MethodEvidence> {
        if (input.cameraAudio->signature.canonicalPath.ends_with("loud.mov"))
            throw XMLExportError("Matcher failed");
        return agreeingEvidence(2.5);
    };
    const std::vector<SyncEngine::Job> jobs = {{rig.file("good.mov"), rig.file("ref.wav"), {}},
                                               {rig.file("broken.mov"), rig.file("ref.wav"), {}},
                                               {rig.file("loud.mov"), rig.file("ref.wav"), {}}};
    const auto outcomes = rig.engine->comparisons(jobs, false, "direct", [](std::size_t) {});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].decision);
    EXPECT_FALSE(outcomes[1].decision);
    EXPECT_EQ(outcomes[1].failure, "Cannot decode broken.mov");
    EXPECT_FALSE(outcomes[2].decision);
    EXPECT_EQ(outcomes[2].failure, "Matcher failed");
    // Only the pair that reached a decision leaves a diagnostic record.
    EXPECT_EQ(rig.engine->state().diagnostics.size(), 1u);
    EXPECT_EQ(rig.pairFiles().size(), 1u); // nothing cached for the failed measurement
    EXPECT_FALSE(fs::exists(rig.pairFile(rig.file("loud.mov"), rig.file("ref.wav"), false)));
}

// --- the pair-evidence cache ---------------------------------------------------------------

TEST(PairEvidenceCache, ARepeatedPairIsDecidedFromItsEntryWithTheCurrentSettings) {
    Rig rig;
    const fs::path cam = rig.file("cam.mov"), ref = rig.file("ref.wav");
    const SyncDecision first = rig.engine->compare(cam, ref, false, {}, "direct");
    EXPECT_EQ(rig.measure.calls(), 1);
    const fs::path entry = rig.pairFile(cam, ref, false);
    ASSERT_TRUE(fs::exists(entry));
    const Json stored = json::parse(readWholeFile(entry));
    ASSERT_TRUE(stored.is_array());
    // The entry holds the evidence list in measured order, not the decision. That is why later
    // runs can apply other settings to it.
    EXPECT_EQ(MethodEvidence::fromJson(stored[0]), agreeingEvidence(2.5)[0]);
    EXPECT_EQ(first, ConfidenceEngine::decide(agreeingEvidence(2.5), SyncSettings()));

    // The same engine, again: a hit.
    EXPECT_EQ(rig.engine->compare(cam, ref, false, {}, "recovery"), first);
    EXPECT_EQ(rig.measure.calls(), 1);
    EXPECT_EQ(rig.engine->state().pairCacheHits, 1);
    EXPECT_EQ(rig.engine->state().diagnostics.size(), 2u);
    // The stage is not part of the cache key, so a "recovery" call can use what a "direct" call
    // stored, yet its record keeps its own stage.
    EXPECT_EQ(rig.engine->state().diagnostics[1].stage, "recovery");

    // A later run with other settings decides the stored evidence anew.
    SyncSettings strict;
    // Far above the evidence's confidence of 0.9, so the same stored evidence no longer leads to a
    // synchronized status.
    strict.automaticThreshold = 0.999;
    rig.reset(8, 16 * GiB, strict);
    const SyncDecision later = rig.engine->compare(cam, ref, false, {}, "direct");
    EXPECT_EQ(rig.measure.calls(), 1);
    // Hits are counted per engine, so the new one shows 1 and not 2, while the fake's call count
    // above covers both runs.
    EXPECT_EQ(rig.engine->state().pairCacheHits, 1);
    EXPECT_EQ(later, ConfidenceEngine::decide(agreeingEvidence(2.5), strict));
    EXPECT_EQ(first.status, SyncStatus::synchronized);
    EXPECT_NE(later.status, SyncStatus::synchronized);
}

TEST(PairEvidenceCache, TheFlagAndTheHintsNameSeparateEntries) {
    Rig rig;
    const fs::path cam = rig.file("cam.mov"), ref = rig.file("ref.wav");
    rig.engine->compare(cam, ref, false, {}, "direct");
    rig.engine->compare(cam, ref, true, {}, "recovery");
    rig.engine->compare(cam, ref, true, {1.5}, "recovery");
    rig.engine->compare(cam, ref, true, {1.5, -2.0}, "recovery");
    // The same two files give four entries: the flag separates the first two, and a hint list that
    // merely begins like another is still a different key.
    EXPECT_EQ(rig.measure.calls(), 4);
    EXPECT_EQ(rig.pairFiles().size(), 4u);
    EXPECT_TRUE(fs::exists(rig.pairFile(cam, ref, true, {1.5, -2.0})));
    EXPECT_EQ(rig.measure.inputs.back().hints, (std::vector<double>{1.5, -2.0}));
    EXPECT_TRUE(rig.measure.inputs.back().expanded);
    // Repeats the third request, which must find its own entry although a longer hint list was
    // stored after it.
    rig.engine->compare(cam, ref, true, {1.5}, "recovery");
    EXPECT_EQ(rig.measure.calls(), 4);
    EXPECT_EQ(rig.engine->state().pairCacheHits, 1);
}

TEST(PairEvidenceCache, AnEntryThatDoesNotDecodeIsAMissAndIsReplaced) {
    // Each content fails at another step: parsing, the check for an array, a missing field, or a
    // method name that is not known.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"empty", ""},
        {"object", R"({"method":"fingerprint"})"},
        {"bad element", R"([{"method":"fingerprint"}])"},
        {"unknown method",
         R"([{"method":"telepathy","offset":1,"confidence":1,"score":1,"margin":0,"overlap":1,"support":[]}])"},
        {"not JSON", "[1,"},
    };
    for (const auto& [name, content] : damaged) {
        SCOPED_TRACE(name);
        Rig rig;
        const fs::path cam = rig.file("cam.mov"), ref = rig.file("ref.wav");
        // Preparing the files first leaves the cache directory in place for the damaged entry
        // written next.
        rig.index({cam, ref});
        writeFileAtomically(rig.pairFile(cam, ref, false), content);
        rig.engine->compare(cam, ref, false, {}, "direct");
        EXPECT_EQ(rig.measure.calls(), 1);
        EXPECT_EQ(rig.engine->state().pairCacheHits, 0);
        const Json stored = json::parse(readWholeFile(rig.pairFile(cam, ref, false)));
        ASSERT_TRUE(stored.is_array());
        // Three elements, one for each method of the new evidence, show that the damaged content
        // was overwritten.
        EXPECT_EQ(stored.size(), 3u);
    }
}

TEST(PairEvidenceCache, EvidenceWithANonFiniteNumberIsNotCached) {
    Rig rig;
    rig.measure.behaviour = [](const SyncEngine::MeasurementInput&) {
        auto list = agreeingEvidence(2.5);
        // JSON has no way to write NaN, so this list could not be read back as it was measured.
        // One bad number in one method keeps the whole list out of the cache.
        list[1].margin = std::nan("");
        return list;
    };
    const SyncDecision decision =
        rig.engine->compare(rig.file("cam.mov"), rig.file("ref.wav"), false, {}, "direct");
    // Only the offset is compared, because a NaN carried into the decision would make equality of
    // the whole fail.
    EXPECT_EQ(decision.model.offset,
              ConfidenceEngine::decide(agreeingEvidence(2.5), SyncSettings()).model.offset);
    EXPECT_TRUE(rig.pairFiles().empty());
    // Skipping the cache does not skip the record: the comparison still counts as decided.
    EXPECT_EQ(rig.engine->state().diagnostics.size(), 1u);
}

// --- shared values ----------------------------------------------------------------

TEST(PairComparisons, ShareFeaturesAndOneIndexPerReference) {
    Rig rig;
    const fs::path ref = rig.file("ref.wav");
    std::vector<SyncEngine::Job> jobs;
    for (int i = 0; i < 3; ++i)
        jobs.push_back({rig.file("cam" + std::to_string(i) + ".mov"), ref, {}});
    rig.engine->comparisons(jobs, false, "direct", [](std::size_t) {});
    const auto state = rig.engine->state();
    // Three jobs use the same reference, and its index is built and kept once under the reference
    // path.
    ASSERT_EQ(state.referenceIndexes.size(), 1u);
    const auto& index = state.referenceIndexes.at(ref);
    ASSERT_EQ(index->files().size(), 1u);
    EXPECT_EQ(index->files()[0].id, "reference");
    ASSERT_EQ(rig.measure.inputs.size(), 3u);
    for (const auto& input : rig.measure.inputs) {
        // These compare pointers, so each measurement must have received the very objects in the
        // engine state and not equal copies.
        EXPECT_EQ(input.fingerprintIndex, index);
        EXPECT_EQ(input.reference, state.features.at(ref));
        EXPECT_EQ(input.referenceAudio, state.prepared.at(ref));
    }
    // Measurements may start in any order, so inputs cannot be matched to jobs by position; a set
    // of addresses makes the check independent of order.
    std::set<const AudioFeatureSet*> cameras;
    for (const auto& input : rig.measure.inputs)
        cameras.insert(input.camera.get());
    for (const auto& job : jobs)
        EXPECT_TRUE(cameras.contains(state.features.at(job.camera).get()));
}

// --- cancellation ---------------------------------------------------------------

TEST(PairComparisonCancellation, EndsPromptlyWithoutOutcomesRecordsOrFiles) {
    Rig rig(8, 16 * GiB);
    std::vector<SyncEngine::Job> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.push_back({rig.file("cam" + std::to_string(i) + ".mov"), rig.file("ref.wav"), {}});
    std::vector<fs::path> all = {rig.file("ref.wav")};
    for (const auto& job : jobs)
        all.push_back(job.camera);
    rig.index(all);
    rig.measure.behaviour = [&](const SyncEngine::MeasurementInput&) -> std::vector<MethodEvidence> {
        // Keeps each measurement running until the stop reaches it. The empty list returned
        // afterwards must not be taken for a result.
        rig.measure.measuring.blockUntilCancelled();
        return {};
    };
    std::stop_source stop;
    std::atomic<bool> cancelled{false};
    // Atomic because the callback may run on another thread than the one that reads the count.
    std::atomic<int> completedCalls{0};
    std::thread run([&] {
        CancellationScope scope(stop.get_token());
        try {
            rig.engine->comparisons(jobs, false, "direct", [&](std::size_t) { ++completedCalls; });
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    // Eight cores give a width of 4, so the stop comes when four of the six jobs are measuring and
    // two have not begun.
    ASSERT_TRUE(rig.measure.measuring.waitUntil([](int started, int) { return started == 4; }));
    stop.request_stop();
    run.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(completedCalls, 0);
    EXPECT_EQ(rig.measure.measuring.current(), 0); // every measurement has ended
    // No further job may start once the run is cancelled, even though four slots become free.
    EXPECT_EQ(rig.measure.measuring.started(), 4);
    EXPECT_TRUE(rig.pairFiles().empty());
    const auto state = rig.engine->state();
    EXPECT_TRUE(state.diagnostics.empty());
    // A cancellation is reported by the exception alone and must not look like a failed file.
    EXPECT_TRUE(state.failures.empty());
}

TEST(PairComparisonCancellation, AMeasurementThatFinishesAfterTheCancellationIsNotCached) {
    Rig rig;
    Gate release;
    std::stop_source stop;
    rig.measure.behaviour = [&](const SyncEngine::MeasurementInput&) {
        release.pass(); // ignores its own stop until released
        // Returns complete, valid evidence although the stop has already been requested, so the
        // engine itself has to notice the cancellation before it stores or records anything.
        return agreeingEvidence(2.5);
    };
    std::atomic<bool> cancelled{false};
    std::thread run([&] {
        CancellationScope scope(stop.get_token());
        try {
            rig.engine->compare(rig.file("cam.mov"), rig.file("ref.wav"), false, {}, "direct");
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    // Waits for the measurement to begin, so the stop falls inside it and not in the preparation
    // before it.
    ASSERT_TRUE(rig.measure.measuring.waitUntil([](int started, int) { return started == 1; }));
    // The stop has to come before the release; the other way round, the measurement could finish
    // and be cached as a normal result.
    stop.request_stop();
    release.open();
    run.join();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(rig.pairFiles().empty());
    EXPECT_TRUE(rig.engine->state().diagnostics.empty());
}

// --- the standard measurement -----------------------------------------------------------

PreparedAudio signalAudio(const std::vector<float>& samples, const fs::path& directory,
                          const std::string& name) {
    // Writes the samples as 32-bit floats, lowest byte first whatever the host's byte order: 1.0f
    // has the bits 0x3F800000 and becomes 00 00 80 3F.
    std::string bytes(samples.size() * 4, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(samples[i]);
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    const fs::path file = directory / (name + ".f32");
    writeFileAtomically(file, bytes);
    PreparedAudio audio;
    // The signature names a media file that is never created; only the .f32 file beside it exists.
    // The size is the number of samples, not of bytes, and just has to be consistent within the
    // test.
    audio.signature.canonicalPath = (directory / name).string();
    audio.signature.size = static_cast<std::int64_t>(samples.size());
    audio.envelope = normalizeAndEnvelope(file, static_cast<std::int64_t>(samples.size()));
    audio.pcm = AnalysisPCM(file, 8000, static_cast<std::int64_t>(samples.size()));
    audio.backend = "AVFoundation";
    return audio;
}

TEST(PairComparisons, PlaceACameraAgainstItsReferenceWithTheStandardMeasurement) {
    TempDir dir;
    const auto reference = testsignals::musicLike(40, 11);
    testsignals::CameraTake take;
    // A take of 20 seconds at 7.25 ends at 27.25, well inside the 40 seconds of reference, so the
    // whole recording overlaps it.
    take.offset = 7.25;
    take.duration = 20;
    take.seed = 5;
    const auto camera = testsignals::cameraRecording(reference, take);
    const PreparedAudio referenceAudio = signalAudio(reference, dir.path(), "ref.wav");
    const PreparedAudio cameraAudio = signalAudio(camera, dir.path(), "cam.mov");

    SyncEngine::Seams seams;
    // Replaces the decoder only. Feature extraction and measurement keep their standard steps, so
    // real matchers have to find the offset. The lambda refers to the two audio values, which are
    // declared before the engine and therefore outlive it.
    seams.prepareAudio = [&](const fs::path& canonical) {
        return canonical.filename() == "ref.wav" ? referenceAudio : cameraAudio;
    };
    seams.system = SystemInformation::fixed(2, 8 * GiB);
    SyncEngine engine(dir.path() / "cache", SyncSettings(), seams);
    const auto outcomes = engine.comparisons({{dir.path() / "cam.mov", dir.path() / "ref.wav", {}}}, false,
                                             "direct", [](std::size_t) {});
    ASSERT_EQ(outcomes.size(), 1u);
    // The message is evaluated only when the decision is missing, the case in which the outcome
    // carries a failure to read.
    ASSERT_TRUE(outcomes[0].decision) << *outcomes[0].failure;
    EXPECT_EQ(outcomes[0].decision->status, SyncStatus::synchronized);
    // The result may be off by at most 10 ms from the offset used to cut the take.
    EXPECT_NEAR(outcomes[0].decision->model.offset, 7.25, 0.01);
    EXPECT_EQ(engine.state().pairCacheHits, 0);
}

} // namespace
