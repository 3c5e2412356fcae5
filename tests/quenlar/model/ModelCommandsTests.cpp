/*
 * Sends a Model the commands a user can give and compares the status text, rows, signals and panel
 * requests that follow. A test queues its panel answers first, because a command that finds the
 * queue empty sees a cancelled panel. Sync runs use a scripted engine on a worker thread, so rows
 * and report are read once the job's end has been announced. The fixture's model, fake panels and
 * fake work are the shared state, and a script or answer set in them stays there until it is
 * replaced or used up.
 */
#include <QSignalSpy>

#include <filesystem>

#include <gtest/gtest.h>

#include "ModelTestSupport.hpp"

using namespace brevlund;
using namespace quenlar;
using namespace quenlar::testing;
namespace fs = std::filesystem;

namespace {

// Adds placeholder media files and an engine script that synchronizes chosen cameras, so a test
// can decide which rows come out ready.
class ModelCommands : public ModelFixture {
  protected:
    // Puts one-byte files at the four media paths. Their content does not matter, because the
    // engine is scripted and the import status depends on whether the files are there.
    void createMedia() {
        for (const char* name : {"a.mov", "b.mov", "c.mov", "rec.wav"})
            writeFileAtomically(media / name, std::string_view("x"));
    }

    // A run whose engine synchronizes the named cameras at 50 s.
    void runMatching(std::vector<std::string> cameras) {
        // The names are captured by value because the script stays in the fake work and runs on
        // the worker after the parameter would be gone.
        work->engine = [this, cameras](const ProgressCallback&) {
            SyncRunReport r;
            for (const char* name : {"a.mov", "b.mov", "c.mov"})
                r.media[url(file(name))].duration = 60;
            r.media[url(file("rec.wav"))].duration = 600;
            // A camera that is not named keeps its media entry but gets no match. With {"c.mov"},
            // c becomes the one ready row, while a and b are left unmatched.
            for (const std::string& name : cameras)
                r.matches[url(file(name))] = {
                    match(file("rec.wav"), decision(SyncStatus::synchronized, 50, 0.9))};
            return r;
        };
        runToEnd();
    }
};

} // namespace

TEST_F(ModelCommands, NewModelIsIdle) {
    EXPECT_FALSE(model->project());
    EXPECT_TRUE(model->results().empty());
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->progress(), 0);
    EXPECT_EQ(model->status(), "Import an XML timeline or media folders.");
    EXPECT_FALSE(model->error());
    EXPECT_FALSE(model->job());
    EXPECT_TRUE(model->folders().empty());
    EXPECT_FALSE(model->folderMode());
    EXPECT_FALSE(model->lastReport());
    // Without a project no track follows the prefix, so the label ends in its separator and a
    // space.
    EXPECT_EQ(model->referenceLabel(), "LOCKED REFERENCE · ");
    // Reads through Qt's property system. An undeclared property would give an empty string there
    // and fail, even if the C++ getter were right.
    EXPECT_EQ(model->property("status").toString().toStdString(), Model::initialStatus);
}

// With no job to end, nothing later replaces this text, and the model must not turn busy.
TEST_F(ModelCommands, StopWithoutJobOnlySaysStopping) {
    QSignalSpy status(model.get(), &Model::statusChanged);
    model->stop();
    EXPECT_EQ(model->status(), "Stopping…");
    EXPECT_EQ(status.count(), 1);
    EXPECT_FALSE(model->busy());
}

TEST_F(ModelCommands, ImportReportsClipsReferencesRateAndMissingFiles) {
    // No media file has been written yet, so the three cameras and the one recorder give the 4
    // unavailable files in the status.
    importModelTimeline();
    ASSERT_EQ(panels->openRequests.size(), 1u);
    const OpenPanelRequest& request = panels->openRequests[0];
    EXPECT_TRUE(request.chooseFiles);
    EXPECT_FALSE(request.chooseDirectories);
    EXPECT_FALSE(request.multipleSelection);
    EXPECT_EQ(request.contentTypes, std::vector<ContentType>{ContentType::xml});
    EXPECT_EQ(
        request.message,
        "FCP 7 XML V5 from Resolve. Cameras and references are detected automatically across all tracks.");
    EXPECT_EQ(model->status(),
              "3 clips detected · 1 locked references · 25 fps · 4 files unavailable — reconnect "
              "the drive or choose the media folder.");
    EXPECT_EQ(model->referenceLabel(), "LOCKED REFERENCE · A4");

    // With the files in place, the same timeline imports without the unavailable part of the
    // status.
    createMedia();
    importModelTimeline();
    EXPECT_EQ(model->status(), "3 clips detected · 1 locked references · 25 fps");
}

TEST_F(ModelCommands, ImportReplacesRowsAndReportButKeepsFolders) {
    panels->openAnswers.push_back(std::vector<fs::path>{media});
    model->chooseFolders();
    importModelTimeline();
    runToEnd();
    ASSERT_FALSE(model->results().empty());
    ASSERT_TRUE(model->lastReport());
    // Holding the old project keeps its memory in use, so the new one cannot get the same address
    // and the pointer comparison below is reliable.
    std::shared_ptr<const XMLSyncProject> before = model->project();

    importModelTimeline();
    EXPECT_NE(model->project(), before);
    EXPECT_TRUE(model->results().empty());
    EXPECT_FALSE(model->lastReport());
    EXPECT_FALSE(model->folderMode());
    EXPECT_EQ(model->folders(), std::vector<fs::path>{media});
}

// A failed import must leave project, rows, report and status as they were and set nothing but the
// error.
TEST_F(ModelCommands, FailedImportKeepsTheCurrentProject) {
    importModelTimeline();
    runToEnd();
    std::shared_ptr<const XMLSyncProject> before = model->project();
    const std::string status = model->status();
    struct Case {
        const char* name;
        std::string content; // none: the file does not exist
        bool exists;
    };
    // The first case can be read but has another root element than the timeline. The second is
    // never written, so reading it fails.
    const Case cases[] = {
        {"not a timeline", "<fcpxml version=\"1.9\"/>", true},
        {"unreadable file", "", false},
    };
    for (const Case& c : cases) {
        fs::path file = dir.path() / (std::string(c.name) + ".xml");
        if (c.exists)
            writeFileAtomically(file, c.content);
        panels->openAnswers.push_back(std::vector<fs::path>{file});
        model->importXML();
        ASSERT_TRUE(model->error()) << c.name;
        EXPECT_FALSE(model->error()->empty()) << c.name;
        EXPECT_EQ(model->project(), before) << c.name;
        EXPECT_EQ(model->results().size(), 3u) << c.name;
        EXPECT_TRUE(model->lastReport()) << c.name;
        EXPECT_EQ(model->status(), status) << c.name;
        // Cleared so that the next case has to set an error of its own.
        model->clearError();
    }
    // A cancelled panel, or one that yields no file, changes nothing.
    panels->openAnswers.push_back(std::nullopt);
    // Two answers are now queued, one for each import below: first the cancelled panel, then the
    // empty choice.
    panels->openAnswers.push_back(std::vector<fs::path>{});
    model->importXML();
    model->importXML();
    EXPECT_EQ(model->project(), before);
    EXPECT_FALSE(model->error());
}

TEST_F(ModelCommands, ChosenFoldersReplaceTheEarlierChoice) {
    importModelTimeline();
    // The folder is never created. The command still accepts it and counts it in the status.
    panels->openAnswers.push_back(std::vector<fs::path>{dir.path() / "one"});
    model->chooseFolders();
    // This reference points into the fake's request vector, which may move its elements when the
    // next panel opens. It must not be used after the next chooseFolders.
    const OpenPanelRequest& request = panels->openRequests.back();
    EXPECT_FALSE(request.chooseFiles);
    EXPECT_TRUE(request.chooseDirectories);
    EXPECT_TRUE(request.multipleSelection);
    EXPECT_TRUE(request.contentTypes.empty());
    EXPECT_EQ(request.message,
              "Choose media folders. Subfolders are included in the search; audio is used to find matches.");
    EXPECT_EQ(model->status(), "1 folders added for indexing and match recovery.");

    panels->openAnswers.push_back(std::vector<fs::path>{dir.path() / "two", dir.path() / "three"});
    model->chooseFolders();
    // Two folders rather than three: the new choice replaces "one" instead of adding to it.
    EXPECT_EQ(model->folders(), (std::vector<fs::path>{dir.path() / "two", dir.path() / "three"}));
    EXPECT_EQ(model->status(), "2 folders added for indexing and match recovery.");
    EXPECT_TRUE(model->project()) << "the project stays";

    panels->openAnswers.push_back(std::nullopt);
    model->chooseFolders();
    EXPECT_EQ(model->folders().size(), 2u);
}

TEST_F(ModelCommands, OrganizingAnnouncesOneReset) {
    importModelTimeline();
    runMatching({"c.mov"});
    // The ready row c leads, and the unmatched a and b follow in timeline order.
    EXPECT_EQ(rowIDs(), (std::vector<std::string>{"audio-3-1", "audio-1-1", "audio-2-1"}));
    // The user excludes the ready row and confirms another: a new order on demand.
    ClipResult first = model->results()[0];
    first.includeInXML = false;
    ClipResult third = model->results()[2];
    third.reviewed = true;
    // Gives the unmatched row b a recorder, which together with the reviewed flag makes it count
    // as ready.
    third.recorderID = "audio-4-1";
    QSignalSpy changed(model.get(), &Model::resultChanged);
    model->updateResult(0, first);
    model->updateResult(2, third);
    // Index 7 is outside the three rows, so the call is ignored and the signal count below is 2,
    // not 3.
    model->updateResult(7, third);
    EXPECT_EQ(changed.count(), 2);
    QSignalSpy reset(model.get(), &Model::resultsReset);
    QSignalSpy appended(model.get(), &Model::resultAppended);
    // Updating a row leaves it in its place, which is why index 2 still meant b above. This call
    // alone reorders the rows, and it announces one reset instead of appending row by row.
    model->organizeResults();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(appended.count(), 0);
    // b is now ready and moves to the front, ahead of the excluded c and the unmatched a.
    EXPECT_EQ(rowIDs(), (std::vector<std::string>{"audio-2-1", "audio-3-1", "audio-1-1"}));
}

TEST_F(ModelCommands, BusyRefusesEveryCommandButTheDiagnostics) {
    importModelTimeline();
    // Keeps the job running until stop is called, then ends it the way a cancelled engine does.
    work->engine = [](const ProgressCallback&) -> SyncRunReport {
        waitUntilCancelled();
        throw CancellationError{};
    };
    QSignalSpy ended(model.get(), &Model::jobEnded);
    model->run();
    // The values saved below hold still once the job sits in the blocked engine, which reports no
    // progress.
    ASSERT_TRUE(processEventsUntil([&] { return work->engineStarted.load(); }));
    const std::size_t requests = panels->requests();
    const std::string status = model->status();
    std::shared_ptr<ModelJob> job = model->job();
    std::shared_ptr<const XMLSyncProject> project = model->project();
    // A real answer is waiting, so a command that wrongly opened a panel would go on with a path
    // instead of passing as cancelled.
    panels->openAnswers.push_back(std::vector<fs::path>{dir.path() / "Edit.xml"});
    QSignalSpy any(model.get(), &Model::statusChanged);

    model->importXML();
    model->chooseFolders();
    model->exportXML();
    model->run();
    model->exportDiagnostics(); // no report yet: nothing to save
    EXPECT_EQ(panels->requests(), requests);
    EXPECT_EQ(any.count(), 0);
    EXPECT_EQ(model->status(), status);
    EXPECT_EQ(model->job(), job);
    EXPECT_EQ(model->project(), project);
    EXPECT_TRUE(model->busy());

    model->stop();
    ASSERT_TRUE(waitForJobEnd(ended));
}

// Edits name a row by its id, while the signal carries the row's current index. The test moves
// rows between edits to tell the two apart.
TEST_F(ModelCommands, ReviewEditsFindTheirRowWhereverItStands) {
    importModelTimeline();
    runMatching({"a.mov", "c.mov"});
    ASSERT_EQ(rowIDs(), (std::vector<std::string>{"audio-1-1", "audio-3-1", "audio-2-1"}));

    QSignalSpy changed(model.get(), &Model::resultChanged);
    model->setIncluded("audio-1-1", false);
    ASSERT_EQ(changed.count(), 1);
    // takeFirst also empties the spy, so each later count starts from zero.
    EXPECT_EQ(changed.takeFirst().at(0).value<qsizetype>(), 0);
    EXPECT_FALSE(model->results()[0].includeInXML);

    // Rows move: the excluded row goes after the ready one, and edits still reach both.
    model->organizeResults();
    ASSERT_EQ(rowIDs(), (std::vector<std::string>{"audio-3-1", "audio-1-1", "audio-2-1"}));
    model->confirm("audio-1-1");
    ASSERT_EQ(changed.count(), 1);
    // The same id now reports index 1, since organizing put c in front.
    EXPECT_EQ(changed.takeFirst().at(0).value<qsizetype>(), 1);
    EXPECT_EQ(model->results()[1].note, confirmedNote);
    // Confirming also includes the row again, as an excluded row would not be ready. That is why
    // setIncluded with true changes nothing further down.
    EXPECT_TRUE(model->results()[1].isReady());

    model->setOffset("audio-3-1", 51.5);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).value<qsizetype>(), 0);
    EXPECT_EQ(model->results()[0].offset, 51.5);
    EXPECT_EQ(model->results()[0].note, offsetEditedNote);

    // Unknown ids and edits that change nothing say nothing.
    model->confirm("video-9-9");
    model->setOffset("audio-3-1", 51.5);
    // NaN compares unequal to every number, so a check for an unchanged value would not stop it.
    // It has to be refused separately.
    model->setOffset("audio-3-1", std::nan(""));
    model->setIncluded("audio-1-1", true);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ModelCommands, ReviewEditsAreRefusedWhileBusy) {
    importModelTimeline();
    runToEnd();
    const std::vector<ClipResult> before = model->results();
    ASSERT_FALSE(before.empty());
    // A relink is used because it leaves the rows standing while the model is busy, so there is
    // something to edit.
    startBlockedRelink(*model);
    QSignalSpy changed(model.get(), &Model::resultChanged);
    const std::string id = before[0].id;
    model->setOffset(id, 3);
    // The flag is inverted so that the edit would be a real change if it got through.
    model->setIncluded(id, !before[0].includeInXML);
    model->confirm(id);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model->results()[0].offset, before[0].offset);
    EXPECT_EQ(model->results()[0].includeInXML, before[0].includeInXML);
    EXPECT_EQ(model->results()[0].note, before[0].note);
    EXPECT_FALSE(model->results()[0].reviewed);
}
