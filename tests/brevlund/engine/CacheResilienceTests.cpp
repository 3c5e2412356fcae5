// A cache is never the reason a file cannot be analysed: a directory standing
// where any cache entry belongs, or a cache directory that cannot be created,
// gives the result of a clean run on every run, one cache note and no failure.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "brevlund/core/CacheNotes.hpp"
#include "brevlund/engine/ReportLookup.hpp"
#include "brevlund/engine/RunScenes.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/media/MediaIndex.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
namespace fs = std::filesystem;

namespace {

// What the application gets from one sync run: the scan, then the engine.
struct Analysis {
    MediaIndexSnapshot snapshot;
    SyncRunReport report;
    std::vector<std::string> notes; // the scan's and the engine's, as the report shows them
};

// The recordings and the clean result are made once for the suite and only read by the tests; each
// blocked run uses a cache directory of its own.
class CacheResilience : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = new TempDir();
        const std::vector<float> scene = runscenes::scene(40, 17);
        reference_ = media_->path() / "recorder.wav";
        camera_ = media_->path() / "camera one.wav";
        testmedia::writeWav(reference_, testsignals::sampleRate, 1, scene);
        runscenes::writeTake(camera_, scene, {.offset = 8, .duration = 15, .snrDB = 20.0, .seed = 9});
        // Comes last, because analyse() reads both recordings through the static paths.
        clean_ = new Analysis(analyse(media_->path() / "clean cache"));
    }
    static void TearDownTestSuite() {
        delete clean_;
        delete media_;
    }

    // Scan and engine share one cache directory, so a blocked entry may trouble either of them.
    static Analysis analyse(const fs::path& cache) {
        Analysis a;
        a.snapshot = MediaIndex::scan({}, {camera_, reference_}, cache);
        SyncEngine engine(cache, SyncSettings());
        a.report = engine.run({camera_}, {reference_}, {}, {}, {});
        a.notes = a.snapshot.cacheNotes;
        // The engine's notes are optional and an absent list counts as empty. Merging matters when
        // both steps meet the same obstacle: the tests expect a single note.
        mergeCacheNotes(a.notes, a.report.cacheNotes.value_or(std::vector<std::string>{}));
        return a;
    }

    static TempDir* media_;
    static fs::path camera_, reference_;
    static Analysis* clean_;
};

TempDir* CacheResilience::media_ = nullptr;
fs::path CacheResilience::camera_, CacheResilience::reference_;
Analysis* CacheResilience::clean_ = nullptr;

TEST_F(CacheResilience, ACleanRunSynchronisesTheCameraWithoutNotes) {
    const SourceSyncMatch* match = runtests::matchFor(clean_->report, camera_, reference_);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->decision.status, SyncStatus::synchronized);
    EXPECT_NEAR(match->decision.model.offset, 8.0, 0.001);
    EXPECT_TRUE(clean_->notes.empty());
    // Without trouble the report has no list at all, rather than an empty one.
    EXPECT_FALSE(clean_->report.cacheNotes.has_value());
}

TEST_F(CacheResilience, AnUnusableEntryOrDirectoryGivesTheCleanResultOnEveryRun) {
    // The keys come from the files' signatures, so the entry names are known before the first run
    // and can be blocked ahead of it.
    const std::string cameraKey = MediaFileSignature::of(camera_).cacheKey();
    const std::string referenceKey = MediaFileSignature::of(reference_).cacheKey();
    TempDir work;
    const fs::path cache = work.path() / "cache";
    const fs::path plainFile = work.path() / "plain file";
    // A regular file cannot have children, so creating a directory below it fails whatever the
    // user's permissions.
    testfiles::writeBytes(plainFile, "x");

    struct Case {
        const char* name;
        fs::path cacheDirectory;
        fs::path blocked; // made a directory; empty: none
    };
    const Case cases[] = {
        {"analysis signal", cache, cache / (cameraKey + ".f32")},
        {"signal manifest", cache, cache / (cameraKey + ".audio.json")},
        {"feature file", cache, cache / SyncEngine::featureCacheName(cameraKey)},
        {"metadata entry", cache, cache / (cameraKey + ".metadata.json")},
        {"pair entry", cache,
         cache /
             SyncEngine::pairCacheFileName(SyncEngine::pairCacheKeyText(cameraKey, referenceKey, false, {}))},
        {"cache directory that cannot be created", plainFile / "cache", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without entries from the one before, which could otherwise hide the
        // blocked one.
        fs::remove_all(cache);
        // The content keeps the directory from being deleted or replaced as if it were an empty
        // one, and its survival is checked at the end.
        if (!c.blocked.empty())
            fs::create_directories(c.blocked / "inside");
        // The first run starts with an empty cache; the second meets the entries the first could
        // store beside the blocked one, and must give the same result.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            const Analysis a = analyse(c.cacheDirectory);
            EXPECT_EQ(a.report.matches, clean_->report.matches);
            EXPECT_EQ(a.report.media, clean_->report.media);
            EXPECT_TRUE(a.report.failures.empty());
            EXPECT_TRUE(a.snapshot.issues.empty());
            EXPECT_EQ(a.snapshot.entries, clean_->snapshot.entries);
            // Stops here unless there is exactly one note, since the next check reads the first
            // element.
            ASSERT_EQ(a.notes.size(), 1u);
            // The note has to name the obstacle: the blocked entry, or the cache directory itself
            // when no entry is blocked.
            const fs::path subject = c.blocked.empty() ? c.cacheDirectory : c.blocked;
            EXPECT_NE(a.notes[0].find(subject.string()), std::string::npos) << a.notes[0];
        }
        // The cache is left as it is.
        if (!c.blocked.empty()) {
            EXPECT_TRUE(fs::exists(c.blocked / "inside"));
        }
    }
}

} // namespace
