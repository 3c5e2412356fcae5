/*
 * Tests how SyncEngine prepares media files: how many at once, which progress calls it makes, how
 * paths and callers share one preparation, when a cached feature set replaces extraction, and how
 * failures and cancellation end. Most cases build an engine on a temporary directory with seams
 * from FakeFiles, call indexFiles or feature, and compare engine.state() and the progress log with
 * the fake's own call counts. The concurrency cases use gates, hooks and stop tokens to force one
 * interleaving before they assert anything. The last test replaces just the system information, so
 * it decodes a generated WAV file with the standard steps.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brevlund/audio/TestMedia.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/engine/EngineFakes.hpp"
#include "brevlund/engine/PlistFixtures.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/features/AudioFeatureCache.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
using namespace enginefakes;

namespace {

// The defaulted equality compares the fraction exactly, so an expected value has to be written
// with the same order of operations as the engine's, or it may differ in the last bit.
struct ProgressCall {
    std::string text;
    double fraction;
    friend bool operator==(const ProgressCall&, const ProgressCall&) = default;
};

// Collects the progress calls of a run. The callback captures this, so the log must outlive the
// engine call it is handed to.
struct ProgressLog {
    std::mutex mutex;
    // Appended under the mutex, but the tests read it without locking, which is sound once
    // indexFiles has returned or the thread that ran it has been joined.
    std::vector<ProgressCall> calls;
    // Read without the mutex, so it has to be set before the run starts.
    std::function<void(const std::string&)> onCall;
    SyncProgress callback() {
        return [this](const std::string& text, double fraction) {
            {
                std::lock_guard lock(mutex);
                calls.push_back({text, fraction});
            }
            // Runs after the lock is released and after the call is recorded, so a hook that wakes
            // another preparation can rely on its own call already being in the log.
            if (onCall)
                onCall(text);
        };
    }
};

// Builds the cache key from the fake's signature for the path. With it a test can plant an entry
// under the name the engine will look up, or find the one it wrote.
std::string key(const fs::path& canonical) {
    return preparedAudio(canonical).signature.cacheKey();
}

// The temporary stream closes at the end of the statement, so the one-byte file is complete on
// return.
void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// --- widths ---------------------------------------------------------------------

TEST(EnginePreparationWidth, FollowsTheCoreCount) {
    // With five files the table fits half the cores, rounded down and held between 1 and 2: 3
    // cores give 1, 4 give 2, and 10 would give 5 but stop at 2.
    const std::vector<std::pair<int, std::size_t>> expected = {{0, 1}, {1, 1}, {2, 1}, {3, 1},
                                                               {4, 2}, {6, 2}, {8, 2}, {10, 2}};
    for (const auto& [cores, width] : expected) {
        SCOPED_TRACE(cores);
        EXPECT_EQ(SyncEngine::preparationWidth(cores, 5), width);
        EXPECT_EQ(SyncEngine::preparationWidth(cores, 1), 1u);
        // No files means a width of zero; the lower bound of one applies to the cores, not to the
        // work.
        EXPECT_EQ(SyncEngine::preparationWidth(cores, 0), 0u);
    }
}

TEST(EnginePreparationWidth, IndexFilesNeverPreparesMoreThanTheWidthAtOnce) {
    for (int cores : {1, 2, 3, 4, 6, 8, 10}) {
        SCOPED_TRACE(cores);
        TempDir dir;
        FakeFiles fake;
        const int width = static_cast<int>(SyncEngine::preparationWidth(cores, 5));
        // The wave is set to the expected width, so the fake can hold preparations back until that
        // many overlap instead of leaving the overlap to timing.
        fake.holdWave = true;
        fake.preparing.setWave(width);
        SyncEngine engine(dir.path() / "cache", SyncSettings(), fake.seams(cores));
        std::vector<fs::path> files;
        for (int i = 0; i < 5; ++i)
            files.push_back(dir.path() / ("clip" + std::to_string(i) + ".mov"));
        ProgressLog progress;
        engine.indexFiles(files, "Index audio", 0, 0.35, progress.callback());
        // Equality tests both sides: a lower maximum would mean that allowed parallelism went
        // unused, a higher one that the limit was broken.
        EXPECT_EQ(fake.preparing.maximum(), width);
        EXPECT_EQ(engine.state().features.size(), 5u);
        // One opening call at 0/5 and one for each of the five files.
        EXPECT_EQ(progress.calls.size(), 6u);
    }
}

// --- progress -------------------------------------------------------------------

TEST(EnginePreparationProgress, NamesFilesAsTheyFinishWithinTheWindow) {
    TempDir dir;
    FakeFiles fake;
    // One core gives a width of 1, so the files finish in list order and the whole log can be
    // predicted.
    SyncEngine engine(dir.path(), SyncSettings(), fake.seams(1));
    ProgressLog progress;
    const std::vector<fs::path> files = {dir.path() / "a.wav", dir.path() / "b b.wav", dir.path() / "c.wav"};
    engine.indexFiles(files, "Index audio", 0, 0.35, progress.callback());
    // Each fraction is start + span * done / count, with the multiplication before the division
    // because the comparison is exact. Here start is 0 and span 0.35, so the second call carries
    // 0.35 * 1 / 3, about 0.117. File names appear as they are, with the space unescaped.
    const std::vector<ProgressCall> expected = {
        {"Index audio · 0/3", 0},
        {"Index audio · a.wav · 1/3", (0.35 * 1) / 3},
        {"Index audio · b b.wav · 2/3", (0.35 * 2) / 3},
        {"Index audio · c.wav · 3/3", 0 + (0.35 * 3) / 3},
    };
    EXPECT_EQ(progress.calls, expected);
    // Multiplying by 3 and dividing by 3 need not give back 0.35 to the last bit, hence the
    // tolerant comparison.
    EXPECT_DOUBLE_EQ(progress.calls.back().fraction, 0.35);

    ProgressLog empty;
    // An empty list still reports once, at the start of its window. A plain division by the count
    // of zero would give NaN, which equals nothing, so the comparison below would fail.
    engine.indexFiles({}, "Index recuperare", 0.75, 0.05, empty.callback());
    EXPECT_EQ(empty.calls, (std::vector<ProgressCall>{{"Index recuperare · 0/0", 0.75}}));
}

TEST(EnginePreparationProgress, FollowsTheOrderInWhichFilesFinish) {
    TempDir dir;
    FakeFiles fake;
    // Holds slow.wav in its preparation until the progress call for fast.wav has been made, which
    // reverses the list order by force and not by sleeping.
    Gate fastReported;
    fake.hook = [&](const std::string& name, int) {
        if (name == "slow.wav")
            fastReported.pass();
    };
    // Four cores give a width of 2, which this test needs: with a width of 1, slow.wav would keep
    // the single slot and wait for a file that cannot start.
    SyncEngine engine(dir.path(), SyncSettings(), fake.seams(4));
    ProgressLog progress;
    // The gate opens from the progress callback and not from the end of the preparation, so "1/2"
    // is in the log before slow.wav can finish.
    progress.onCall = [&](const std::string& text) {
        if (text.find("fast.wav") != std::string::npos)
            fastReported.open();
    };
    engine.indexFiles({dir.path() / "slow.wav", dir.path() / "fast.wav"}, "Index audio", 0.75, 0.05,
                      progress.callback());
    ASSERT_EQ(progress.calls.size(), 3u);
    EXPECT_EQ(progress.calls[1].text, "Index audio · fast.wav · 1/2");
    EXPECT_EQ(progress.calls[2].text, "Index audio · slow.wav · 2/2");
    // The window starts at 0.75 and spans 0.05, so the last file ends it at 0.80.
    EXPECT_EQ(progress.calls[2].fraction, 0.75 + (0.05 * 2) / 2);
}

// --- sharing --------------------------------------------------------------------

TEST(EnginePreparationSharing, AFileReachedThroughALinkAndDirectlyIsPreparedOnce) {
    TempDir dir;
    const fs::path media = dir.path() / "media";
    // The sub directory has to exist, because the path through sub/.. is resolved on disk.
    fs::create_directories(media / "sub");
    const fs::path direct = media / "take.wav";
    // The file must exist before fs::canonical below, which throws for a missing path.
    touch(direct);
    fs::create_symlink(direct, media / "link.wav");
    const fs::path viaLink = media / "link.wav";
    // As fs::path values the three names differ, since comparison is lexical. They meet only after
    // resolution.
    const fs::path dotted = media / "sub" / ".." / "take.wav";
    const fs::path canonical = fs::canonical(direct);

    FakeFiles fake;
    {
        SyncEngine engine(dir.path() / "cache", SyncSettings(), fake.seams(4));
        ProgressLog progress;
        engine.indexFiles({direct, viaLink, dotted}, "Index audio", 0, 0.35, progress.callback());
        const auto state = engine.state();
        // The fake counts by the path it was given, so this also shows that the engine prepares
        // the canonical path and not the link.
        EXPECT_EQ(fake.callsFor(canonical), 1);
        EXPECT_EQ(fake.extractCalls, 1);
        // State is kept at two levels: features and prepared have an entry for each requested
        // path, canonicalFeatures one for each real file.
        EXPECT_EQ(state.features.size(), 3u);
        EXPECT_EQ(state.prepared.size(), 3u);
        EXPECT_EQ(state.canonicalFeatures.size(), 1u);
        EXPECT_EQ(state.features.at(direct), state.features.at(viaLink)); // one shared set
        EXPECT_EQ(state.cacheHits, 0);
        EXPECT_TRUE(state.failures.empty());
    }
    // A later run finds the entry: one hit for the file, however many URLs name it.
    SyncEngine again(dir.path() / "cache", SyncSettings(), fake.seams(4));
    ProgressLog progress;
    again.indexFiles({direct, viaLink}, "Index audio", 0, 0.35, progress.callback());
    EXPECT_EQ(again.state().cacheHits, 1);
    // The fake serves both engines, so 1 is the total over both runs: the second extracted
    // nothing.
    EXPECT_EQ(fake.extractCalls, 1);
}

TEST(EnginePreparationSharing, AskingAgainReusesTheRunsPreparation) {
    TempDir dir;
    FakeFiles fake;
    SyncEngine engine(dir.path(), SyncSettings(), fake.seams(2));
    const auto first = engine.feature(dir.path() / "a.wav");
    const auto second = engine.feature(dir.path() / "a.wav");
    // This compares shared pointers, so it demands the same object and not merely equal contents.
    EXPECT_EQ(first, second);
    EXPECT_EQ(fake.totalCalls(), 1);
}

// --- the feature cache ----------------------------------------------------------

TEST(EnginePreparationCache, CountsHitsForCurrentAndOlderEntriesAndMigratesTheOlder) {
    TempDir dir;
    const fs::path cache = dir.path() / "cache";
    fs::create_directories(cache);
    // The three sets differ from each other, so the equality checks below also prove that no file
    // was given another's entry.
    const auto cachedSet = featureSet(3, 300, 7);
    const auto binarySet = featureSet(4, 400, 9);
    const auto xmlSet = featureSet(5, 500, 11);
    const fs::path cached = dir.path() / "cached.wav", binary = dir.path() / "binary.wav",
                   xml = dir.path() / "xml.wav", fresh = dir.path() / "fresh.wav";
    AudioFeatureCache::store(cachedSet, cache / SyncEngine::featureCacheName(key(cached)));
    const std::string binaryBytes = plistfixture::binaryFeatures(binarySet);
    const std::string xmlBytes = plistfixture::xmlFeatures(xmlSet);
    // The older entries use a different file name and come in two encodings, binary and XML
    // property lists; both have to be recognised.
    writeFileAtomically(cache / SyncEngine::legacyFeatureCacheName(key(binary)), binaryBytes);
    writeFileAtomically(cache / SyncEngine::legacyFeatureCacheName(key(xml)), xmlBytes);

    FakeFiles fake;
    SyncEngine engine(cache, SyncSettings(), fake.seams(4));
    ProgressLog progress;
    engine.indexFiles({cached, binary, xml, fresh}, "Index audio", 0, 0.35, progress.callback());
    const auto state = engine.state();
    EXPECT_EQ(state.cacheHits, 3);
    // Three of the four files had an entry, so only fresh.wav reaches the extractor.
    EXPECT_EQ(fake.extractCalls, 1);
    EXPECT_EQ(*state.features.at(cached), cachedSet);
    EXPECT_EQ(*state.features.at(binary), binarySet);
    EXPECT_EQ(*state.features.at(xml), xmlSet);
    EXPECT_TRUE(state.canonicalFeatures.at(binary).cacheHit);
    EXPECT_FALSE(state.canonicalFeatures.at(fresh).cacheHit);

    // Migrated: a current entry now exists; the older file is untouched.
    EXPECT_EQ(AudioFeatureCache::load(cache / SyncEngine::featureCacheName(key(binary))), binarySet);
    EXPECT_EQ(AudioFeatureCache::load(cache / SyncEngine::featureCacheName(key(xml))), xmlSet);
    // Comparing raw bytes shows that migration adds a new file and neither rewrites nor re-encodes
    // the older one.
    EXPECT_EQ(readWholeFile(cache / SyncEngine::legacyFeatureCacheName(key(binary))), binaryBytes);
    EXPECT_EQ(readWholeFile(cache / SyncEngine::legacyFeatureCacheName(key(xml))), xmlBytes);
    // A load that succeeds shows that the newly extracted set was stored as well.
    EXPECT_NO_THROW(AudioFeatureCache::load(cache / SyncEngine::featureCacheName(key(fresh))));
}

TEST(EnginePreparationCache, ADamagedCurrentEntryIsReextractedAndRewritten) {
    TempDir dir;
    const fs::path file = dir.path() / "clip.mov";
    const fs::path entry = dir.path() / SyncEngine::featureCacheName(key(file));
    AudioFeatureCache::store(featureSet(9, 900, 3), entry);
    std::string bytes = readWholeFile(entry);
    // Flips one bit and keeps the length, so the size of the file cannot give the damage away.
    bytes[70] = static_cast<char>(bytes[70] ^ 0x01);
    writeFileAtomically(entry, bytes);

    FakeFiles fake;
    SyncEngine engine(dir.path(), SyncSettings(), fake.seams(2));
    const auto features = engine.feature(file);
    EXPECT_EQ(fake.extractCalls, 1);
    EXPECT_EQ(engine.state().cacheHits, 0);
    // The entry now equals the returned set, so extraction replaced the damaged file under the
    // same name and the next run can hit it.
    EXPECT_EQ(AudioFeatureCache::load(entry), *features);
}

// Each case changes one property of an otherwise usable older entry. If used is true, the stored
// set must come back as a hit with no extraction; if false, the extractor runs once and its result
// is returned.
TEST(EnginePreparationCache, AnOlderEntryIsUsedOnlyWhenItPassesTheValueTests) {
    struct Case {
        const char* name;
        std::function<void(AudioFeatureSet&)> change;
        bool used;
    };
    const std::vector<Case> cases = {
        {"NaN envelope", [](AudioFeatureSet& s) { s.envelope[2] = std::nan(""); }, false},
        {"infinite band value", [](AudioFeatureSet& s) { s.bands[0][0] = INFINITY; }, false},
        {"zero duration", [](AudioFeatureSet& s) { s.duration = 0; }, false},
        {"version 2", [](AudioFeatureSet& s) { s.version = 2; }, false},
        {"silence above one", [](AudioFeatureSet& s) { s.silenceFraction = 1.5; }, false},
        {"negative landmark time", [](AudioFeatureSet& s) { s.landmarks[0].time = -1; }, false},
        {"empty window", [](AudioFeatureSet& s) { s.windows[0].duration = 0; }, false},
        // Band shapes are not among the value tests.
        {"eleven bands", [](AudioFeatureSet& s) { s.bands.pop_back(); }, true},
        {"unequal bands", [](AudioFeatureSet& s) { s.bands[3].push_back(1); }, true},
        {"no bands", [](AudioFeatureSet& s) { s.bands.clear(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory, fake and engine for each case keep an entry written by one case from
        // answering the next.
        TempDir dir;
        const fs::path file = dir.path() / "clip.mov";
        AudioFeatureSet legacy = featureSet(4, 400, 9);
        c.change(legacy);
        writeFileAtomically(dir.path() / SyncEngine::legacyFeatureCacheName(key(file)),
                            plistfixture::binaryFeatures(legacy));
        FakeFiles fake;
        SyncEngine engine(dir.path(), SyncSettings(), fake.seams(2));
        const auto features = engine.feature(file);
        EXPECT_EQ(fake.extractCalls, c.used ? 0 : 1);
        EXPECT_EQ(engine.state().cacheHits, c.used ? 1 : 0);
        // The fake extractor's set differs from the older one, so this check tells which source
        // the features came from.
        EXPECT_EQ(*features, c.used ? legacy : featureSet(2, 200, 20));
    }
}

// The inputs fail at different depths. The second, for example, is well-formed XML whose
// dictionary has no feature fields, so parsing alone does not reject it.
TEST(EnginePreparationCache, AnUndecodableOlderEntryIsAMiss) {
    for (const std::string& bytes :
         {std::string("bplist00garbage"), std::string("<plist><dict/></plist>"), std::string("")}) {
        TempDir dir;
        const fs::path file = dir.path() / "clip.mov";
        writeFileAtomically(dir.path() / SyncEngine::legacyFeatureCacheName(key(file)), bytes);
        FakeFiles fake;
        SyncEngine engine(dir.path(), SyncSettings(), fake.seams(2));
        // Called without a guard: an exception from the decoder that escaped here would fail the
        // test, so the miss has to be handled inside the engine.
        engine.feature(file);
        EXPECT_EQ(fake.extractCalls, 1);
    }
}

TEST(EnginePreparationCache, AFeatureCacheThatCannotBeWrittenIsNotedAndTheFileIsPrepared) {
    TempDir dir;
    // A regular file stands where a parent directory is needed, so the cache directory cannot be
    // created, whatever permissions the user has.
    const fs::path blocked = dir.path() / "not-a-directory";
    touch(blocked);
    FakeFiles fake;
    SyncEngine engine(blocked / "cache", SyncSettings(), fake.seams(2));
    ProgressLog progress;
    engine.indexFiles({dir.path() / "a.wav", dir.path() / "b.wav"}, "Index audio", 0, 0.35,
                      progress.callback());
    const auto state = engine.state();
    // Both files are still extracted and kept in memory; a cache that cannot be written costs
    // later runs time but fails nothing.
    EXPECT_EQ(fake.extractCalls, 2);
    EXPECT_TRUE(state.failures.empty());
    EXPECT_EQ(state.features.size(), 2u);
    ASSERT_EQ(state.cacheNotes.size(), 1u); // one line for the directory, not one per file
    EXPECT_NE(state.cacheNotes[0].find((blocked / "cache").string()), std::string::npos);
}

// --- failures -------------------------------------------------------------------

TEST(EnginePreparationFailures, AreKeyedByURLTextAndTheOthersGoOn) {
    TempDir dir;
    FakeFiles fake;
    fake.failing = {"bad take.wav"};
    SyncEngine engine(dir.path(), SyncSettings(), fake.seams(4));
    ProgressLog progress;
    const fs::path bad = dir.path() / "bad take.wav";
    engine.indexFiles({dir.path() / "a.wav", bad, dir.path() / "c.wav"}, "Index audio", 0, 0.35,
                      progress.callback());
    const auto state = engine.state();
    // The failure key is the URL text, so the space becomes %20, while the message keeps the plain
    // file name. A lookup by path text would miss it.
    const std::string badKey = FileURL::absoluteString(bad);
    EXPECT_NE(badKey.find("bad%20take.wav"), std::string::npos);
    EXPECT_EQ(state.failures, (std::map<std::string, std::string>{{badKey, "Cannot decode bad take.wav"}}));
    EXPECT_EQ(state.features.size(), 2u);
    EXPECT_FALSE(state.features.contains(bad));
    EXPECT_FALSE(state.prepared.contains(bad));
    // With two preparations at once the last file to finish is not fixed, so only the count at the
    // end of the text is checked. It shows that a failed file counts as finished.
    EXPECT_EQ(progress.calls.back().text.substr(progress.calls.back().text.size() - 3), "3/3");
    EXPECT_EQ(state.preparing, 0u);

    // A failed file is prepared again when asked again.
    fake.failing.clear();
    // Failures are not remembered as results: once the fake stops failing, the same engine decodes
    // the file again, which makes two calls in all.
    EXPECT_NO_THROW(engine.feature(bad));
    EXPECT_EQ(fake.callsFor(bad), 2);
}

// --- cancellation ---------------------------------------------------------------

TEST(EnginePreparationCancellation, EndsPromptlyWithoutFailureEntries) {
    TempDir dir;
    FakeFiles fake;
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(dir.path() / ("clip" + std::to_string(i) + ".mov"));
        // Every file is marked as blocking, so none can finish by itself before the stop is
        // requested.
        fake.blocking.insert(files.back().filename().string());
    }
    SyncEngine engine(dir.path(), SyncSettings(), fake.seams(8));
    std::stop_source stop;
    bool cancelled = false;
    ProgressLog progress;
    // The cancellation scope is opened inside the thread that calls the engine. The plain bool is
    // read only after join, which orders the write before the read.
    std::thread run([&] {
        CancellationScope scope(stop.get_token());
        try {
            engine.indexFiles(files, "Index audio", 0, 0.35, progress.callback());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    // Eight cores give a width of 2, so the stop arrives when both slots are busy and four files
    // have yet to start.
    ASSERT_TRUE(fake.preparing.waitUntil([](int started, int) { return started == 2; }));
    stop.request_stop();
    run.join();
    EXPECT_TRUE(cancelled);
    const auto state = engine.state();
    EXPECT_TRUE(state.failures.empty());
    EXPECT_TRUE(state.features.empty());
    EXPECT_EQ(state.preparing, 0u);
    EXPECT_EQ(fake.preparing.current(), 0); // every preparation has ended
    // Still 2: freeing the slots by cancellation must not let the waiting files begin.
    EXPECT_EQ(fake.preparing.started(), 2);
    // Only the opening 0/6 call; a cancelled file does not count as finished.
    EXPECT_EQ(progress.calls.size(), 1u);
}

TEST(EnginePreparationCancellation, AWaiterThatWasNotCancelledGetsTheSharedResult) {
    TempDir dir;
    FakeFiles fake;
    Gate release;
    bool preparationSawCancellation = false;
    fake.hook = [&](const std::string&, int) {
        // A stopped preparation ends at once, as a decoder would.
        preparationSawCancellation = !release.passUnlessCancelled();
    };
    SyncEngine engine(dir.path(), SyncSettings(), fake.seams(4));
    const fs::path file = dir.path() / "shared.wav";

    // Two separate stop sources, so one waiter can be cancelled while the other goes on.
    std::stop_source first, second;
    bool firstCancelled = false, secondCancelled = false;
    std::shared_ptr<const AudioFeatureSet> secondResult;
    std::thread a([&] {
        CancellationScope scope(first.get_token());
        try {
            engine.feature(file);
        } catch (const CancellationError&) {
            firstCancelled = true;
        }
    });
    std::thread b([&] {
        CancellationScope scope(second.get_token());
        try {
            secondResult = engine.feature(file);
        } catch (const CancellationError&) {
            secondCancelled = true; // another task's cancellation, which it would have to pass up
        }
    });
    // Both callers must be counted before the stop. If b had not joined yet, cancelling a would
    // leave the preparation without a waiter and it would be stopped.
    ASSERT_TRUE(eventually([&] { return engine.state().waiting == 2; }));
    first.request_stop();
    a.join(); // returns while the preparation still runs for the other waiter
    EXPECT_TRUE(firstCancelled);
    EXPECT_EQ(engine.state().waiting, 1u);
    // Opened only after a has returned, which proves that a did not have to wait for the
    // preparation to end.
    release.open();
    b.join();
    EXPECT_FALSE(secondCancelled);
    ASSERT_TRUE(secondResult);
    // The waiter's stop must not reach the shared preparation while someone else still needs it.
    EXPECT_FALSE(preparationSawCancellation);
    EXPECT_EQ(fake.totalCalls(), 1);
    EXPECT_EQ(engine.state().features.size(), 1u);
}

TEST(EnginePreparationCancellation, APreparationIsStoppedWhenEveryWaiterIsCancelled) {
    TempDir dir;
    FakeFiles fake;
    fake.blocking = {"shared.wav"};
    SyncEngine engine(dir.path(), SyncSettings(), fake.seams(4));
    const fs::path file = dir.path() / "shared.wav";
    std::stop_source stop; // both waiters belong to one cancelled run
    int cancelled = 0;
    // Guards the counter, which both waiting threads increment.
    std::mutex m;
    auto wait = [&] {
        CancellationScope scope(stop.get_token());
        try {
            engine.feature(file);
        } catch (const CancellationError&) {
            std::lock_guard lock(m);
            ++cancelled;
        }
    };
    std::thread a(wait), b(wait);
    // Waits until both calls share the preparation, so that one stop request cancels every waiter
    // it has.
    ASSERT_TRUE(eventually([&] { return engine.state().waiting == 2; }));
    stop.request_stop();
    a.join();
    b.join();
    EXPECT_EQ(cancelled, 2);
    // Once both waiters have returned, the blocked preparation must have ended too and its entry
    // must be gone.
    EXPECT_EQ(fake.preparing.current(), 0);
    EXPECT_EQ(engine.state().preparing, 0u);
    EXPECT_TRUE(engine.state().features.empty());
}

TEST(EnginePreparationCancellation, ALateWaiterNeverRemovesANewerPreparation) {
    TempDir dir;
    FakeFiles fake;
    Gate firstRelease, secondRelease;
    // Atomic because the preparation sets it while the test thread polls it.
    std::atomic<bool> firstSawStop{false};
    // The call number tells the two preparations apart, and each has its own gate, so the test
    // decides when each one ends.
    fake.hook = [&](const std::string&, int call) {
        if (call == 1) {
            // Ignores its stop until released, as a slow decoder would.
            while (!firstRelease.isOpen()) {
                // The stop is only recorded here; the loop goes on until the gate opens.
                if (isCancelled())
                    firstSawStop = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else {
            secondRelease.pass();
        }
    };
    SyncEngine engine(dir.path(), SyncSettings(), fake.seams(4));
    const fs::path file = dir.path() / "x.wav";

    std::stop_source stopFirst;
    std::thread t1([&] {
        CancellationScope scope(stopFirst.get_token());
        EXPECT_THROW(engine.feature(file), CancellationError);
    });
    ASSERT_TRUE(eventually([&] { return engine.state().waiting == 1; }));
    stopFirst.request_stop(); // the only waiter: the first preparation is abandoned and stopped
    // The second request may start only after the stop has reached the first preparation. Earlier,
    // it could join that one and no second preparation would follow.
    ASSERT_TRUE(eventually([&] { return firstSawStop.load(); }));

    std::shared_ptr<const AudioFeatureSet> r2, r3;
    // An exception leaving a thread function would terminate the process, so it is turned into a
    // test failure here.
    auto request = [&](std::shared_ptr<const AudioFeatureSet>& result) {
        try {
            result = engine.feature(file);
        } catch (...) {
            ADD_FAILURE() << describe(std::current_exception());
        }
    };
    std::thread t2([&] { request(r2); }); // a second preparation, started after the first has ended
    ASSERT_TRUE(eventually([&] { return engine.state().waiting == 1; }));
    EXPECT_EQ(fake.totalCalls(), 1); // never two decodes of one file at once
    firstRelease.open();             // the first preparation ends; its late waiter leaves
    t1.join();
    // The second decode begins only now that the first has been released, which keeps the two from
    // overlapping.
    ASSERT_TRUE(eventually([&] { return fake.totalCalls() == 2; }));
    // The first caller has left by now, and the entry of the newer preparation must have survived
    // its departure.
    EXPECT_EQ(engine.state().preparing, 1u);

    std::thread t3([&] { request(r3); }); // joins the second preparation
    ASSERT_TRUE(eventually([&] { return engine.state().waiting == 2; }));
    secondRelease.open();
    t2.join();
    t3.join();
    // If the departing caller had removed the newer entry, t3 would have started a third decode.
    EXPECT_EQ(fake.totalCalls(), 2);
    ASSERT_TRUE(r2);
    // Pointer equality: both callers hold the set of the one second preparation.
    EXPECT_EQ(r2, r3);
}

// --- the standard steps ----------------------------------------------------------

TEST(EnginePreparationStandard, PreparesRealFilesThroughTheAnalysisStore) {
    TempDir dir;
    const fs::path wav = dir.path() / "field recorder.wav";
    // Three seconds of stereo noise with levels 0.05 and 0.4. Channel 1 is eight times as loud,
    // which is what the channel check below relies on.
    testmedia::writeWav(wav, 48000, 2, testmedia::noise(7, 48000, 3.0, {0.05, 0.4}));
    fs::create_symlink(wav, dir.path() / "alias.wav");
    const fs::path broken = dir.path() / "broken.wav";
    std::ofstream(broken) << "not audio at all";

    SyncSettings settings;
    // Only the system information is filled in, so the engine uses its standard preparation and
    // extraction. Four cores allow two files at once.
    SyncEngine::Seams seams;
    seams.system = SystemInformation::fixed(4, 8ull << 30);
    {
        SyncEngine engine(dir.path() / "cache", settings, seams);
        ProgressLog progress;
        engine.indexFiles({wav, dir.path() / "alias.wav", broken}, "Index audio", 0, 0.35,
                          progress.callback());
        const auto state = engine.state();
        // On a mismatch the first failure text is printed, since a decode error is the likeliest
        // reason for a missing set.
        ASSERT_EQ(state.features.size(), 2u)
            << (state.failures.empty() ? "" : state.failures.begin()->second);
        EXPECT_EQ(state.canonicalFeatures.size(), 1u);
        const auto& audio = *state.prepared.at(wav);
        EXPECT_EQ(audio.selectedChannel, 1); // the louder channel
        EXPECT_EQ(audio.backend, "AVFoundation");
        EXPECT_NEAR(SyncMediaDiagnostic::of(audio).duration, 3.0, 0.01);
        EXPECT_EQ(state.features.at(wav)->bands.size(), 12u);
        ASSERT_EQ(state.failures.size(), 1u);
        EXPECT_EQ(state.failures.begin()->first, FileURL::absoluteString(broken));
        EXPECT_FALSE(state.failures.begin()->second.empty());
        EXPECT_EQ(state.cacheHits, 0);
    }
    // Asks only through the link, in a new engine. The hit shows that the entry belongs to the
    // real file and not to the name used in the first run.
    SyncEngine again(dir.path() / "cache", settings, seams);
    again.feature(dir.path() / "alias.wav");
    EXPECT_EQ(again.state().cacheHits, 1);
}

} // namespace
