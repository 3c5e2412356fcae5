// The whole road through the window only, with the real scan and engine on
// the media of the headless road: the timeline tile, Sync, one row confirmed
// after an edit, Export XML with its side files, and a second Sync stopped at
// once.

#include <QLabel>

#include "quenlar/model/RoadMedia.hpp"
#include "quenlar/model/SyncRun.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/ImportSection.hpp"
#include "quenlar/ui/OffsetField.hpp"
#include "quenlar/ui/PlainText.hpp"
#include "quenlar/ui/ProjectCard.hpp"
#include "quenlar/ui/ResultsSection.hpp"
#include "quenlar/ui/StatusBar.hpp"
#include "quenlar/ui/Toolbar.hpp"
#include "quenlar/ui/WindowFixture.hpp"

namespace quenlar::testing {
namespace {

namespace fs = std::filesystem;

class WindowRoad : public RealEngineFixture {
  protected:
    void click(QWidget* parent, const char* name) {
        QTest::mouseClick(named<QWidget>(parent, name), Qt::LeftButton);
    }
};

TEST_F(WindowRoad, ImportSyncConfirmExportAndStop) {
    const std::optional<fs::path> ffmpeg = testfiles::tool("ffmpeg");
    if (!ffmpeg || !testfiles::tool("ffprobe"))
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    const fs::path media = dir.path() / "media files";
    fs::create_directories(media);
    const fs::path edit = dir.path() / "Edit.xml";
    brevlund::writeFileAtomically(edit, writeRoadMedia(*ffmpeg, dir.path(), media).xml());

    makeApp();
    Model& model = app->model();
    ContentView& view = app->contentView();
    app->window().show();
    app->window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->window()));

    // 1. The timeline tile: the card shows the project.
    panels->openAnswers.push_back(std::vector<fs::path>{edit});
    QTest::mouseClick(view.importSection()->xmlTile(), Qt::LeftButton);
    EXPECT_TRUE(view.importSection()->isHidden());
    ASSERT_FALSE(view.projectCard()->isHidden());
    EXPECT_EQ(named<ElidedLabel>(view.projectCard(), "referenceNames")->fullText(), "rec.wav");
    EXPECT_TRUE(named<QWidget>(view.projectCard(), "missingRow")->isHidden());

    // 2. Sync: "Syncing…" while the engine works, then the rows.
    auto* sync = named<AtelvoButton>(view.toolbar(), "syncButton");
    QSignalSpy ended(&model, &Model::jobEnded);
    QTest::mouseClick(sync, Qt::LeftButton);
    EXPECT_EQ(sync->text(), "Syncing…");
    EXPECT_FALSE(named<QWidget>(view.statusBar(), "stopButton")->isHidden());
    ASSERT_TRUE(waitForJobEnd(ended, 300000));
    ASSERT_FALSE(model.error()) << *model.error();
    EXPECT_EQ(sync->text(), "Sync");
    const std::vector<ResultRow*>& rows = view.resultsSection()->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(model.status(), "3 clips · 2 ready to align · the rest will be placed at the end.");

    // 3. B's offset moved by a frame needs review; Confirm makes it ready.
    auto b = std::find_if(rows.begin(), rows.end(),
                          [](ResultRow* row) { return row->row().source.stem() == "camB"; });
    ASSERT_NE(b, rows.end());
    ResultRow* camB = *b;
    OffsetField* field = camB->offsetField();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "47.56");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(camB->row().isReady());
    auto* confirm = named<AtelvoButton>(camB, "confirm");
    ASSERT_FALSE(confirm->isHidden());
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_TRUE(camB->row().reviewed);
    EXPECT_TRUE(camB->row().isReady());

    // 4. Export XML writes the timeline and its two side files.
    const fs::path exported = dir.path() / "Edit-QNL.xml";
    panels->saveAnswers.push_back(exported);
    click(view.toolbar(), "exportButton");
    ASSERT_FALSE(model.error()) << *model.error();
    EXPECT_EQ(model.status(),
              "XML EXPORT · 2 aligned · 1 UNMATCHED at the end. The Resolve red-marker script "
              "was saved next to the XML.");
    brevlund::XMLSyncProject reread(brevlund::readWholeFile(exported), exported,
                                    brevlund::XMLSyncLayout::automatic());
    const auto placed = std::find_if(reread.items().begin(), reread.items().end(), [](const auto& item) {
        return item.kind == "video" && item.clip.source.stem() == "camB";
    });
    ASSERT_NE(placed, reread.items().end());
    EXPECT_EQ(placed->start, roadFrames(47.56)) << "placed at the confirmed offset";
    EXPECT_TRUE(fs::exists(dir.path() / "Edit-QNL.diagnostic.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "Edit-QNL.red-markers.lua"));

    // 5. Sync again and Stop at once: the stopped run.
    auto* status = named<QLabel>(view.statusBar(), "statusText");
    ended.clear();
    QTest::mouseClick(sync, Qt::LeftButton);
    click(view.statusBar(), "stopButton");
    EXPECT_EQ(status->text(), Model::stoppingStatus);
    ASSERT_TRUE(waitForJobEnd(ended, 60000));
    EXPECT_EQ(status->text(), stoppedStatus);
    EXPECT_TRUE(sync->isEnabled());
    EXPECT_TRUE(named<QWidget>(view.statusBar(), "stopButton")->isHidden());
}

} // namespace
} // namespace quenlar::testing
