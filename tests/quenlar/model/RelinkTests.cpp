// Relink of missing media: the search by name over a folder tree, and the
// command that rebuilds the project with what it found.

#include <QSignalSpy>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ModelTestSupport.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/NumberText.hpp"
#include "quenlar/model/RelinkSearch.hpp"

using namespace brevlund;
using namespace quenlar;
using namespace quenlar::testing;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders before writing, so a test can name a deep path in one call. The
// one-byte content does not matter, because the search goes by names.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    writeFileAtomically(file, std::string_view("x"));
}

} // namespace

// The count runs from the file name backwards and ends at the first component that differs. In the
// first line clip.mov and Day1 agree and new against old stops it, so the score is 2.
TEST(RelinkSearch, ScoreCountsSharedTrailingComponents) {
    EXPECT_EQ(RelinkSearch::score("/new/Day1/clip.mov", "/old/Day1/clip.mov"), 2);
    EXPECT_EQ(RelinkSearch::score("/new/Other/clip.mov", "/old/Day1/clip.mov"), 1);
    EXPECT_EQ(RelinkSearch::score("/clip.mov", "/a/b/clip.mov"), 1);
    // The root directory counts as a component too: "/", "a", "b" and "clip.mov" make 4.
    EXPECT_EQ(RelinkSearch::score("/a/b/clip.mov", "/a/b/clip.mov"), 4);
    // The folders agree, but the last component differs, so nothing before it is counted.
    EXPECT_EQ(RelinkSearch::score("/a/b/clip.mov", "/a/b/clip.mp4"), 0);
    // A name written decomposed is the same name.
    EXPECT_EQ(RelinkSearch::score("/x/Cafe\xCC\x81/a.wav", "/y/Caf\xC3\xA9/a.wav"), 2);
}

// One tree and one search serve all the cases, so each file must also leave the other cases
// undisturbed. Take care that a new file does not reuse a name from another case, as a second
// equal match would make that case ambiguous.
TEST(RelinkSearch, FindsEachMissingFileByItsUniqueBestMatch) {
    TempDir dir;
    const fs::path root = dir.path() / "Media";
    touch(root / "Day1" / "clip.mov");
    touch(root / "Other" / "clip.mov");
    touch(root / "a" / "take.wav");
    // Both copies share only the file name with /old/X/take.wav. Each scores 1, and a tie yields
    // no entry.
    touch(root / "b" / "take.wav");
    touch(root / "single" / "deep" / "solo.wav");
    fs::create_directories(root / "folder.mov");
    fs::create_directories(root / "x" / "dual.mov");
    touch(root / "y" / "dual.mov");
    touch(root / ".cache" / "hidden.mov");
    touch(root / ".dot.mov");
    touch(root / ".cache" / "both.mov");
    touch(root / "z" / "both.mov");
    touch(root / "target" / "real.mov");
    fs::create_symlink(root / "target" / "real.mov", root / "link.mov");
    // Following this link would reach solo.wav a second time with the same score, and the solo.wav
    // case would turn ambiguous.
    fs::create_directory_symlink(root / "single", root / "linked folder");
    // The folder has ordinary permissions on disk. The hook below makes it unreadable by throwing,
    // so the outcome does not depend on the rights of the user who runs the tests.
    touch(root / "locked" / "onlyhere.mov");
    touch(root / "locked" / "lockedtoo.mov");
    touch(root / "open" / "lockedtoo.mov");
    touch(root / "Caf\xC3\xA9" / "Cafe\xCC\x81.wav"); // the file name decomposed on disk

    // An empty found means that the table must hold no entry for the missing path.
    struct Case {
        const char* label;
        fs::path missing;
        std::optional<fs::path> found;
    };
    const std::vector<Case> cases = {
        {"the folder of the same name wins", "/old/Day1/clip.mov", root / "Day1" / "clip.mov"},
        {"equal best scores are ambiguous", "/old/X/take.wav", std::nullopt},
        {"one file of the name, however deep", "/vol/solo.wav", root / "single" / "deep" / "solo.wav"},
        {"a directory named like the file is not taken", "/old/folder.mov", std::nullopt},
        {"a directory does not make a file ambiguous", "/old/dual.mov", root / "y" / "dual.mov"},
        {"hidden folders are not entered", "/old/hidden.mov", std::nullopt},
        {"hidden files are not found", "/old/.dot.mov", std::nullopt},
        {"a file inside a hidden folder is no rival", "/old/both.mov", root / "z" / "both.mov"},
        {"a link is not a regular file", "/old/link.mov", std::nullopt},
        {"an unreadable folder is skipped", "/old/onlyhere.mov", std::nullopt},
        {"the walk goes on past an unreadable folder", "/old/lockedtoo.mov", root / "open" / "lockedtoo.mov"},
        {"names compare in composed form", "/old/Caf\xC3\xA9/Caf\xC3\xA9.wav",
         root / "Caf\xC3\xA9" / "Cafe\xCC\x81.wav"},
    };
    std::vector<fs::path> missing;
    for (const Case& c : cases)
        missing.push_back(c.missing);

    std::vector<fs::path> listed;
    RelinkSearch::Seams seams;
    // Runs before a folder is listed. It records the folder ahead of the throw, so a folder that
    // fails is in the list as well.
    seams.beforeListingFolder = [&](const fs::path& folder) {
        listed.push_back(folder);
        if (folder.filename() == "locked")
            throw fs::filesystem_error("Cannot list folder", folder,
                                       std::make_error_code(std::errc::permission_denied));
    };
    const RelinkTable table = RelinkSearch::search(root, missing, seams);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto found = table.find(c.missing);
        if (c.found) {
            // Must be an ASSERT, since the next line dereferences the iterator.
            ASSERT_NE(found, table.end());
            EXPECT_EQ(found->second, *c.found);
        } else {
            // The streamed value is evaluated only when the check fails, and then the iterator is
            // not the end, so the dereference is valid.
            EXPECT_EQ(found, table.end()) << found->second;
        }
    }
    EXPECT_EQ(std::count(listed.begin(), listed.end(), root / "linked folder"), 0)
        << "links are not followed";
}

// A folder that cannot be searched gives an empty table and no exception, whether listing it
// fails, it does not exist or it is a regular file.
TEST(RelinkSearch, UnreadableOrAbsentFolderFindsNothing) {
    TempDir dir;
    touch(dir.path() / "clip.mov");
    RelinkSearch::Seams seams;
    // Throws a plain runtime_error, so the search has to absorb more than filesystem errors.
    seams.beforeListingFolder = [](const fs::path&) { throw std::runtime_error("unreadable"); };
    EXPECT_TRUE(RelinkSearch::search(dir.path(), {"/old/clip.mov"}, seams).empty());
    EXPECT_TRUE(RelinkSearch::search(dir.path() / "absent", {"/old/clip.mov"}).empty());
    EXPECT_TRUE(RelinkSearch::search(dir.path() / "clip.mov", {"/old/clip.mov"}).empty());
    // The same folder without the hook yields the clip, which shows that the first empty result
    // came from the failure and not from a name that does not match.
    EXPECT_EQ(RelinkSearch::search(dir.path(), {"/old/clip.mov"}).size(), 1u);
}

// Cancellation must leave the search as an exception. Absorbed like an unreadable folder, it would
// look like a finished search that found nothing.
TEST(RelinkSearch, StopsWhenCancelled) {
    TempDir dir;
    touch(dir.path() / "clip.mov");
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(RelinkSearch::search(dir.path(), {"/old/clip.mov"}), CancellationError);
}

// --- the command -------------------------------------------------------------------

namespace {

// Drives a real Model whose search service is wrapped, so a test can use the search on disk or put
// its own function in its place.
class RelinkCommand : public ModelFixture {
  protected:
    // Set to replace the search.
    std::function<RelinkTable(const fs::path&, const std::vector<fs::path>&)> fakeSearch;
    // Set when the search begins, while the test thread polls it between events, hence atomic.
    std::atomic<bool> searching{false};

    void SetUp() override {
        ModelFixture::SetUp();
        ModelServices services = FakeWork::services(work);
        // Looks at fakeSearch at the time of the call, so a test may set or change it after the
        // model has been built.
        services.searchRelink = [this](const fs::path& folder, const std::vector<fs::path>& missing) {
            searching = true;
            return fakeSearch ? fakeSearch(folder, missing) : RelinkSearch::search(folder, missing);
        };
        // Replaces the model only after searchRelink has been set, because the services are handed
        // over at construction.
        model = std::make_unique<Model>(Model::Options{services, panels, dir.path() / "cache"});
    }

    // A run whose rows and report the relink must clear or keep, and whose
    // progress must not show during the search.
    void syncFirst() {
        work->engine = [](const ProgressCallback& progress) {
            progress("Comparing", 0.7);
            SyncRunReport report;
            report.stageSeconds.emplace();
            return report;
        };
        runToEnd();
        ASSERT_FALSE(model->results().empty());
        ASSERT_TRUE(model->lastReport());
        // The finished run leaves 0.7 behind. That makes a later progress of 0 meaningful, since
        // relink has to reset it.
        ASSERT_EQ(model->progress(), 0.7);
    }

    // The answer must be queued before the command, which asks the panel for the folder. Returns
    // without waiting for the search.
    void relinkTo(const fs::path& folder) {
        panels->openAnswers.push_back(std::vector<fs::path>{folder});
        model->relink();
    }

    // The spy is connected before the command starts, so the end of a very short job is not
    // missed. A failed ASSERT here leaves only this helper, not the calling test.
    void relinkToEnd(const fs::path& folder) {
        QSignalSpy ended(model.get(), &Model::jobEnded);
        relinkTo(folder);
        ASSERT_TRUE(model->busy());
        ASSERT_TRUE(waitForJobEnd(ended));
        ASSERT_FALSE(model->busy());
    }
};

} // namespace

// The tree gives each missing file a different fate: a.mov is found directly, rec.wav in a
// subfolder, b.mov twice with equal rank and c.mov not at all. Hence 2 relinked and 2 unavailable.
TEST_F(RelinkCommand, RebuildsTheProjectWithTheFilesFound) {
    importModelTimeline(); // a.mov, b.mov, c.mov and rec.wav are all missing
    syncFirst();
    const fs::path found = dir.path() / "found";
    touch(found / "a.mov");
    touch(found / "deep" / "rec.wav");
    touch(found / "one" / "b.mov");
    touch(found / "two" / "b.mov");
    const auto former = model->project();

    QSignalSpy ended(model.get(), &Model::jobEnded);
    relinkTo(found);
    // The import asked for its file through the same panels, so the request of the relink is the
    // second one, at index 1.
    ASSERT_EQ(panels->openRequests.size(), 2u);
    const OpenPanelRequest& request = panels->openRequests[1];
    EXPECT_FALSE(request.chooseFiles);
    EXPECT_TRUE(request.chooseDirectories);
    EXPECT_FALSE(request.multipleSelection);
    EXPECT_TRUE(request.contentTypes.empty());
    EXPECT_EQ(request.message,
              "Choose the folder containing your media. Missing files are searched for "
              "automatically in subfolders. Ambiguous filenames are not relinked automatically.");
    // These checks come before the wait, so they see what the model shows while the search is
    // under way.
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->status(), "Searching for files referenced in the XML…");
    EXPECT_EQ(model->progress(), 0) << "no stale percentage while searching";
    ASSERT_TRUE(waitForJobEnd(ended));

    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->status(), "2 files relinked · 2 still unavailable.");
    // The ambiguous b.mov and the absent c.mov are listed alike, under their old locations.
    EXPECT_EQ(model->error(),
              "Missing files or ambiguous filenames:\n" + file("b.mov") + "\n" + file("c.mov"));
    ASSERT_TRUE(model->project());
    EXPECT_NE(model->project(), former);
    EXPECT_EQ(model->project()->missingFiles(), (std::vector<fs::path>{file("b.mov"), file("c.mov")}));
    EXPECT_EQ(model->project()->cameraClips()[0].source, found / "a.mov");
    EXPECT_EQ(model->project()->recorderClips()[0].source, found / "deep" / "rec.wav");
    // Rows and report describe the former project, so a successful relink drops both.
    EXPECT_TRUE(model->results().empty());
    EXPECT_FALSE(model->lastReport());
}

// All four files exist before the import, so the search has nothing to look for. The command still
// completes and reports no error.
TEST_F(RelinkCommand, NothingMissingStillRebuilds) {
    for (const char* name : {"a.mov", "b.mov", "c.mov", "rec.wav"})
        touch(media / name);
    importModelTimeline();
    const auto former = model->project();
    relinkToEnd(dir.path());
    EXPECT_EQ(model->status(), "0 files relinked · 0 still unavailable.");
    EXPECT_FALSE(model->error());
    // No path has changed, so the inequality shows that the project was built anew.
    EXPECT_NE(model->project(), former);
}

TEST_F(RelinkCommand, ListsTwelveOfTheFilesStillMissing) {
    // A camera track of fifteen files back to back and the recorder.
    xmeml::Timeline timeline;
    std::vector<xmeml::Clip> clips;
    std::vector<std::string> paths;
    for (int i = 0; i < 15; ++i) {
        // The zero padding gives cam00 to cam14, which makes the order by name equal to the order
        // on the timeline.
        paths.push_back(file("cam" + std::string(i < 10 ? "0" : "") + integerText(i) + ".mov"));
        // Clip i covers 100 * i to 100 * i + 100, so the fifteenth ends at 1500 together with the
        // recorder clip.
        clips.push_back(xmeml::clip("c" + integerText(i), paths.back(), 100 * i, 100 * i + 100));
    }
    timeline.audio = {track(clips), track({xmeml::clip("rec", file("rec.wav"), 0, 1500)})};
    timeline.duration = "1500";
    importTimeline(*model, *panels, dir.path() / "Long.xml", timeline.xml());
    touch(dir.path() / "found" / "rec.wav");

    relinkToEnd(dir.path() / "found");
    // The status counts all 15 files although the error text names only the first 12.
    EXPECT_EQ(model->status(), "1 files relinked · 15 still unavailable.");
    std::string expected = "Missing files or ambiguous filenames:";
    for (int i = 0; i < 12; ++i)
        expected += "\n" + paths[static_cast<std::size_t>(i)];
    // Full equality also shows that no closing line stands for the three files left out, cam12 to
    // cam14.
    EXPECT_EQ(model->error(), expected);
}

TEST_F(RelinkCommand, StopDuringTheSearchKeepsTheProject) {
    importModelTimeline();
    syncFirst();
    const auto former = model->project();
    const auto rows = model->results().size();
    // Blocks until the job is cancelled, then checkCancellation throws. The return only satisfies
    // the signature.
    fakeSearch = [](const fs::path&, const std::vector<fs::path>&) {
        waitUntilCancelled();
        checkCancellation();
        return RelinkTable{};
    };
    QSignalSpy ended(model.get(), &Model::jobEnded);
    relinkTo(dir.path());
    // Waits until the search has begun, so that the stop hits a running search and not a job still
    // waiting to start.
    ASSERT_TRUE(processEventsUntil([&] { return searching.load(); }));
    // The count is taken with the relink panel already answered, so any increase would come from
    // the two commands below.
    const std::size_t requests = panels->requests();
    model->relink();
    model->importFolders();
    EXPECT_EQ(panels->requests(), requests) << "refused while busy";

    model->stop();
    ASSERT_TRUE(waitForJobEnd(ended));
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->status(), "Search canceled.");
    EXPECT_FALSE(model->error());
    // In contrast to a successful relink, a canceled one leaves project, rows and report as they
    // were.
    EXPECT_EQ(model->project(), former);
    EXPECT_EQ(model->project()->missingFiles().size(), 4u);
    EXPECT_EQ(model->results().size(), rows);
    EXPECT_TRUE(model->lastReport());
}

// Failures at two stages must end the same way: the first search succeeds and the rebuild rejects
// its result, the second search throws by itself.
TEST_F(RelinkCommand, FailureShowsTheErrorAndRestoresTheStatus) {
    struct Case {
        const char* label;
        std::function<RelinkTable(const fs::path&, const std::vector<fs::path>&)> search;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"the rebuild refuses a location that is not local",
         [](const fs::path&, const std::vector<fs::path>& missing) {
             // Maps the first missing file to a relative path, which the rebuild refuses.
             return RelinkTable{{missing.front(), "relative/a.mov"}};
         },
         "Media must be on a local drive."},
        {"the search fails",
         [](const fs::path&, const std::vector<fs::path>&) -> RelinkTable {
             throw XMLExportError("The media folder went away.");
         },
         "The media folder went away."},
    };
    importModelTimeline();
    const std::string before = model->status();
    const auto former = model->project();
    // Both cases run on one model. The exact text in the second therefore also shows that the
    // error of the first was replaced.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fakeSearch = c.search;
        relinkToEnd(dir.path());
        EXPECT_EQ(model->error(), c.error);
        EXPECT_EQ(model->status(), before);
        EXPECT_EQ(model->project(), former);
    }
}

TEST_F(RelinkCommand, RefusedWithoutProjectOrFolder) {
    model->relink();
    EXPECT_TRUE(panels->openRequests.empty()) << "no project: no panel";
    importModelTimeline();
    const std::string before = model->status();
    model->relink(); // the panel answers Cancel
    // One request from the import and one from the relink, so with a project loaded the panel was
    // really shown.
    EXPECT_EQ(panels->openRequests.size(), 2u);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->job());
    EXPECT_EQ(model->status(), before);
}
