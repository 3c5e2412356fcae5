// The upper part of the column: the import tiles of an empty window, and the
// card of a loaded project with its counts, folders, reference and
// unavailable media.

#include <QLabel>

#include "brevlund/core/Errors.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/ImportSection.hpp"
#include "quenlar/ui/PlainText.hpp"
#include "quenlar/ui/ProjectCard.hpp"
#include "quenlar/ui/WindowFixture.hpp"
#include "support/TestMovies.hpp"

namespace quenlar::testing {
namespace {

namespace fs = std::filesystem;

// A tile's panel in the coordinates of `ancestor`.
QRect surfaceIn(AtelvoTile* tile, QWidget* ancestor) {
    // Only the corner needs mapping, since going from a child to its ancestor shifts a rectangle
    // without scaling it. The result suits QRect comparisons between tiles only if both are mapped
    // to the same `ancestor`, which must be a parent, direct or not, of the tile.
    return QRect(tile->mapTo(ancestor, tile->surface().topLeft()), tile->surface().size());
}

using ImportTiles = WindowFixture;

TEST_F(ImportTiles, ShowTheirTextsSideBySide) {
    // Shown before anything is measured, because the layouts settle the geometry read below only
    // for a shown window.
    showWindow();
    ImportSection* section = view().importSection();
    // The expected texts of one tile. The title also names the trace and, after "Import ", gives
    // the accessible name, as in "Import XML Timeline".
    struct Tile {
        AtelvoTile* tile;
        const char* title;
        const char* subtitle;
        const char* detail;
        const char* shortcut;
    };
    const Tile tiles[] = {
        {section->xmlTile(), "XML Timeline", "Continue a project from DaVinci Resolve.", "FCP 7 XML V5",
         "Ctrl+O"},
        {section->foldersTile(), "Media Folders", "Add your camera footage and audio recordings.",
         "CAMERAS + RECORDER", "Ctrl+Shift+O"},
    };
    for (const Tile& t : tiles) {
        SCOPED_TRACE(t.title);
        EXPECT_EQ(named<QLabel>(t.tile, "title")->text(), t.title);
        EXPECT_EQ(named<QLabel>(t.tile, "subtitle")->text(), t.subtitle);
        EXPECT_EQ(named<QLabel>(t.tile, "detail")->text(), t.detail);
        EXPECT_EQ(named<QLabel>(t.tile, "shortcut")->text(), t.shortcut);
        EXPECT_EQ(t.tile->accessibleName(), QString("Import ") + t.title);
        EXPECT_EQ(t.tile->accessibleDescription(), t.subtitle);
        EXPECT_GE(t.tile->surface().height(), 245);
    }

    // Equal panels 18 apart, lined up with the heading and the note.
    const QRect xml = surfaceIn(section->xmlTile(), section);
    const QRect folders = surfaceIn(section->foldersTile(), section);
    // One pixel of difference is allowed because an odd width cannot be halved: 701 pixels split
    // into 350 and 351.
    EXPECT_LE(std::abs(xml.width() - folders.width()), 1);
    // QRect::right() is the last pixel inside, hence the extra 1: a panel ending at pixel 399 and
    // the next starting at 418 leave 418 - 399 - 1 = 18 pixels between them.
    EXPECT_EQ(folders.left() - xml.right() - 1, 18);
    EXPECT_EQ(xml.top(), folders.top());
    auto* heading = named<QLabel>(section, "heading");
    EXPECT_EQ(heading->text(), "Import Your Sources");
    EXPECT_EQ(heading->geometry().left(), xml.left());
    // Again the last pixel inside: with a section 800 wide and an overhang of 20, the panel ends
    // at pixel 779.
    EXPECT_EQ(folders.right(), section->width() - ImportSection::sideOverhang() - 1);
    // The section reaches into the column's padding by the shadow's width.
    EXPECT_EQ(section->mapTo(&window(), QPoint()).x() + xml.left(),
              view().findChild<QWidget*>("toolbar")->mapTo(&window(), QPoint()).x() + 32);
}

TEST_F(ImportTiles, RunTheirImportUnlessBusy) {
    showWindow();
    // No answer is queued for the first two clicks, so they only record what each panel was asked
    // for and leave the model free for the next one.
    QTest::mouseClick(view().importSection()->xmlTile(), Qt::LeftButton);
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->openRequests.back().contentTypes, std::vector<ContentType>{ContentType::xml});
    QTest::mouseClick(view().importSection()->foldersTile(), Qt::LeftButton);
    ASSERT_EQ(panels->openRequests.size(), 2u);
    EXPECT_TRUE(panels->openRequests.back().multipleSelection);

    // A folder import whose scan waits for Stop keeps the model busy.
    work->scan = []() -> brevlund::MediaIndexSnapshot {
        // The job stays here until model().stop() below, so the busy checks cannot race with a
        // scan that finishes early. The exception then ends the import as canceled, not failed.
        waitUntilCancelled();
        throw brevlund::CancellationError{};
    };
    // Queued before the click, because the panel is answered while the click is handled.
    panels->openAnswers.push_back(std::vector<fs::path>{media});
    QTest::mouseClick(view().importSection()->foldersTile(), Qt::LeftButton);
    ASSERT_TRUE(model().busy());
    for (AtelvoTile* tile : {view().importSection()->xmlTile(), view().importSection()->foldersTile()}) {
        EXPECT_FALSE(tile->isEnabled());
        EXPECT_EQ(tile->shownOpacity(), 0.4);
        QTest::mouseClick(tile, Qt::LeftButton);
    }
    // Two unanswered requests and the one that started the scan make three; the clicks on the
    // disabled tiles add none.
    EXPECT_EQ(panels->openRequests.size(), 3u) << "no import while busy";

    // The spy must exist before the stop, or it could miss the signal that the wait needs.
    QSignalSpy ended(&model(), &Model::jobEnded);
    model().stop();
    ASSERT_TRUE(waitForJobEnd(ended));
    EXPECT_EQ(model().status(), "Import canceled.");
    EXPECT_TRUE(view().importSection()->xmlTile()->isEnabled());
}

class ProjectCardTests : public WindowFixture {
  protected:
    QWidget* card() { return view().projectCard(); }
    QString text(const char* name) { return named<QLabel>(card(), name)->text(); }
    // Joins the texts of all metrics found under the card, hidden ones included, so that one
    // comparison checks their number, wording and order.
    std::string metrics() {
        QStringList shown;
        for (ProjectMetric* metric : card()->findChildren<ProjectMetric*>("projectMetric"))
            shown << metric->text();
        return shown.join(", ").toStdString();
    }
    QString shownText(const char* name) { return named<SymbolLabel>(card(), name)->text(); }
    // Asks for the part's own hidden flag, not isVisible(), which would also be false whenever the
    // window or another ancestor is not shown.
    bool shown(const char* name) { return !named<QWidget>(card(), name)->isHidden(); }
    // Empty files where the timeline expects its media.
    void placeMedia() {
        // The names must match those in modelTimeline(). Empty files will do here, since the card
        // only has to find them.
        for (const char* name : {"a.mov", "b.mov", "c.mov", "rec.wav"})
            brevlund::writeFileAtomically(media / name, "");
    }
};

TEST_F(ProjectCardTests, SummarisesATimelineProject) {
    placeMedia();
    xmeml::Timeline timeline = modelTimeline(media.string());
    std::string name = "A long project name";
    // Six repeats of 54 characters after the first 19 make a name of 343, far more than two lines
    // hold, so the title has to be elided.
    for (int i = 0; i < 6; ++i)
        name += " that goes on about the takes, the cameras and the day";
    timeline.name = name;
    importTimeline(model(), *panels, dir.path() / "Edit.xml", timeline.xml());
    showWindow();

    EXPECT_EQ(named<SymbolView>(card(), "modeIcon")->symbol(), "rectangle.stack");
    EXPECT_EQ(text("mode"), "TIMELINE XML");
    auto* title = named<ElidedLabel>(card(), "projectName");
    EXPECT_EQ(title->fullText(), QString::fromStdString(name));
    EXPECT_TRUE(title->isElided());
    // The label breaks its lines itself, so one newline in the shown text means two lines;
    // fullText() keeps the name uncut.
    EXPECT_EQ(title->text().count('\n'), 1) << "two lines";
    EXPECT_EQ(title->toolTip(), QString::fromStdString(name));
    EXPECT_EQ(text("frameRate"), "25 fps");
    EXPECT_EQ(metrics(), "3 clips, 3 video tracks, 4 audio groups");
    EXPECT_FALSE(shown("folders"));
    EXPECT_EQ(shownText("referenceLabel"), "LOCKED REFERENCE · A4");
    EXPECT_EQ(named<ElidedLabel>(card(), "referenceNames")->fullText(), "rec.wav");
    EXPECT_FALSE(shown("missingRow"));

    // Paths are shown as they are, markup and all, one per line.
    const std::vector<fs::path> folders = {dir.path() / "<b>One</b>", dir.path() / "Two",
                                           dir.path() / "Three"};
    panels->openAnswers.push_back(folders);
    // Nothing is waited for: with a timeline loaded, the card shows the folders as soon as the
    // call returns.
    model().chooseFolders();
    EXPECT_TRUE(shown("folders"));
    EXPECT_EQ(shownText("folders"), "3 folders");
    const QString paths =
        QString::fromStdString(folders[0].string() + "\n" + folders[1].string() + "\n" + folders[2].string());
    EXPECT_EQ(named<QWidget>(card(), "folders")->toolTip(), plainToolTip(paths));
    // Guards the check above, which would prove nothing about markup if plainToolTip() returned
    // its input unchanged. Qt renders a tooltip that looks like rich text as such.
    EXPECT_NE(plainToolTip(paths), paths);
}

TEST_F(ProjectCardTests, UnavailableMediaShowWhenTheWindowIsActivatedAgain) {
    placeMedia();
    importModelTimeline();
    showWindow();
    EXPECT_FALSE(shown("missingRow"));

    // The timeline still names the old path, and nothing tells the model of the move.
    fs::rename(media / "a.mov", dir.path() / "a.mov");
    // Status and progress ticks do not look at the disk.
    emit model().statusChanged();
    emit model().progressChanged();
    EXPECT_FALSE(shown("missingRow"));
    QEvent activation(QEvent::ActivationChange);
    // sendEvent() delivers the event before it returns, so the row can be checked at once and no
    // window manager has to switch windows.
    QApplication::sendEvent(&window(), &activation);
    EXPECT_TRUE(shown("missingRow"));
    EXPECT_EQ(shownText("missingFiles"), "1 unavailable files");

    // Locate Media… asks for the folder to search, and waits while busy.
    auto* locate = named<AtelvoButton>(card(), "locateMedia");
    QTest::mouseClick(locate, Qt::LeftButton);
    // The first request came from importing the timeline.
    ASSERT_EQ(panels->openRequests.size(), 2u);
    EXPECT_TRUE(panels->openRequests.back().chooseDirectories);
    EXPECT_TRUE(panels->openRequests.back().message.starts_with("Choose the folder containing your media."));
    // The relink runs until it is stopped, which keeps the model busy while the button is checked.
    startBlockedRelink(model());
    EXPECT_FALSE(locate->isEnabled());
    QSignalSpy ended(&model(), &Model::jobEnded);
    model().stop();
    ASSERT_TRUE(waitForJobEnd(ended));
    EXPECT_TRUE(locate->isEnabled());
}

TEST_F(ProjectCardTests, FolderProjectShowsItsMode) {
    // Two recordings in a folder: the folder import inspects and analyses
    // them for real and makes one the reference.
    const fs::path folder = media / "Day 1";
    fs::create_directories(folder);
    // Real audio, unlike the empty files of placeMedia(), because the import analyses what it
    // reads.
    testfiles::writeAnalysisWav(folder / "cam.wav", testsignals::speechLike(4, 3));
    testfiles::writeAnalysisWav(folder / "rec.wav", testsignals::speechLike(6, 5));
    // Only the scan is replaced: it reports the two files by path alone. It holds its own copy of
    // `folder`, so the job does not depend on the test's local variable.
    work->scan = [folder] {
        brevlund::MediaIndexSnapshot snapshot;
        for (const char* name : {"cam.wav", "rec.wav"}) {
            brevlund::MediaFileSignature signature;
            signature.canonicalPath = (folder / name).string();
            snapshot.entries.emplace_back(signature);
        }
        return snapshot;
    };
    panels->openAnswers.push_back(std::vector<fs::path>{folder});
    QSignalSpy ended(&model(), &Model::jobEnded);
    QTest::mouseClick(view().importSection()->foldersTile(), Qt::LeftButton);
    ASSERT_TRUE(waitForJobEnd(ended));
    ASSERT_TRUE(model().folderMode()) << model().status();

    EXPECT_TRUE(view().importSection()->isHidden());
    EXPECT_FALSE(card()->isHidden());
    EXPECT_EQ(named<SymbolView>(card(), "modeIcon")->symbol(), "folder");
    EXPECT_EQ(text("mode"), "MEDIA FOLDERS");
    EXPECT_EQ(shownText("folders"), "1 folders");
    // One of the two recordings serves as the reference, which leaves one clip, while the audio
    // groups number two.
    EXPECT_EQ(metrics(), "1 clips, 1 video tracks, 2 audio groups");
}

} // namespace
} // namespace quenlar::testing
