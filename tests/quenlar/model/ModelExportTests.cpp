/*
 * Drives the two save commands of a Model, the timeline export and the diagnostics export, and
 * checks the files, row notes, status and error they leave. A scripted engine report feeds both
 * the rows and the diagnostics, and a queued save answer picks the path, from whose name the side
 * files take theirs. An export settles the rows before its panel opens and writes the timeline
 * before the side files. A failed side file therefore leaves the saved XML in place, while a
 * failed timeline leaves no side files.
 */
#include <QSignalSpy>

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "ModelTestSupport.hpp"
#include "brevlund/core/Json.hpp"

using namespace brevlund;
using namespace quenlar;
using namespace quenlar::testing;
namespace fs = std::filesystem;

namespace {

// Notes that an export sets on aligned and on parked rows. They are spelled out here, so a change
// of wording in the model has to be repeated in these lines.
const std::string alignedNote = "Aligned in XML · locked reference";
const std::string parkedNote = "No confirmed match · placed at the end of the XML";

// The object keys of a pretty-printed JSON text at each depth, in text order.
bool keysSortedAtEveryDepth(const std::string& text) {
    // The indent stands for the depth, so the check relies on one key per line and two spaces per
    // level. Text on a single line has no keys it can see and passes.
    std::map<std::size_t, std::string> lastKeyAtIndent;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // After a last line without a newline this lies past the end of the text, which ends the
        // loop.
        start = end + 1;
        std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos)
            continue;
        if (line[indent] == '}' || line[indent] == ']') {
            // A bracket at indent 2 closes a block whose keys stood at indent 4. Forgetting that
            // entry lets the next object in an array start again with a smaller key.
            lastKeyAtIndent.erase(indent + 2);
            continue;
        }
        if (line[indent] != '"')
            continue;
        // A string that is an array element has no colon after its closing quote and is skipped
        // here.
        std::size_t close = line.find("\": ", indent + 1);
        if (close == std::string::npos)
            continue;
        std::string key = line.substr(indent + 1, close - indent - 1);
        auto found = lastKeyAtIndent.find(indent);
        // The comparison is strict, so a repeated key fails as well as a smaller one.
        if (found != lastKeyAtIndent.end() && !(found->second < key))
            return false;
        lastKeyAtIndent[indent] = key;
        // A new key begins a new value, so keys remembered from deeper levels belong to the value
        // before it. erase returns the next iterator, which keeps the loop valid while it deletes.
        for (auto deeper = lastKeyAtIndent.upper_bound(indent); deeper != lastKeyAtIndent.end();)
            deeper = lastKeyAtIndent.erase(deeper);
    }
    return true;
}

// Provides one synced state for the export tests: two ready rows, one unmatched row, and lookup of
// rows by id, since exporting may reorder them.
class ModelExport : public ModelFixture {
  protected:
    fs::path target = dir.path() / "Edit-QNL.xml";

    // a and c synchronized (ready), b without a match.
    SyncRunReport report() const {
        SyncRunReport r;
        r.stageSeconds = std::map<std::string, double>{{"directComparisons", 2.5}};
        for (const char* name : {"a.mov", "b.mov", "c.mov"})
            r.media[url(file(name))].duration = 60;
        r.media[url(file("rec.wav"))].duration = 600;
        // The starts differ, 10 s for a and 50 s for c, so swapped placements would show in the
        // exported timeline.
        r.matches[url(file("a.mov"))] = {
            match(file("rec.wav"), decision(SyncStatus::synchronized, 10, 0.95))};
        r.matches[url(file("c.mov"))] = {match(file("rec.wav"), decision(SyncStatus::synchronized, 50, 0.9))};
        return r;
    }

    void importAndSync() {
        importModelTimeline();
        work->engine = [this](const ProgressCallback&) { return report(); };
        runToEnd();
        // A failed ASSERT in a helper leaves the helper and not the test, so the test body would
        // still go on after it.
        ASSERT_EQ(rowIDs(), (std::vector<std::string>{"audio-1-1", "audio-3-1", "audio-2-1"}));
    }

    std::size_t indexOf(const std::string& id) const {
        for (std::size_t i = 0; i < model->results().size(); ++i)
            if (model->results()[i].id == id)
                return i;
        // An unknown id gives the row count, which makes at() in row() throw instead of reading
        // past the end.
        return model->results().size();
    }
    // The reference points into the model's rows. Tests copy a row before they edit it and look it
    // up again after an export.
    const ClipResult& row(const std::string& id) const { return model->results().at(indexOf(id)); }
};

} // namespace

TEST_F(ModelExport, WritesTimelineDiagnosticsAndScript) {
    importAndSync();
    // Has to be queued before the export, or the panel would answer Cancel.
    panels->saveAnswers.push_back(target);
    model->exportXML();

    ASSERT_EQ(panels->saveRequests.size(), 1u);
    const SavePanelRequest& request = panels->saveRequests[0];
    EXPECT_EQ(request.suggestedName, "Edit-QNL.xml");
    EXPECT_EQ(request.contentTypes, std::vector<ContentType>{ContentType::xml});
    EXPECT_EQ(request.message, "2 clips aligned · 1 unmatched at the end. The reference remains locked.");
    EXPECT_FALSE(model->error());
    EXPECT_EQ(model->status(), "XML EXPORT · 2 aligned · 1 UNMATCHED at the end. The Resolve red-marker "
                               "script was saved next to the "
                               "XML.");

    EXPECT_EQ(rowIDs(), (std::vector<std::string>{"audio-1-1", "audio-3-1", "audio-2-1"}));
    EXPECT_EQ(row("audio-1-1").note, alignedNote);
    EXPECT_FALSE(row("audio-1-1").deferredReason);
    EXPECT_EQ(row("audio-2-1").deferredReason, "No confirmed match");
    EXPECT_EQ(row("audio-2-1").note, parkedNote);

    // The timeline re-imports with the cameras where they were placed.
    ASSERT_TRUE(fs::exists(target));
    // Parses the written file afresh, so the starts below come from the XML on disk and not from
    // the model's rows.
    XMLSyncProject exported(readWholeFile(target), target, XMLSyncLayout::automatic());
    std::map<std::string, double> starts;
    for (const XMLSyncClip& clip : exported.cameraClips())
        starts[clip.source.filename().string()] = clip.timelineStart;
    EXPECT_DOUBLE_EQ(starts.at("a.mov"), 10);
    EXPECT_DOUBLE_EQ(starts.at("c.mov"), 50);
    // A start of 202 puts the end of the reference clip at 200 on the timeline. The 600 s that the
    // report gives for the recorder file play no part in it.
    EXPECT_DOUBLE_EQ(starts.at("b.mov"), 202) << "parked two seconds after the reference's end";

    // The diagnostics side file: the report, sorted keys, escaped slashes.
    const fs::path diagnostics = dir.path() / "Edit-QNL.diagnostic.json";
    ASSERT_TRUE(fs::exists(diagnostics));
    const std::string text = readWholeFile(diagnostics);
    // Reading the file back has to give an equal report, so nothing the report compares may be
    // lost on the way to text.
    EXPECT_EQ(SyncRunReport::fromDiagnosticsText(text), *model->lastReport());
    // The literal stands for file:\/\/ in the saved text.
    EXPECT_NE(text.find("file:\\/\\/"), std::string::npos);
    EXPECT_TRUE(keysSortedAtEveryDepth(text));
    // These two lines test the checker itself. Here b before a breaks the order at the top level,
    // and in the next text only the nested y before x does.
    EXPECT_FALSE(keysSortedAtEveryDepth("{\n  \"b\": 1,\n  \"a\": {\n    \"y\": 1,\n    \"x\": 2\n  }\n}"));
    EXPECT_FALSE(keysSortedAtEveryDepth("{\n  \"a\": {\n    \"y\": 1,\n    \"x\": 2\n  }\n}"));
    EXPECT_EQ(text.find("null"), std::string::npos);

    const fs::path script = dir.path() / "Edit-QNL.red-markers.lua";
    ASSERT_TRUE(fs::exists(script));
    // The script has to name the camera that found no match.
    EXPECT_NE(readWholeFile(script).find("b.mov"), std::string::npos);
}

// The first call has no project and the second has one but no rows yet. Neither may open a panel.
TEST_F(ModelExport, RefusedWithoutRows) {
    model->exportXML();
    importModelTimeline();
    model->exportXML();
    EXPECT_TRUE(panels->saveRequests.empty());
}

// Rows are parked and given their notes before the panel opens, so Cancel does not undo that.
// Status and disk stay untouched.
TEST_F(ModelExport, CancelledPanelKeepsTheRowChangesAndWritesNothing) {
    importAndSync();
    const std::string status = model->status();
    model->exportXML(); // the panel answers Cancel
    EXPECT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(row("audio-2-1").deferredReason, "No confirmed match");
    EXPECT_EQ(row("audio-3-1").note, alignedNote);
    EXPECT_EQ(model->status(), status);
    EXPECT_TRUE(fs::is_empty(dir.path() / "media"));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ModelExport, ParkedRowIsAlignedAgainOnceConfirmed) {
    importAndSync();
    // The panel is cancelled, but this export already parks b and sets its deferred reason.
    model->exportXML();
    ClipResult parked = row("audio-2-1");
    ASSERT_TRUE(parked.deferredReason);
    EXPECT_FALSE(parked.isReady());
    parked.reviewed = true;
    parked.recorderID = "audio-4-1";
    parked.offset = 30;
    // The edited copy still carries the deferred reason from the first export. The second export
    // has to clear it.
    model->updateResult(indexOf("audio-2-1"), parked);

    panels->saveAnswers.push_back(target);
    model->exportXML();
    EXPECT_FALSE(row("audio-2-1").deferredReason);
    EXPECT_EQ(row("audio-2-1").note, alignedNote);
    // With nothing unmatched there is no script, so the sentence about it is left out too.
    EXPECT_EQ(model->status(), "XML EXPORT · 3 aligned · 0 UNMATCHED at the end.");
    EXPECT_FALSE(fs::exists(dir.path() / "Edit-QNL.red-markers.lua")) << "no targets, no script";
    EXPECT_EQ(panels->saveRequests.back().message,
              "3 clips aligned · 0 unmatched at the end. The reference remains locked.");
}

// A row with a good match is parked like an unmatched one when the user excludes it. Its order
// below shows that the export also organizes the rows: a was first and now follows c.
TEST_F(ModelExport, ExcludedRowIsParked) {
    importAndSync();
    ClipResult excluded = row("audio-1-1");
    excluded.includeInXML = false;
    model->updateResult(indexOf("audio-1-1"), excluded);
    panels->saveAnswers.push_back(target);
    model->exportXML();
    EXPECT_EQ(rowIDs(), (std::vector<std::string>{"audio-3-1", "audio-1-1", "audio-2-1"}));
    EXPECT_EQ(row("audio-1-1").note, parkedNote);
}

TEST_F(ModelExport, SavingOverTheSourceIsRefused) {
    importAndSync();
    const fs::path source = dir.path() / "Edit.xml";
    const std::string original = readWholeFile(source);
    // The source gets two more names. A symbolic link can be resolved to the source path, but a
    // hard link has a path of its own and is recognized only by comparing the files themselves.
    fs::create_symlink(source, dir.path() / "link.xml");
    fs::create_hard_link(source, dir.path() / "hard.xml");
    for (const fs::path& chosen :
         {source, dir.path() / "link.xml", dir.path() / "." / "Edit.xml", dir.path() / "hard.xml"}) {
        // Each spelling has to raise the error anew, so the one from the round before is removed.
        model->clearError();
        panels->saveAnswers.push_back(chosen);
        model->exportXML();
        EXPECT_EQ(model->error(), "Save the synchronized XML with a new name.") << chosen;
        EXPECT_EQ(readWholeFile(source), original);
        // The refusal must come before the side files, whose names would follow the chosen file:
        // Edit for the source, link for the symbolic link.
        EXPECT_FALSE(fs::exists(dir.path() / "Edit.diagnostic.json"));
        EXPECT_FALSE(fs::exists(dir.path() / "link.red-markers.lua"));
    }
}

TEST_F(ModelExport, WithoutReportNoDiagnosticsFile) {
    importModelTimeline();
    // The run ends without a report but leaves its three rows, and these can still be exported.
    work->engine = [](const ProgressCallback&) -> SyncRunReport { throw XMLExportError("no engine"); };
    runToEnd();
    // Removes what the failed run may have left, so the check after the export speaks for the
    // export alone.
    model->clearError();
    panels->saveAnswers.push_back(target);
    model->exportXML();
    EXPECT_FALSE(model->error());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(dir.path() / "Edit-QNL.diagnostic.json"));
    // No row has a match, so all three cameras are parked and the script is written for them.
    EXPECT_EQ(model->status(),
              "XML EXPORT · 0 aligned · 3 UNMATCHED at the end. The Resolve red-marker script was "
              "saved next to the XML.");
    for (const ClipResult& r : model->results())
        EXPECT_EQ(r.note, parkedNote);
}

TEST_F(ModelExport, SideFileFailures) {
    struct Case {
        const char* name;
        bool diagnosticsFails;
        bool scriptFails;
        // Only the start of the message is fixed, as the cause after it comes from the system.
        std::string errorStart;
        // Tells whether the status mentions the script, which it does only if the script was
        // saved.
        bool scriptSentence;
    };
    // In the last case both writes fail. The script comes after the diagnostics, so its message is
    // the one that remains.
    const Case cases[] = {
        {"diagnostics", true, false, "XML saved. Could not save diagnostics: ", true},
        {"script", false, true, "XML saved. Could not save the Resolve red-marker script: ", false},
        {"both: the later one", true, true,
         "XML saved. Could not save the Resolve red-marker script: ", false},
    };
    // One sync serves the three exports, since an export leaves rows and report ready for another.
    // Each case gets a folder of its own, so no file from an earlier case can satisfy a check.
    importAndSync();
    for (const Case& c : cases) {
        const fs::path folder = dir.path() / c.name;
        fs::create_directories(folder);
        // A folder where the side file should go makes its write fail, also for root.
        if (c.diagnosticsFails)
            fs::create_directories(folder / "Edit-QNL.diagnostic.json" / "x");
        // The child x keeps the folder from being empty, so a plain remove or a rename onto it
        // cannot clear the way.
        if (c.scriptFails)
            fs::create_directories(folder / "Edit-QNL.red-markers.lua" / "x");
        model->clearError();
        panels->saveAnswers.push_back(folder / "Edit-QNL.xml");
        model->exportXML();
        EXPECT_TRUE(fs::exists(folder / "Edit-QNL.xml")) << c.name;
        ASSERT_TRUE(model->error()) << c.name;
        // rfind with position 0 tests for a prefix: it can match at the very start or not at all.
        EXPECT_EQ(model->error()->rfind(c.errorStart, 0), 0u) << c.name << ": " << *model->error();
        // Some cause has to follow the fixed beginning.
        EXPECT_GT(model->error()->size(), c.errorStart.size()) << c.name;
        std::string summary = "XML EXPORT · 2 aligned · 1 UNMATCHED at the end.";
        if (c.scriptSentence)
            summary += " The Resolve red-marker script was saved next to the XML.";
        // The summary appears together with the error, because the timeline itself was saved.
        EXPECT_EQ(model->status(), summary) << c.name;
    }
}

TEST_F(ModelExport, TimelineWriteFailureWritesNoSideFiles) {
    importAndSync();
    const std::string status = model->status();
    // The parent folder does not exist, so the first write fails. The export must not create the
    // folder, and the old status stays.
    panels->saveAnswers.push_back(dir.path() / "missing-folder" / "Edit-QNL.xml");
    model->exportXML();
    ASSERT_TRUE(model->error());
    EXPECT_FALSE(model->error()->empty());
    EXPECT_EQ(model->status(), status);
    EXPECT_FALSE(fs::exists(dir.path() / "missing-folder"));
}

TEST_F(ModelExport, UnencodableReportFailsOnlyTheDiagnostics) {
    importModelTimeline();
    work->engine = [this](const ProgressCallback&) {
        SyncRunReport r = report();
        // JSON has no notation for NaN, so encoding this report fails while the timeline, which
        // does not need the value, is still written.
        r.seconds = std::numeric_limits<double>::quiet_NaN();
        return r;
    };
    runToEnd();
    panels->saveAnswers.push_back(target);
    model->exportXML();
    EXPECT_TRUE(fs::exists(target));
    ASSERT_TRUE(model->error());
    EXPECT_EQ(model->error()->rfind("XML saved. Could not save diagnostics: ", 0), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "Edit-QNL.diagnostic.json"));

    // Saving the report on its own reports the same failure.
    model->clearError();
    // The folder is writable, so the failure below can come only from encoding the report.
    panels->saveAnswers.push_back(dir.path() / "report.json");
    model->exportDiagnostics();
    ASSERT_TRUE(model->error());
    EXPECT_FALSE(fs::exists(dir.path() / "report.json"));
}

TEST_F(ModelExport, DiagnosticsOnTheirOwn) {
    importModelTimeline();
    model->exportDiagnostics(); // no report yet
    EXPECT_TRUE(panels->saveRequests.empty());

    work->engine = [this](const ProgressCallback&) { return report(); };
    runToEnd();
    const std::string status = model->status();
    panels->saveAnswers.push_back(dir.path() / "mine.json");
    model->exportDiagnostics();
    // One request in total: the call before the run had no report and opened no panel.
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "Quenlar-v1.3.0-diagnostic.json");
    EXPECT_EQ(panels->saveRequests[0].contentTypes, std::vector<ContentType>{ContentType::json});
    EXPECT_TRUE(panels->saveRequests[0].message.empty());
    EXPECT_EQ(SyncRunReport::fromDiagnosticsText(readWholeFile(dir.path() / "mine.json")),
              *model->lastReport());
    // Unlike the timeline export, saving the report alone leaves the status as it was.
    EXPECT_EQ(model->status(), status);
    EXPECT_FALSE(model->error());

    panels->saveAnswers.push_back(dir.path() / "no-such-folder" / "mine.json");
    model->exportDiagnostics();
    EXPECT_TRUE(model->error());
}

// While a run is busy the timeline export is refused, but a report that is already kept can be
// saved.
TEST_F(ModelExport, DiagnosticsWhileBusyButNoTimelineExport) {
    importModelTimeline();
    work->engine = [this](const ProgressCallback&) { return report(); };
    // There is a single answer. If the refused timeline export took it, the diagnostics panel
    // would be cancelled and during.json would be missing.
    panels->saveAnswers.push_back(dir.path() / "during.json");
    bool tried = false;
    // The first row arrives while the run is still busy and its report is kept.
    QObject::connect(model.get(), &Model::resultAppended, model.get(), [&] {
        // The signal comes once per row, and the attempt is meant for the first row alone.
        if (tried)
            return;
        tried = true;
        // A failed ASSERT leaves only this lambda, so the run still goes on to its end.
        ASSERT_TRUE(model->busy());
        model->exportXML();
        EXPECT_TRUE(panels->saveRequests.empty());
        model->exportDiagnostics();
        EXPECT_EQ(panels->saveRequests.size(), 1u);
    });
    runToEnd();
    // Without this, a run that appended no rows would pass with nothing tried.
    EXPECT_TRUE(tried);
    EXPECT_TRUE(fs::exists(dir.path() / "during.json"));
}

TEST_F(ModelExport, DiagnosticsKeepTheReportWhenAJobEndsWhileThePanelIsOpen) {
    // A relink whose search waits until the save panel is open.
    auto released = std::make_shared<std::atomic<bool>>(false);
    // Takes over the fake scan and engine and replaces the relink search alone. The flag is shared
    // by pointer, so it lives as long as the worker may read it.
    ModelServices services = FakeWork::services(work);
    services.searchRelink = [released](const fs::path&, const std::vector<fs::path>&) {
        // Gives up after about twenty seconds, so a failing test still ends.
        for (int i = 0; i < 20000 && !*released; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return RelinkTable{};
    };
    // Replaces the fixture's idle model, since the changed services have to be passed in when a
    // model is made. TearDown then ends this one.
    model = std::make_unique<Model>(Model::Options{services, panels, dir.path() / "cache"});
    importModelTimeline();
    work->engine = [this](const ProgressCallback&) { return report(); };
    runToEnd();
    // A copy, because the relink clears the model's report. From here on the name hides the
    // fixture's report().
    const SyncRunReport report = *model->lastReport();

    panels->openAnswers.push_back(std::vector<fs::path>{media});
    // Made before the relink starts, so its end cannot be missed.
    QSignalSpy ended(model.get(), &Model::jobEnded);
    model->relink();
    ASSERT_TRUE(model->busy());
    // The relink ends inside the panel's event loop and clears the report.
    panels->duringSave = [&] {
        *released = true;
        // Waiting here runs the event loop inside the open panel, which is how the job's end
        // reaches the model before the panel returns its answer.
        EXPECT_TRUE(waitForJobEnd(ended));
        EXPECT_FALSE(model->hasReport());
    };
    panels->saveAnswers.push_back(dir.path() / "report.json");
    model->exportDiagnostics();
    // The model no longer has a report when the path comes back, so the file can match only if the
    // export kept its own hold on the report from before the panel opened.
    EXPECT_EQ(SyncRunReport::fromDiagnosticsText(readWholeFile(dir.path() / "report.json")), report);
}
