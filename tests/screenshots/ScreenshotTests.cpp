// Screenshots of the window in its states, for looking at, taken under a
// virtual X server: each state saves one PNG per top-level window shown into
// the folder given on the command line (build/screenshots/ under CTest).

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVideoSink>
#include <QVideoWidget>

#include <gtest/gtest.h>

#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoStyle.hpp"
#include "quenlar/ui/FocusRing.hpp"
#include "quenlar/ui/ImportSection.hpp"
#include "quenlar/ui/OffsetField.hpp"
#include "quenlar/ui/Preview.hpp"
#include "quenlar/ui/ResultsSection.hpp"
#include "quenlar/ui/Sheets.hpp"
#include "quenlar/ui/WindowFixture.hpp"
#include "support/TestMovies.hpp"

namespace quenlar::testing {
namespace {

QString outputFolder = QStringLiteral("screenshots");

// Whether two colours agree within rounding of 8-bit channels and blending.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

class Screenshots : public WindowFixture {
  protected:
    // A tile's panel in window coordinates.
    QRect tileSurface(AtelvoTile& tile) {
        return QRect(tile.mapTo(&window(), tile.surface().topLeft()), tile.surface().size());
    }

    // Waits until the window `widget` is on screen and painted, then saves
    // what the screen shows of it as NN-state.png. A video picture is a
    // native window of its own, which only the screen shows.
    QImage shoot(QWidget& widget, const QString& name) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget)) << name.toStdString();
        QTest::qWait(150);
        const QImage image = widget.screen()->grabWindow(widget.winId()).toImage();
        const QString file = QDir(outputFolder).filePath(name + ".png");
        EXPECT_TRUE(image.save(file)) << file.toStdString();
        EXPECT_TRUE(QFileInfo(file).size() > 0) << file.toStdString();
        return image;
    }
};

TEST_F(Screenshots, WalkTheWindowsStates) {
    ASSERT_TRUE(QDir().mkpath(outputFolder));
    showWindow();

    const QImage fresh = shoot(window(), "01-import-section");
    // The tiles stand on the window background, their panels 18 apart.
    const QRect xml = tileSurface(*view().importSection()->xmlTile());
    const QRect folders = tileSurface(*view().importSection()->foldersTile());
    EXPECT_EQ(folders.left() - xml.right() - 1, 18);
    EXPECT_TRUE(near(fresh.pixelColor(xml.center()), Atelvo::panel()));
    EXPECT_TRUE(near(fresh.pixelColor(xml.left() + 18, xml.top() - 12), Atelvo::background()));

    view().showGuide();
    const QImage guide = shoot(*view().guide(), "02-guide");
    // The default button is the accent colour beside its text.
    auto* gotIt = view().guide()->findChild<AtelvoButton*>("closeButton");
    ASSERT_NE(gotIt, nullptr);
    const QPoint inButton = gotIt->mapTo(view().guide(), QPoint(5, gotIt->height() / 2));
    EXPECT_TRUE(near(guide.pixelColor(inButton), Atelvo::accent()));
    view().guide()->accept();

    view().showAbout();
    shoot(*view().about(), "03-about");
    view().about()->accept();

    importText("Broken.xml", "<xmeml version=\"5\"><sequence><name>Edit</name>");
    ASSERT_NE(view().alert(), nullptr);
    shoot(*view().alert(), "04-alert");
    view().alert()->button(QMessageBox::Ok)->click();
}

TEST_F(Screenshots, ProjectCardAndRunningSync) {
    ASSERT_TRUE(QDir().mkpath(outputFolder));
    // The timeline's media are nowhere: four unavailable files.
    importModelTimeline();
    panels->openAnswers.push_back(
        std::vector<std::filesystem::path>{dir.path() / "Card A", dir.path() / "Card B"});
    model().chooseFolders();
    showWindow();
    shoot(window(), "05-project-card");

    work->engine = [](const ProgressCallback& progress) {
        progress("Audio methods · 12/30 comparisons", 0.4);
        waitUntilCancelled();
        return brevlund::SyncRunReport{};
    };
    QSignalSpy ended(&model(), &Model::jobEnded);
    model().run();
    ASSERT_TRUE(processEventsUntil([this] { return model().progress() == 0.4; }));
    shoot(window(), "06-running");
    model().stop();
    ASSERT_TRUE(waitForJobEnd(ended));
}

TEST_F(Screenshots, RowsScrollAtTheMinimumSize) {
    ASSERT_TRUE(QDir().mkpath(outputFolder));
    importAndRunToThreeRows();
    window().resize(window().minimumSize());
    showWindow();
    QScrollBar* bar = named<QScrollArea>(&view(), "column")->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage shown = shoot(window(), "09-rows-at-minimum-size");
    // The handle at the top of the bar is ink over the background, the track
    // below it the background.
    const QPoint top = bar->mapTo(&window(), QPoint(bar->width() / 2, 20));
    const QPoint bottom = bar->mapTo(&window(), QPoint(bar->width() / 2, bar->height() - 8));
    EXPECT_TRUE(near(shown.pixelColor(top),
                     Atelvo::over(Atelvo::ink(), AtelvoStyle::handleOpacity, Atelvo::background())))
        << shown.pixelColor(top).name().toStdString();
    EXPECT_TRUE(near(shown.pixelColor(bottom), Atelvo::background()));
}

TEST_F(Screenshots, FocusedPrimaryButton) {
    ASSERT_TRUE(QDir().mkpath(outputFolder));
    importAndRunToThreeRows();
    showWindow();
    // Tab from the toolbar's More Actions to Sync, then Export XML.
    auto* exportButton = named<AtelvoButton>(&view(), "exportButton");
    named<QWidget>(&view(), "moreActions")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(exportButton->hasFocus());
    const QImage shown = shoot(window(), "10-focused-primary-button");
    // The ring's ink at the button's edge, the accent fill inside it.
    const QPoint edge = exportButton->mapTo(&window(), QPoint(1, exportButton->height() / 2));
    const QPoint fill = exportButton->mapTo(&window(), QPoint(6, exportButton->height() / 2));
    EXPECT_TRUE(near(shown.pixelColor(edge), FocusRing::colour()))
        << shown.pixelColor(edge).name().toStdString();
    EXPECT_TRUE(near(shown.pixelColor(fill), Atelvo::accent()))
        << shown.pixelColor(fill).name().toStdString();
}

TEST_F(Screenshots, ReviewTheResults) {
    const std::optional<std::filesystem::path> ffmpeg = testfiles::tool("ffmpeg");
    if (!ffmpeg)
        GTEST_SKIP() << "needs ffmpeg";
    ASSERT_TRUE(QDir().mkpath(outputFolder));
    // Movies with a moving test picture at the timeline's paths, and a
    // reference recording.
    const std::vector<float> sound = testsignals::speechLike(20, 5);
    testfiles::writeAnalysisWav(dir.path() / "sound.wav", sound);
    for (const char* name : {"a.mov", "b.mov", "c.mov"})
        testfiles::writeMovie(*ffmpeg, media / name, dir.path() / "sound.wav", 20, "testsrc2=s=640x360:r=25");
    testfiles::writeAnalysisWav(media / "rec.wav", testsignals::speechLike(80, 7));

    importModelTimeline();
    work->engine = [this](const ProgressCallback&) {
        brevlund::SyncRunReport r;
        for (const char* name : {"a.mov", "b.mov", "c.mov"})
            r.media[url((media / name).string())].duration = 20;
        r.media[url((media / "rec.wav").string())].duration = 200;
        brevlund::SyncDecision clear = decision(brevlund::SyncStatus::synchronized, 10, 0.94);
        r.matches[url((media / "a.mov").string())] = {match((media / "rec.wav").string(), clear)};
        brevlund::SyncDecision probable = decision(brevlund::SyncStatus::probable, 41.28, 0.71);
        probable.reasons = {"Peaks agree within 40 ms", "weak second method"};
        r.matches[url((media / "c.mov").string())] = {match((media / "rec.wav").string(), probable)};
        return r;
    };
    runToEnd();
    showWindow();
    shoot(window(), "07-after-run");

    // Ctrl+E reaches the export while an offset field has the focus, and
    // the export sees the offset being typed.
    ResultRow* first = view().resultsSection()->rows().at(0);
    const std::string id = first->row().id;
    OffsetField* field = first->offsetField();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    field->selectAll();
    QTest::keyClicks(field, "12.5");
    QTest::keyClick(field, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(panels->saveRequests.size(), 1u) << "Ctrl+E exported";
    const auto edited = std::find_if(model().results().begin(), model().results().end(),
                                     [&](const ClipResult& row) { return row.id == id; });
    ASSERT_NE(edited, model().results().end());
    EXPECT_EQ(edited->offset, 12.5);

    view().showReview(model().results().at(0));
    Preview* review = view().review();
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review));
    QSignalSpy started(review, &Preview::started);
    review->play();
    ASSERT_TRUE(started.wait(10000));
    QTest::qWait(400);
    const QImage sheet = shoot(*review, "08-review-sheet");
    review->pause();
    // The picture shows a frame of the test picture: many colours, not one.
    const QRect picture(review->picture()->mapTo(review, QPoint(0, 0)), review->picture()->size());
    QSet<QRgb> colours;
    for (int y = picture.top(); y < picture.bottom(); y += 7)
        for (int x = picture.left(); x < picture.right(); x += 7)
            colours.insert(sheet.pixel(x, y));
    EXPECT_GT(colours.size(), 50);
    review->reject();
}

} // namespace
} // namespace quenlar::testing

int main(int argc, char** argv) {
    // The screenshots show what a desktop shows: the X11 platform, under Xvfb.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication application(argc, argv);
    quenlar::Atelvo::apply(application);
    quenlar::Atelvo::setReduceMotion(true);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        quenlar::testing::outputFolder = QString::fromLocal8Bit(argv[1]);
    return RUN_ALL_TESTS();
}
