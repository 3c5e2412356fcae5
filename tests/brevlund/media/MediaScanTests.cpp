// The media scan: folder walk, explicit files, path order, bounded probing and
// cancellation. Probes are fakes here; real files are probed in MediaProbeFileTests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/media/MediaFixtures.hpp"
#include "brevlund/media/MediaIndex.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
using namespace brevlund::MediaIndex;
namespace fs = std::filesystem;

namespace {

// Records which files were probed; ".txt" files fail like an unreadable container.
struct FakeProber {
    // Held through shared pointers, so that the function returned by prober() and this object work
    // on the same lock and list even when the function is copied.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> probed = std::make_shared<std::vector<std::string>>();

    MediaProber prober() const {
        return [mutex = mutex, probed = probed](const MediaFileSignature& signature) {
            {
                // Probes run on several threads. The lock covers only the append, so the fake does
                // not force them to run one after another.
                std::lock_guard lock(*mutex);
                probed->push_back(signature.canonicalPath);
            }
            IndexedMedia media(signature);
            if (fs::path(signature.canonicalPath).extension() == ".txt") {
                throw XMLExportError("Container sau codec neacceptat: " + media.filename());
            }
            // A positive duration and one audio stream make the record a usable one.
            media.duration = 1;
            media.audioStreamCount = 1;
            return media;
        };
    }
    std::size_t count() const {
        std::lock_guard lock(*mutex);
        return probed->size();
    }
};

// The content does not matter, because the scans of these files use fake probes that never open
// them.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    mediafixtures::writeText(path, "x");
}

std::vector<std::string> entryPaths(const MediaIndexSnapshot& snapshot) {
    std::vector<std::string> paths;
    for (const auto& entry : snapshot.entries)
        paths.push_back(entry.signature.canonicalPath);
    return paths;
}

// Builds the expected reason with the same describe function, so the test does not fix the
// system's wording for a missing file.
std::string missingText(const fs::path& path) {
    return describe(std::make_exception_ptr(
        fs::filesystem_error("", path, std::make_error_code(std::errc::no_such_file_or_directory))));
}

class MediaScan : public ::testing::Test {
  protected:
    TempDir dir;
    // The members are initialized in this order, each from the one before. The base is canonical
    // because the scan reports canonical paths.
    fs::path base = fs::canonical(dir.path());
    // Neither this directory nor its parent exists yet; creating them is left to the scan.
    fs::path cache = base / "cache" / "Analysis";
};

} // namespace

TEST(MediaIndexNames, ExtensionsAndDefaultDirectory) {
    // The loop below names 14 extensions, so the count shows that the list holds no further ones.
    EXPECT_EQ(extensions.size(), 14u);
    for (const char* name : {"a.mp4", "a.MOV", "a.Mxf", "a.mts", "a.M2TS", "a.avi", "a.mkv", "a.wav",
                             "a.aiff", "a.aif", "a.flac", "a.mp3", "a.m4a", "a.AAC"}) {
        EXPECT_TRUE(hasMediaExtension(name)) << name;
    }
    // Near misses: no extension, an empty one, a bare name without a dot, a media extension that
    // is not the last, a shortened one, and one that is not in the list.
    for (const char* name : {"a.txt", "a", "a.", "wav", "a.wav.bak", "a.mp", "a.m4v"}) {
        EXPECT_FALSE(hasMediaExtension(name)) << name;
    }
    EXPECT_EQ(defaultCacheDirectory(), userCachesDirectory() / "Quenlar" / "Analysis-v6");
}

TEST(MediaIndexNames, PathOrderIsTextOrderAfterComposition) {
    // "10" stands before "2" because digits compare as text. "/m/a-b/" stands before "/m/a/"
    // because "-" (0x2D) is less than "/" (0x2F): the path is compared as one text, not folder by
    // folder.
    const std::vector<std::string> ordered = {
        "/a/10.wav",
        "/a/2.wav",
        "/b/1.wav",
        "/m/a-b/1.wav",
        "/m/a/1.wav",
        "/m/f.wav",
        "/m/\xC3\xA9.wav",         // é composed
        "/m/\xF0\x9F\x8E\xA5.wav", // U+1F3A5 sorts after every BMP character, unlike in UTF-16 order
    };
    // Each neighbouring pair is tested in both directions, so an order that answers true for both,
    // or for neither, fails.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_TRUE(pathOrderPrecedes(ordered[i], ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_FALSE(pathOrderPrecedes(ordered[i + 1], ordered[i])) << ordered[i + 1];
    }
    // A decomposed é sorts where the composed one does: after f, although its bytes start with "e".
    EXPECT_TRUE(pathOrderPrecedes("/m/f.wav", "/m/e\xCC\x81.wav"));
    // U+FFFD lies above é (U+00E9), so together with the line before it this encloses the position
    // of the decomposed form.
    EXPECT_TRUE(pathOrderPrecedes("/m/e\xCC\x81.wav", "/m/\xEF\xBF\xBD.wav"));
    // Texts that compose alike still have a fixed order.
    EXPECT_NE(pathOrderPrecedes("/m/e\xCC\x81.wav", "/m/\xC3\xA9.wav"),
              pathOrderPrecedes("/m/\xC3\xA9.wav", "/m/e\xCC\x81.wav"));
}

TEST_F(MediaScan, WalkAndExplicitFiles) {
    fs::path root = base / "root";
    fs::path outside = base / "outside";
    // The walk has to leave out the text file, the hidden file and the content of the hidden
    // folder. "clip.mov" is a folder despite its name, so the file inside it has to be found.
    for (const char* name : {"A.MOV", "b.wav", "notes.txt", ".hidden.mov", ".hiddendir/c.wav",
                             "clip.mov/d.wav", "sub/deeper/f.flac"}) {
        touch(root / name);
    }
    for (const char* name : {"e.txt", "g.wav", "h.wav", "linked/i.wav"})
        touch(outside / name);
    // The walk follows neither linked files nor linked folders: link.wav and linkdir/i.wav are
    // missing from the entries below.
    fs::create_symlink(outside / "h.wav", root / "link.wav");
    fs::create_directory_symlink(outside / "linked", root / "linkdir");
    // An explicitly given link is resolved to its target, so g-link.wav and g.wav make one entry.
    fs::create_symlink(outside / "g.wav", outside / "g-link.wav");

    FakeProber fake;
    ScanSeams seams{fake.prober(), {}};
    MediaIndexSnapshot snapshot = scan({root},
                                       {
                                           outside / "e.txt", // no filter for explicit files
                                           outside / "g.wav",
                                           outside / "." / "g-link.wav",  // the same file again
                                           root / "sub" / ".." / "b.wav", // also found by the walk
                                           root / "clip.mov",             // a folder
                                           base / "missing.wav",
                                       },
                                       cache, seams);

    // Capital letters sort before small ones, so A.MOV stands before b.wav.
    EXPECT_EQ(entryPaths(snapshot), (std::vector<std::string>{
                                        (outside / "e.txt").string(),
                                        (outside / "g.wav").string(),
                                        (root / "A.MOV").string(),
                                        (root / "b.wav").string(),
                                        (root / "clip.mov" / "d.wav").string(),
                                        (root / "sub" / "deeper" / "f.flac").string(),
                                    }));
    EXPECT_EQ(snapshot.entries[0].error, "Container sau codec neacceptat: e.txt");
    for (std::size_t i = 1; i < snapshot.entries.size(); ++i)
        EXPECT_FALSE(snapshot.entries[i].error);
    // Missing file, failed probe and folder are three kinds of issue, yet they are listed together
    // in path order.
    EXPECT_EQ(snapshot.issues,
              (std::vector<MediaScanIssue>{
                  {(base / "missing.wav").string(), missingText(base / "missing.wav")},
                  {(outside / "e.txt").string(), "Container sau codec neacceptat: e.txt"},
                  {(root / "clip.mov").string(), "Not a media file: " + (root / "clip.mov").string()},
              }));
    EXPECT_EQ(fake.count(), 6u); // each file once; the folder and the missing file have no signature
    EXPECT_TRUE(fs::is_directory(cache));

    // Unchanged files come from the cache; only the failed probe runs again.
    FakeProber again;
    MediaIndexSnapshot second =
        scan({root}, {outside / "e.txt", outside / "g.wav"}, cache, {again.prober(), {}});
    // Only successful records are cached, so a file that failed gets a new chance with each scan.
    EXPECT_EQ(*again.probed, (std::vector<std::string>{(outside / "e.txt").string()}));
    EXPECT_EQ(second.entries.size(), 6u);
}

TEST_F(MediaScan, UnreadableSubfolderIsAnIssueAndTheWalkGoesOn) {
    fs::path first = base / "first";
    fs::path second = base / "second";
    touch(first / "locked" / "x.wav");
    touch(first / "open" / "y.wav");
    touch(second / "z.wav");
    touch(base / "bad.txt");
    FakeProber fake;
    // The second seam is called with a folder of the walk and throws for one of them. This gives
    // the permission error even when the tests run as root, for whom file modes would not block
    // the listing.
    ScanSeams seams{fake.prober(), [&](const fs::path& folder) {
                        if (folder == first / "locked") {
                            throw fs::filesystem_error("Cannot list folder", folder,
                                                       std::make_error_code(std::errc::permission_denied));
                        }
                    }};
    MediaIndexSnapshot snapshot =
        scan({first, base / "does not exist", second}, {base / "bad.txt"}, cache, seams);
    EXPECT_EQ(entryPaths(snapshot),
              (std::vector<std::string>{(base / "bad.txt").string(), (first / "open" / "y.wav").string(),
                                        (second / "z.wav").string()}));
    // Two issues, not three: the root folder that does not exist adds none.
    ASSERT_EQ(snapshot.issues.size(), 2u);
    // The walk issue comes first although its path sorts after the file's.
    EXPECT_EQ(snapshot.issues[0].path, (first / "locked").string());
    // The error is built here with an empty text although the seam threw "Cannot list folder", so
    // the reason does not depend on that text.
    EXPECT_EQ(snapshot.issues[0].reason,
              describe(std::make_exception_ptr(fs::filesystem_error(
                  "", first / "locked", std::make_error_code(std::errc::permission_denied)))));
    EXPECT_EQ(snapshot.issues[1],
              (MediaScanIssue{(base / "bad.txt").string(), "Container sau codec neacceptat: bad.txt"}));
}

TEST_F(MediaScan, EntriesInPathOrderWhateverOrderProbesFinish) {
    for (const char* name : {"a/2.wav", "a/10.wav", "b/1.wav", "m/a/1.wav", "m/a-b/1.wav"})
        touch(base / "t" / name);
    // The first file in path order finishes last.
    std::mutex mutex;
    std::condition_variable changed;
    int finished = 0;
    std::string firstPath = (base / "t" / "a" / "10.wav").string();
    MediaProber prober = [&](const MediaFileSignature& signature) {
        std::unique_lock lock(mutex);
        if (signature.canonicalPath == firstPath) {
            // The wait releases the lock, so another worker can probe the other four files
            // meanwhile. With a single worker the wait would run out after 20 s and the test would
            // fail instead of hanging.
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return finished == 4; });
        }
        ++finished;
        changed.notify_all();
        IndexedMedia media(signature);
        // The duration records the finishing position, which the last check reads back from the
        // first entry.
        media.duration = finished;
        media.audioStreamCount = 1;
        return media;
    };
    MediaIndexSnapshot snapshot = scan({base / "t"}, {}, cache, {prober, {}});
    fs::path t = base / "t";
    EXPECT_EQ(entryPaths(snapshot),
              (std::vector<std::string>{(t / "a/10.wav").string(), (t / "a/2.wav").string(),
                                        (t / "b/1.wav").string(), (t / "m/a-b/1.wav").string(),
                                        (t / "m/a/1.wav").string()}));
    EXPECT_EQ(snapshot.entries[0].duration, 5); // it did finish last
}

TEST_F(MediaScan, AtMostTwoProbesInFlight) {
    for (int i = 0; i < 7; ++i)
        touch(base / "t" / ("f" + std::to_string(i) + ".wav"));
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int peak = 0;
    MediaProber prober = [&](const MediaFileSignature& signature) {
        std::unique_lock lock(mutex);
        peak = std::max(peak, ++inFlight);
        changed.notify_all();
        // Hold every probe until two have been seen together (bounded, in case the pool were one wide).
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return peak >= 2; });
        --inFlight;
        IndexedMedia media(signature);
        media.duration = 1;
        // A video track without any audio is enough for a usable record.
        media.hasVideo = true;
        return media;
    };
    MediaIndexSnapshot snapshot = scan({base / "t"}, {}, cache, {prober, {}});
    EXPECT_EQ(snapshot.entries.size(), 7u);
    // Exactly 2 covers both sides: a third probe at the same time would raise the peak, and probes
    // run one by one would leave it at 1.
    EXPECT_EQ(peak, 2);
}

TEST_F(MediaScan, CancellationMidScanStopsEveryProbe) {
    for (int i = 0; i < 6; ++i)
        touch(base / "t" / ("f" + std::to_string(i) + ".wav"));
    std::stop_source caller;
    std::atomic<int> inFlight{0};
    std::atomic<int> calls{0};
    MediaProber prober = [&](const MediaFileSignature& signature) {
        ++inFlight;
        ++calls;
        // The stop comes from inside the fourth file's probe, so the scan is certain to be under
        // way.
        if (signature.canonicalPath.ends_with("f3.wav"))
            caller.request_stop();
        // A probe that notices the stop, as the tool run does.
        bool stopped = isCancelled();
        // Counted down before the throw, so the counter is also right for probes that end with the
        // cancellation.
        --inFlight;
        if (stopped)
            throw CancellationError{};
        IndexedMedia media(signature);
        media.duration = 1;
        media.audioStreamCount = 1;
        return media;
    };
    {
        CancellationScope scope(caller.get_token());
        EXPECT_THROW(scan({base / "t"}, {}, cache, {prober, {}}), CancellationError);
    }
    EXPECT_EQ(inFlight.load(), 0); // every worker had ended
    // Files that had not been started when the stop came must not be probed any more.
    EXPECT_LT(calls.load(), 6);

    // What was cached before the stop is reused; everything else is probed now.
    std::size_t cached = 0;
    for (const auto& item : fs::directory_iterator(cache))
        cached += item.path().extension() == ".json";
    EXPECT_GE(cached, 2u); // the fourth file is taken only after two have finished
    FakeProber fake;
    MediaIndexSnapshot snapshot = scan({base / "t"}, {}, cache, {fake.prober(), {}});
    EXPECT_EQ(snapshot.entries.size(), 6u);
    // With two records cached, for instance, four files are left to probe. The stopped scan must
    // therefore leave only complete, usable records behind.
    EXPECT_EQ(fake.count(), 6u - cached);
}

TEST_F(MediaScan, CancelledBeforeItStartsProbesNothing) {
    touch(base / "t" / "a.wav");
    FakeProber fake;
    std::stop_source caller;
    caller.request_stop();
    CancellationScope scope(caller.get_token());
    // Found by the walk or given explicitly, the file must not be probed; the two calls cover both
    // ways in.
    EXPECT_THROW(scan({base / "t"}, {}, cache, {fake.prober(), {}}), CancellationError);
    EXPECT_THROW(scan({}, {base / "t" / "a.wav"}, cache, {fake.prober(), {}}), CancellationError);
    EXPECT_EQ(fake.count(), 0u);
}

TEST_F(MediaScan, CacheDirectoryIsCreatedEvenForNothingAndAnUnusableOneIsNoted) {
    // No seams are needed, since there is nothing to walk or probe.
    MediaIndexSnapshot snapshot = scan({}, {}, cache);
    EXPECT_TRUE(snapshot.entries.empty());
    EXPECT_TRUE(snapshot.issues.empty());
    EXPECT_TRUE(fs::is_directory(cache));

    // A file where the cache directory should be: every file is probed
    // uncached, and the scan says so once.
    touch(base / "blocked");
    touch(base / "t" / "a.wav");
    touch(base / "t" / "b.wav");
    FakeProber fake;
    // Its parent is a regular file, so the directory cannot be created.
    const fs::path unusable = base / "blocked" / "cache";
    snapshot = scan({base / "t"}, {}, unusable, {fake.prober(), {}});
    EXPECT_EQ(fake.count(), 2u);
    EXPECT_EQ(snapshot.entries.size(), 2u);
    // The unusable cache belongs in cacheNotes and not among the issues, which concern the media
    // files.
    EXPECT_TRUE(snapshot.issues.empty());
    // One note, although two files went without the cache.
    ASSERT_EQ(snapshot.cacheNotes.size(), 1u);
    EXPECT_NE(snapshot.cacheNotes[0].find(unusable.string()), std::string::npos) << snapshot.cacheNotes[0];
    // This snapshot holds entries and a cache note, so the round trip through JSON has to keep
    // both.
    EXPECT_EQ(MediaIndexSnapshot::fromJson(snapshot.toJson()), snapshot);
}
