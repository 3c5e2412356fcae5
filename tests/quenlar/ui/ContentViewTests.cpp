// The main view: the alert that shows the model's errors, the guide and about
// sheets, and the parts of the column shown for each stage.

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/Sheets.hpp"
#include "quenlar/ui/WindowFixture.hpp"

namespace quenlar::testing {
namespace {

using ContentViewTests = WindowFixture;

int visibleMessageBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            ++count;
    return count;
}

TEST_F(ContentViewTests, AlertShowsEachErrorVerbatimUntilDismissed) {
    // Media in a folder whose name looks like markup, all missing: the relink
    // lists their paths, one per line, in its error.
    const std::string folder = (dir.path() / "<b>gone</b>").string();
    importTimeline(model(), *panels, dir.path() / "Edit.xml", modelTimeline(folder).xml());
    panels->openAnswers.push_back(std::vector<std::filesystem::path>{media});
    QSignalSpy ended(&model(), &Model::jobEnded);
    model().relink();
    ASSERT_TRUE(waitForJobEnd(ended));
    ASSERT_TRUE(model().error());
    ASSERT_NE(model().error()->find("<b>gone</b>/a.mov\n"), std::string::npos) << *model().error();

    QMessageBox* alert = view().alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(visibleMessageBoxes(), 1);
    EXPECT_EQ(alert->windowTitle(), "Quenlar");
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->text(), model().errorText());
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), "OK");

    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(model().error());
    EXPECT_FALSE(alert->isVisible());

    // The next error opens it again.
    importText("Broken.xml", "<xmeml version=\"5\"><sequence>");
    ASSERT_TRUE(model().error());
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), model().errorText());
    EXPECT_EQ(visibleMessageBoxes(), 1);

    // A command that clears the error closes it.
    importModelTimeline();
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(ContentViewTests, ReturnClosesEachSheet) {
    showWindow();
    struct Case {
        const char* name;
        void (ContentView::*show)();
        Sheet* (ContentView::*sheet)() const;
        bool (ContentView::*shown)() const;
        int width;
    };
    for (const Case& c :
         {Case{"guide", &ContentView::showGuide, &ContentView::guide, &ContentView::guideShown, 580},
          Case{"about", &ContentView::showAbout, &ContentView::about, &ContentView::aboutShown, 460}}) {
        SCOPED_TRACE(c.name);
        (view().*c.show)();
        Sheet* sheet = (view().*c.sheet)();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_TRUE((view().*c.shown)());
        EXPECT_EQ(sheet->width(), c.width);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        QTest::keyClick(sheet, Qt::Key_Return);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_FALSE((view().*c.shown)());

        // Escape closes it too, and it opens again as it was.
        (view().*c.show)();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_FALSE((view().*c.shown)());
    }
}

TEST_F(ContentViewTests, GuideTextsWrapInFullAtItsWidth) {
    showWindow();
    view().showGuide();
    Sheet* guide = view().guide();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(guide));
    auto* note = guide->findChild<QLabel*>("guideNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().endsWith("significant drift."));
    int wrapped = 0;
    for (QLabel* label : guide->findChildren<QLabel*>()) {
        if (!label->wordWrap())
            continue;
        ++wrapped;
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_TRUE(guide->rect().contains(
            label->geometry().translated(label->parentWidget()->mapTo(guide, QPoint()))));
    }
    EXPECT_EQ(wrapped, 8);                                        // title, three steps of two texts, note
    EXPECT_GT(note->height(), note->fontMetrics().lineSpacing()); // the note takes several lines
    guide->reject();
}

TEST_F(ContentViewTests, AboutShowsTheVersionInCapitals) {
    auto* version = view().about()->findChild<QLabel*>("aboutVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "VERSION 1.3.0");
}

TEST_F(ContentViewTests, ColumnShowsThePartsOfEachStage) {
    auto shown = [this](const char* part) { return !view().findChild<QWidget*>(part)->isHidden(); };
    EXPECT_TRUE(shown("importSection"));
    EXPECT_FALSE(shown("projectCard"));
    EXPECT_FALSE(shown("resultsSection"));
    auto* status = view().findChild<QLabel*>("statusText");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), Model::initialStatus);

    importModelTimeline();
    EXPECT_FALSE(shown("importSection"));
    EXPECT_TRUE(shown("projectCard"));
    EXPECT_FALSE(shown("resultsSection"));
    EXPECT_EQ(status->toolTip(), model().statusText());

    runToEnd();
    EXPECT_TRUE(shown("projectCard"));
    EXPECT_TRUE(shown("resultsSection"));
}

TEST_F(ContentViewTests, ColumnShowsAClearScrollBarOnlyWhileItScrolls) {
    window().resize(window().minimumSize());
    showWindow();
    auto* column = named<QScrollArea>(&view(), "column");
    QScrollBar* bar = column->verticalScrollBar();
    EXPECT_FALSE(bar->isVisible()) << "the import section fits";

    importAndRunToThreeRows();
    ASSERT_TRUE(processEventsUntil([bar] { return bar->isVisible(); }, 2000)) << "three rows scroll";
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.pageStep = bar->pageStep();
    auto part = [&](QStyle::SubControl control) {
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar);
    };
    EXPECT_TRUE(part(QStyle::SC_ScrollBarAddLine).isEmpty()) << "no arrow buttons";
    EXPECT_TRUE(part(QStyle::SC_ScrollBarSubLine).isEmpty());

    // The handle stands out against the track: ink over the background.
    const QImage shown = window().grab().toImage();
    auto at = [&](const QPoint& point) { return shown.pixelColor(bar->mapTo(&window(), point)); };
    const QColor handle = at(part(QStyle::SC_ScrollBarSlider).center());
    const QColor track = at(part(QStyle::SC_ScrollBarAddPage).center());
    EXPECT_GT(track.lightness() - handle.lightness(), 50)
        << handle.name().toStdString() << " on " << track.name().toStdString();
    EXPECT_LE(std::abs(track.lightness() - Atelvo::background().lightness()), 3);

    // The bar stands in the column's right padding: the card still ends where
    // the toolbar's buttons do.
    // The column lays itself out again once the bar has taken its width,
    // which a busy machine may not have done yet.
    QWidget* card = named<QWidget>(&view(), "projectCard");
    const auto cardEnd = [&] { return card->mapTo(&view(), QPoint(card->width(), 0)).x(); };
    processEventsUntil([&] { return cardEnd() == view().width() - 32; }, 2000);
    EXPECT_EQ(cardEnd(), view().width() - 32);
}

} // namespace
} // namespace quenlar::testing
