/*
 * Drives whole runs of the model with a scripted scan and engine, and checks the rows, texts,
 * signals and report that a run leaves behind when it finishes, fails, is stopped or loses its
 * model. The shared FakeWork supplies both callables and records what they were given. A test
 * imports a timeline, replaces a callable, starts the run and processes events until the job ends;
 * signal spies must exist before the run starts. The tests without the fixture call the helpers
 * around a run directly: hints and file lists before it, edits to the report after it.
 */
#include <QSignalSpy>

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "ModelTestSupport.hpp"
#include "brevlund/core/NumberText.hpp"
#include "quenlar/model/ResultRows.hpp"
#include "quenlar/model/SyncRun.hpp"

using namespace brevlund;
using namespace quenlar;
using namespace quenlar::testing;
namespace fs = std::filesystem;

namespace {

// The optional arguments stay empty by default, which stands for a file without a timecode or
// without a known frame rate. The hint tests depend on that difference.
IndexedMedia entry(const std::string& path, std::int64_t audioStreams,
                   std::optional<std::string> timecode = {}, std::optional<double> fps = {}) {
    MediaFileSignature signature;
    signature.canonicalPath = path;
    IndexedMedia media(signature);
    media.audioStreamCount = audioStreams;
    media.embeddedTimecode = std::move(timecode);
    media.fps = fps;
    return media;
}

// The report and the snapshot describe the same files, a.mov, b.mov, c.mov and rec.wav, which are
// also those of the imported model timeline. Change a name or a timecode in one place and the
// rows, requests and hints expected below change with it.
class SyncRun : public ModelFixture {
  protected:
    // a: synchronized and trusted; b: its file could not be prepared; c: synchronized.
    SyncRunReport report() const {
        SyncRunReport r;
        // The map has to exist for the scan's own time to be added to it later; a report without
        // it stays without timings.
        r.stageSeconds = std::map<std::string, double>{{"directComparisons", 2.5}};
        for (const char* name : {"a.mov", "b.mov", "c.mov"})
            r.media[url(file(name))].duration = 60;
        r.media[url(file("rec.wav"))].duration = 600;
        r.matches[url(file("a.mov"))] = {
            match(file("rec.wav"), decision(SyncStatus::synchronized, 10, 0.95))};
        // An empty match list together with a failure for the same URL makes the row show the
        // failure's text as its note.
        r.matches[url(file("b.mov"))] = {};
        r.failures[url(file("b.mov"))] = "The file has no decodable audio.";
        r.matches[url(file("c.mov"))] = {match(file("rec.wav"), decision(SyncStatus::synchronized, 50, 0.9))};
        return r;
    }

    MediaIndexSnapshot snapshot() const {
        MediaIndexSnapshot s;
        // Each entry serves one expectation. The timecodes of a.mov and rec.wav lie 10 s apart and
        // give the only hint, c.mov has no audio stream and so drops out of the additional files,
        // and extra.wav is known from the scan alone.
        s.entries = {entry(file("a.mov"), 1, "01:00:10:00", 25.0), entry(file("b.mov"), 1),
                     entry(file("c.mov"), 0), entry(file("extra.wav"), 1),
                     entry(file("rec.wav"), 1, "01:00:00:00")};
        s.issues = {MediaScanIssue{"/x/broken.mov", "The file could not be read."}};
        return s;
    }

    // For runs that matched nothing: the rows stay in timeline order, name no recorder and share
    // one note. The label is built from the seventh character of the row ID, so audio-2-1 gives A2
    // · V2; this works only for track numbers of one digit.
    void expectEveryRowNoted(const std::string& note) {
        EXPECT_EQ(rowIDs(), (std::vector<std::string>{"audio-1-1", "audio-2-1", "audio-3-1"}));
        for (const ClipResult& row : model->results()) {
            EXPECT_EQ(row.note, note);
            EXPECT_FALSE(row.recorderID);
            EXPECT_EQ(row.trackLabel, "A" + row.id.substr(6, 1) + " · V" + row.id.substr(6, 1));
        }
    }
};

} // namespace

// Without an imported project the run is refused before a job is created, so there is no handle
// and the status keeps its first text.
TEST_F(SyncRun, RefusedWithoutProject) {
    model->run();
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->job());
    EXPECT_EQ(model->status(), Model::initialStatus);
}

TEST_F(SyncRun, FinishedRunBuildsOrderedRowsAndKeepsTheEditedReport) {
    fs::path folder = dir.path() / "more";
    // The answer must be queued before chooseFolders asks for it. The chosen folder then reaches
    // the scan as a directory, next to the timeline's own files.
    panels->openAnswers.push_back(std::vector<fs::path>{folder});
    model->chooseFolders();
    importModelTimeline();
    work->scan = [this] { return snapshot(); };
    work->engine = [this](const ProgressCallback& progress) {
        progress("Audio analysis complete", 1.0);
        return report();
    };
    QSignalSpy appended(model.get(), &Model::resultAppended);
    runToEnd();

    EXPECT_EQ(appended.count(), 3) << "rows reach the list one by one";
    // The two synchronized rows come first and the row with the failure last, although b.mov is
    // the second camera in the timeline. The first two rows are also the 2 counted as ready in the
    // status.
    EXPECT_EQ(rowIDs(), (std::vector<std::string>{"audio-1-1", "audio-3-1", "audio-2-1"}));
    EXPECT_EQ(model->status(), "3 clips · 2 ready to align · the rest will be placed at the end.");
    EXPECT_FALSE(model->error());
    EXPECT_EQ(model->progress(), 1.0);
    EXPECT_EQ(model->results()[0].recorderID, "audio-4-1");
    EXPECT_TRUE(model->results()[0].trusted) << "an automatic layout trusts synchronized matches";
    EXPECT_EQ(model->results()[2].note, "The file has no decodable audio.");

    // What the scan and the engine were given.
    std::lock_guard lock(work->mutex);
    EXPECT_EQ(work->scanDirectories, std::vector<fs::path>{folder});
    // The scan gets the files of the timeline, cameras before the reference. The chosen folder is
    // passed separately, and extra.wav appears only in the scan's result.
    EXPECT_EQ(work->scanFiles,
              (std::vector<fs::path>{file("a.mov"), file("b.mov"), file("c.mov"), file("rec.wav")}));
    EXPECT_EQ(work->scanCache, dir.path() / "cache");
    EXPECT_EQ(work->engineCache, dir.path() / "cache");
    EXPECT_EQ(work->settings, SyncSettings{});
    ASSERT_TRUE(work->request);
    EXPECT_EQ(work->request->cameras, (std::vector<fs::path>{file("a.mov"), file("b.mov"), file("c.mov")}));
    EXPECT_EQ(work->request->references, std::vector<fs::path>{file("rec.wav")});
    // The additional files come from the scan's entries. Files already named as cameras or
    // references are listed again, but c.mov is absent because its entry has no audio stream.
    EXPECT_EQ(work->request->additional,
              (std::vector<fs::path>{file("a.mov"), file("b.mov"), file("extra.wav"), file("rec.wav")}));
    // The hint is the camera's timecode minus the reference's: 01:00:10:00 minus 01:00:00:00 is 10
    // s. b.mov and c.mov have no timecode and so no hint.
    EXPECT_EQ(work->request->metadataHints,
              (std::map<std::string, double>{{pairKey(file("a.mov"), file("rec.wav")), 10.0}}));

    // The report gains the scan's time and issues before the model keeps it.
    ASSERT_TRUE(model->lastReport());
    const SyncRunReport& kept = *model->lastReport();
    ASSERT_TRUE(kept.stageSeconds);
    EXPECT_TRUE(kept.stageSeconds->contains("mediaMetadataScan"));
    EXPECT_EQ(kept.stageSeconds->at("directComparisons"), 2.5);
    EXPECT_EQ(kept.failures.at("/x/broken.mov"), "The file could not be read.");
    // The unreadable file belongs to no clip of the timeline, so its failure is kept in the report
    // but must not leak into a row's note.
    for (const ClipResult& row : model->results())
        EXPECT_EQ(row.note.find("could not be read"), std::string::npos);
}

// The scan still runs here, but its time is recorded only in a timing map that the engine has
// created. An absent map must remain absent.
TEST_F(SyncRun, ReportWithoutStageTimingsGetsNoScanTime) {
    importModelTimeline();
    work->engine = [](const ProgressCallback&) { return SyncRunReport{}; };
    runToEnd();
    ASSERT_TRUE(model->lastReport());
    EXPECT_FALSE(model->lastReport()->stageSeconds);
}

TEST_F(SyncRun, ProgressHopsArriveInOrderStatusFirst) {
    importModelTimeline();
    work->engine = [](const ProgressCallback& progress) {
        progress("Index audio · 0/4", 0.0);
        progress("Audio methods · 1/3 comparisons", 0.5);
        progress("Audio analysis complete", 1.0);
        SyncRunReport r;
        r.stageSeconds.emplace();
        return r;
    };
    std::vector<std::string> log;
    QObject::connect(model.get(), &Model::statusChanged, [&] { log.push_back("status " + model->status()); });
    QObject::connect(model.get(), &Model::progressChanged,
                     [&] { log.push_back("progress " + shortestText(model->progress())); });
    runToEnd();
    // The run first resets the progress and then sets the indexing status; after that, each engine
    // call gives a status followed by its progress. The second "progress 0.0" shows that the
    // signal is sent even when the value is unchanged. The summary comes last and brings no
    // further progress.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "progress 0.0",
                       "status Indexing metadata and media folders…",
                       "status Index audio · 0/4",
                       "progress 0.0",
                       "status Audio methods · 1/3 comparisons",
                       "progress 0.5",
                       "status Audio analysis complete",
                       "progress 1.0",
                       "status 3 clips · 0 ready to align · the rest will be placed at the end.",
                   }));
    expectEveryRowNoted(notEnoughSharedAudioNote);
}

TEST_F(SyncRun, FailedEndings) {
    struct Case {
        const char* name;
        std::function<void(FakeWork&)> script;
        std::string error;
    };
    const Case cases[] = {
        {"engine error",
         [](FakeWork& w) {
             w.engine = [](const ProgressCallback&) -> SyncRunReport {
                 throw XMLExportError("An analysis is already running.");
             };
         },
         "An analysis is already running."},
        {"scan error",
         [](FakeWork& w) {
             // The error text is built from the path and the system's message for the code. The
             // word "create" passed as the first argument does not appear in it.
             w.scan = []() -> MediaIndexSnapshot {
                 throw fs::filesystem_error("create", "/cache",
                                            std::make_error_code(std::errc::read_only_file_system));
             };
         },
         "“/cache”: Read-only file system"},
    };
    // The timeline is imported once and the cases run one after another on the same model, so the
    // second case also shows that the error of the first one is replaced.
    importModelTimeline();
    for (const Case& c : cases) {
        c.script(*work);
        runToEnd();
        EXPECT_EQ(model->error(), c.error) << c.name;
        EXPECT_FALSE(model->lastReport()) << c.name;
        EXPECT_EQ(model->status(), "3 clips · 0 ready to align · the rest will be placed at the end.")
            << c.name;
        expectEveryRowNoted(unanalysedNote);
        // A fresh FakeWork holds the default callables. Putting both back keeps one case's
        // throwing script from ending the next case early.
        FakeWork defaults;
        work->scan = defaults.scan;
        work->engine = defaults.engine;
    }
}

TEST_F(SyncRun, StoppedEndings) {
    struct Case {
        const char* name;
        std::function<void(FakeWork&)> script;
        std::atomic<bool> FakeWork::*started;
    };
    // The cases cover the moments at which a stop can take effect. In the last one the engine
    // notices nothing and returns a normal report after the cancellation; the run must still end
    // as stopped and discard that report.
    const Case cases[] = {
        {"during the scan",
         [](FakeWork& w) {
             w.scan = [] {
                 waitUntilCancelled();
                 checkCancellation();
                 return MediaIndexSnapshot{};
             };
         },
         &FakeWork::scanStarted},
        {"during the engine",
         [](FakeWork& w) {
             w.engine = [](const ProgressCallback&) -> SyncRunReport {
                 waitUntilCancelled();
                 throw CancellationError{};
             };
         },
         &FakeWork::engineStarted},
        {"right after the engine returned",
         [](FakeWork& w) {
             w.engine = [](const ProgressCallback&) {
                 waitUntilCancelled();
                 SyncRunReport r;
                 r.stageSeconds.emplace();
                 return r;
             };
         },
         &FakeWork::engineStarted},
    };
    importModelTimeline();
    for (const Case& c : cases) {
        // The script is applied to a new FakeWork and both callables are copied from it, so the
        // part a case does not script goes back to its default. The started flags must be cleared
        // as well: one left true by the case before would end the wait below at once, and stop()
        // could come too early.
        auto fresh = std::make_shared<FakeWork>();
        c.script(*fresh);
        work->scan = fresh->scan;
        work->engine = fresh->engine;
        work->scanStarted = false;
        work->engineStarted = false;
        QSignalSpy ended(model.get(), &Model::jobEnded);
        model->run();
        ASSERT_TRUE(processEventsUntil([&] { return (*work.*c.started).load(); })) << c.name;
        model->stop();
        // The stopping text is there as soon as stop() returns, before further events are
        // processed. The final text follows only when the job has ended.
        EXPECT_EQ(model->status(), Model::stoppingStatus);
        ASSERT_TRUE(waitForJobEnd(ended)) << c.name;
        EXPECT_FALSE(model->busy());
        EXPECT_EQ(model->status(), stoppedStatus) << c.name;
        EXPECT_FALSE(model->error()) << c.name;
        EXPECT_FALSE(model->lastReport()) << c.name;
        expectEveryRowNoted(stoppedNote);
    }
}

TEST_F(SyncRun, JobHandleOutlivesItsJobAndIsReplacedWithoutCancelling) {
    importModelTimeline();
    runToEnd();
    // The shared pointer keeps the first job alive for comparison after the model has replaced its
    // handle. The model itself still returns the ended job until the next run begins.
    std::shared_ptr<ModelJob> first = model->job();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isFinished());
    model->stop();
    EXPECT_EQ(model->status(), Model::stoppingStatus);
    EXPECT_FALSE(first->isCancelled()) << "stopping an ended job has no effect";
    EXPECT_FALSE(model->busy());

    runToEnd();
    EXPECT_NE(model->job(), first);
    EXPECT_FALSE(first->isCancelled());
    EXPECT_EQ(model->status(), "3 clips · 0 ready to align · the rest will be placed at the end.");
}

TEST_F(SyncRun, QuittingCancelsTheRunningJobAndWaitsForIt) {
    importModelTimeline();
    // This engine returns only after a cancellation, so a finished job proves that prepareToQuit()
    // cancelled it.
    work->engine = [](const ProgressCallback&) -> SyncRunReport {
        waitUntilCancelled();
        throw CancellationError{};
    };
    QSignalSpy ended(model.get(), &Model::jobEnded);
    model->run();
    ASSERT_TRUE(processEventsUntil([&] { return work->engineStarted.load(); }));
    model->prepareToQuit();
    // The job is already finished when prepareToQuit() returns, with no event processed in
    // between. The end of the run is still reported to the model through the event loop, which is
    // why the spy is waited for afterwards.
    EXPECT_TRUE(model->job()->isFinished());
    ASSERT_TRUE(waitForJobEnd(ended));
    EXPECT_EQ(model->status(), stoppedStatus);
}

TEST_F(SyncRun, ReleasedModelSkipsTheJobsWrites) {
    importModelTimeline();
    // The engine reports progress only after the cancellation below, by which time the model is
    // gone. Its late call must therefore not reach a destroyed object.
    work->engine = [](const ProgressCallback& progress) {
        waitUntilCancelled();
        progress("late", 0.5);
        return SyncRunReport{};
    };
    model->run();
    ASSERT_TRUE(processEventsUntil([&] { return work->engineStarted.load(); }));
    // The handle has to be taken before the model is released, since afterwards nothing else here
    // could cancel the job or wait for it.
    std::shared_ptr<ModelJob> job = model->job();
    model.reset(); // releasing the model does not stop the job
    EXPECT_FALSE(job->isCancelled());
    job->cancel();
    ASSERT_TRUE(job->waitFor(std::chrono::seconds(20)));
    QCoreApplication::processEvents(); // the hops find no model
    model = std::make_unique<Model>(Model::Options{FakeWork::services(work), panels, dir.path() / "cache"});
}

// --- the preparation of a run ------------------------------------------------

TEST(SyncRunHints, TimecodesGiveOffsetsPerFilePair) {
    TempDir dir;
    const std::string folder = dir.path().string();
    // b.mov is reached through a symbolic link; the table knows its real path.
    writeFileAtomically(dir.path() / "b.mov", std::string_view("x"));
    fs::create_symlink(dir.path() / "b.mov", dir.path() / "link.mov");
    const std::string a = folder + "/a.mov", link = folder + "/link.mov", c = folder + "/c.mov",
                      rec = folder + "/rec.wav";

    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::vector<IndexedMedia> entries;
        std::map<std::string, double> hints;
    };
    // The rate of 1000 for b.mov is not used, so its timecode is read at the project's 25 fps: 1 s
    // and 10 frames are 1.4 s, and minus the reference's 3600 s that gives -3598.6. The key holds
    // the link's path as the timeline names it, not the real path. Frame 99 does not exist at 25
    // fps, so that reference is refused and even a valid camera timecode gives no hint.
    const Case cases[] = {
        {"timecodes at their own and at the project's rate",
         {a, link, c},
         {entry(a, 1, "01:00:10:00", 25.0), entry(folder + "/b.mov", 1, "00:00:01:10", 1000.0),
          entry(c, 1, "not a timecode", 25.0), entry(rec, 1, "01:00:00:00")},
         {{pairKey(a, rec), 10.0}, {pairKey(link, rec), 1.4 - 3600}}},
        {"two clips of one file give one hint",
         {a, a, c},
         {entry(a, 1, "01:00:10:00", 25.0), entry(c, 1), entry(rec, 1, "01:00:00:00", 25.0)},
         {{pairKey(a, rec), 10.0}}},
        {"a refused reference timecode gives no hint",
         {a, link, c},
         {entry(a, 1, "01:00:10:00", 25.0), entry(rec, 1, "01:00:00:99", 25.0)},
         {}},
        {"no timecodes", {a, link, c}, {entry(a, 1), entry(rec, 1)}, {}},
    };
    for (const Case& test : cases) {
        XMLSyncProject project(modelTimeline(folder, test.sources).xml(), folder + "/Edit.xml",
                               XMLSyncLayout::automatic());
        MediaIndexSnapshot snapshot;
        snapshot.entries = test.entries;
        std::map<std::string, double> hints = metadataHints(project, mediaTable(snapshot));
        // Equal sizes together with a lookup of every expected key mean that there is no extra
        // pair. The assertion also stops the test before at() could throw on an empty map.
        ASSERT_EQ(hints.size(), test.hints.size()) << test.name;
        for (const auto& [key, value] : test.hints)
            EXPECT_NEAR(hints.at(key), value, 1e-9) << test.name << " " << key;
    }
    XMLSyncProject twice(modelTimeline(folder, {a, a, c}).xml(), folder + "/Edit.xml",
                         XMLSyncLayout::automatic());
    // The file list keeps one entry per clip, so a.mov appears twice here, while the hints above
    // are merged by their file pair.
    EXPECT_EQ(explicitFiles(twice), (std::vector<fs::path>{a, a, c, rec}));
}

TEST(SyncRunReportEdits, ScanTimeOnlyWithStageTimingsAndIssuesByPlainPath) {
    MediaIndexSnapshot snapshot;
    // The path x y.mov occurs twice, and the later message wins. Its space stays as it is, because
    // these keys are plain paths and not the encoded URLs used for the clips' files.
    snapshot.issues = {{"/m/x y.mov", "first"}, {"/m/z.mov", "other"}, {"/m/x y.mov", "second"}};
    SyncRunReport without;
    recordScan(without, snapshot, 1.5);
    EXPECT_FALSE(without.stageSeconds);
    EXPECT_EQ(without.failures,
              (std::map<std::string, std::string>{{"/m/x y.mov", "second"}, {"/m/z.mov", "other"}}));
    SyncRunReport with;
    with.stageSeconds = std::map<std::string, double>{{"mediaMetadataScan", 9.0}};
    recordScan(with, snapshot, 1.5);
    // The scan's time replaces a value already stored under that name; 9.0 and 1.5 are not added
    // up.
    EXPECT_EQ(with.stageSeconds->at("mediaMetadataScan"), 1.5);
    EXPECT_FALSE(with.cacheNotes);
}

TEST(SyncRunReportEdits, TheScansCacheNotesJoinTheEnginesOnce) {
    MediaIndexSnapshot snapshot;
    snapshot.cacheNotes = {"directory /c", "entry /c/m.metadata.json"};
    SyncRunReport report;
    report.cacheNotes = std::vector<std::string>{"directory /c", "entry /c/p.json"};
    recordScan(report, snapshot, 0);
    // The engine's notes keep their place at the front, and the scan's notes follow without those
    // already listed. The directory note therefore appears once.
    EXPECT_EQ(report.cacheNotes,
              (std::vector<std::string>{"directory /c", "entry /c/p.json", "entry /c/m.metadata.json"}));
    SyncRunReport none;
    recordScan(none, snapshot, 0);
    EXPECT_EQ(none.cacheNotes, snapshot.cacheNotes);
}
