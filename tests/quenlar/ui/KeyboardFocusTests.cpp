// Keyboard focus in the window: every focusable control shows the ring while
// the keyboard put the focus there, never after a mouse press, and Tab goes
// through the window in reading order.

#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <functional>

#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoStyle.hpp"
#include "quenlar/ui/AtelvoSwitch.hpp"
#include "quenlar/ui/FocusRing.hpp"
#include "quenlar/ui/ResultsSection.hpp"
#include "quenlar/ui/Sheets.hpp"
#include "quenlar/ui/WindowFixture.hpp"

namespace quenlar::testing {
namespace {

// How many pixels differ clearly between two pictures of one control.
int pixelsChanged(const QImage& before, const QImage& after) {
    int count = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            const QColor a = before.pixelColor(x, y), b = after.pixelColor(x, y);
            const int change =
                std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            count += change > 90;
        }
    return count;
}

QImage shot(QWidget* control) {
    return control->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString nameOf(const QWidget* widget) {
    return widget ? widget->objectName() : QStringLiteral("(none)");
}

// Presses Tab until `control` has the focus.
void tabTo(QWidget* control) {
    for (int i = 0; i < 100 && QApplication::focusWidget() != control; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : control->window(),
                        Qt::Key_Tab);
    ASSERT_TRUE(control->hasFocus()) << nameOf(QApplication::focusWidget()).toStdString();
}

// Presses Tab at least once, until `control` has the focus.
void tabOnto(QWidget* control) {
    QWidget* window = control->window();
    int presses = 0;
    do
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
    while (++presses < 100 && !control->hasFocus());
    ASSERT_TRUE(control->hasFocus()) << nameOf(QApplication::focusWidget()).toStdString();
}

// The contrast ratio of two opaque colours, as the accessibility guidelines
// define it: relative luminances, each plus 0.05, the lighter over the darker.
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& colour) {
        auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
               0.0722 * linear(colour.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A mouse press on `control` released off it, so that nothing is clicked; a
// menu that the press opens is closed without a choice.
void pressWithoutClick(QWidget* control) {
    auto* button = qobject_cast<QToolButton*>(control);
    const bool menu = button && button->menu();
    if (menu)
        QTimer::singleShot(0, [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
    QTest::mousePress(control, Qt::LeftButton, {}, control->rect().center());
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(-20, -20));
    if (menu) {
        // The menu took the window's activation with it.
        QWidget* window = control->window();
        window->activateWindow();
        EXPECT_TRUE(processEventsUntil([window] { return QApplication::activeWindow() == window; }, 2000));
    }
}

// The ring shows while Tab put the focus on `control` and goes with a mouse
// press; focus that a press brings shows none.
void expectRingOnlyFromKeyboard(QWidget* control) {
    ASSERT_NE(control, nullptr);
    control->window()->setFocus();
    const QImage resting = shot(control);

    tabTo(control);
    const QImage focused = shot(control);
    // A ring round the control, not a speck: 2 px round the smallest, the
    // include box, change more than 100 pixels.
    EXPECT_GT(pixelsChanged(resting, focused), 100) << "a ring";

    pressWithoutClick(control);
    EXPECT_EQ(shot(control), resting) << "no ring once pressed";

    control->window()->setFocus();
    pressWithoutClick(control);
    if (control->focusPolicy() & Qt::ClickFocus) {
        EXPECT_TRUE(control->hasFocus());
    }
    EXPECT_EQ(shot(control), resting) << "no ring with focus from a press";
}

// A painted control of the theme, made in a window of its own.
struct ThemePiece {
    const char* name;
    std::function<QAbstractButton*(QWidget*)> make;
};

// Makes the piece in `host` at its size and shows `host` as the active window.
QAbstractButton* showPiece(QWidget& host, const ThemePiece& piece) {
    host.resize(400, 300);
    QAbstractButton* control = piece.make(&host);
    control->setGeometry(QRect(QPoint(40, 40), control->sizeHint().expandedTo(control->minimumSize())));
    host.show();
    host.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
    return control;
}

const ThemePiece button = {"button", [](QWidget* host) { return new AtelvoButton("Confirm", false, host); }};
const ThemePiece primaryButton = {"primary button", [](QWidget* host) {
                                      auto* button = new AtelvoButton("Sync", true, host);
                                      button->setSymbol("waveform.path");
                                      return button;
                                  }};
const ThemePiece tile = {"tile", [](QWidget* host) {
                             auto* tile = new AtelvoTile(host);
                             tile->setMinimumSize(300, 200);
                             return tile;
                         }};

TEST(KeyboardFocus, ThemePiecesShowTheRingOnlyFromTheKeyboard) {
    const ThemePiece pieces[] = {
        button,
        primaryButton,
        tile,
        {"switch off", [](QWidget* host) { return new AtelvoSwitch("Listen to Source", host); }},
        {"switch on",
         [](QWidget* host) {
             auto* toggle = new AtelvoSwitch("Listen to Source", host);
             toggle->setChecked(true);
             return toggle;
         }},
    };
    for (const ThemePiece& piece : pieces) {
        SCOPED_TRACE(piece.name);
        QWidget host;
        expectRingOnlyFromKeyboard(showPiece(host, piece));
    }
}

TEST(KeyboardFocus, ReturnAndEnterPressAButtonOrTileAsSpaceDoes) {
    const std::pair<const char*, QKeyCombination> keys[] = {
        {"Space", Qt::Key_Space},
        {"Return", Qt::Key_Return},
        {"Enter", Qt::KeypadModifier | Qt::Key_Enter},
    };
    for (const ThemePiece& piece : {button, primaryButton, tile})
        for (const auto& [keyName, key] : keys) {
            SCOPED_TRACE(std::string(piece.name) + ", " + keyName);
            QWidget host;
            QAbstractButton* control = showPiece(host, piece);
            control->setFocus(Qt::TabFocusReason);
            QSignalSpy clicked(control, &QAbstractButton::clicked);
            QTest::keyClick(control, key.key(), key.keyboardModifiers());
            EXPECT_EQ(clicked.count(), 1);
        }
}

TEST(KeyboardFocus, RingAndScrollHandleStandOutFromWhatTheyLieOn) {
    struct Case {
        const char* name;
        QColor shown, under;
    };
    const Case cases[] = {
        {"ring on the window", FocusRing::colour(), Atelvo::background()},
        {"ring on a panel", FocusRing::colour(), Atelvo::panel()},
        {"ring on a hovered button", FocusRing::colour(), Atelvo::elevated()},
        {"ring on a primary button", FocusRing::colour(), Atelvo::accent()},
        // The bar's track is the window background behind it.
        {"scroll handle on its track",
         Atelvo::over(Atelvo::ink(), AtelvoStyle::handleOpacity, Atelvo::background()), Atelvo::background()},
    };
    for (const Case& c : cases)
        EXPECT_GE(contrast(c.shown, c.under), 3.0) << c.name;
}

class WindowFocus : public WindowFixture {
  protected:
    // The row of c.mov, to confirm: it shows every control of a row.
    ResultRow* rowToConfirm() { return view().resultsSection()->rows().at(2); }

    // The object names of the controls that Tab visits from the focus, once
    // round the window.
    QStringList tabCycle() {
        QStringList names;
        QWidget* start = QApplication::focusWidget();
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (focus == start)
                break;
            names << nameOf(focus);
        }
        return names;
    }
};

TEST_F(WindowFocus, ReturnAndEnterPressTheToolbarsIconButton) {
    showWindow();
    auto* guide = named<QAbstractButton>(&view(), "quickGuide");
    for (const QKeyCombination key : {QKeyCombination(Qt::Key_Return), Qt::KeypadModifier | Qt::Key_Enter}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        guide->setFocus(Qt::TabFocusReason);
        QTest::keyClick(guide, key.key(), key.keyboardModifiers());
        ASSERT_NE(view().guide(), nullptr);
        EXPECT_TRUE(view().guide()->isVisible());
        view().guide()->accept();
    }
}

TEST_F(WindowFocus, ControlsShowTheRingOnlyFromTheKeyboard) {
    importAndRunToThreeRows();
    showWindow();
    QTest::qWait(0);
    for (const char* name : {"importMenu", "quickGuide", "moreActions", "syncButton", "exportButton"}) {
        SCOPED_TRACE(name);
        expectRingOnlyFromKeyboard(named<QWidget>(&view(), name));
    }
    for (const char* name : {"include", "play", "confirm"}) {
        SCOPED_TRACE(name);
        expectRingOnlyFromKeyboard(named<QWidget>(rowToConfirm(), name));
    }
    SCOPED_TRACE("diagnosticsButton");
    expectRingOnlyFromKeyboard(named<QWidget>(&view(), "diagnosticsButton"));
}

TEST_F(WindowFocus, FilledButtonsShowAWholeRing) {
    // Each case reaches its button, at rest, in the window that shows it.
    auto atRest = [this](const char* name) {
        auto* button = named<QWidget>(&view(), name);
        QTest::qWait(0);
        button->window()->setFocus();
        return button;
    };
    // A sheet's one button has the focus from the start, without a ring.
    auto sheetButton = [](QDialog* sheet) {
        sheet->activateWindow();
        EXPECT_TRUE(processEventsUntil([sheet] { return QApplication::activeWindow() == sheet; }, 2000));
        return named<QWidget>(sheet, "closeButton");
    };
    struct Case {
        const char* name;
        std::function<QWidget*()> reach;
    };
    const Case cases[] = {
        {"Sync before a run",
         [&] {
             importModelTimeline();
             return atRest("syncButton");
         }},
        {"Export XML",
         [&] {
             importAndRunToThreeRows();
             return atRest("exportButton");
         }},
        {"the quick guide's button",
         [&] {
             view().showGuide();
             return sheetButton(view().guide());
         }},
        {"the about sheet's button",
         [&] {
             view().guide()->accept();
             view().showAbout();
             return sheetButton(view().about());
         }},
    };
    showWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* button = c.reach();
        ASSERT_NE(button, nullptr);
        const QImage resting = shot(button);
        tabOnto(button);
        // More than a line of pixels round the edge: the ring is 2 px deep
        // and shows on the fill.
        EXPECT_GT(pixelsChanged(resting, shot(button)), 3 * (button->width() + button->height()));
    }
}

TEST_F(WindowFocus, FocusMovedOnByTheWindowShowsTheRingOnlyWhileTheKeyboardIsInUse) {
    // Confirm hides itself, and the window moves the focus on.
    struct Case {
        const char* how;
        std::function<void(QWidget*)> confirm;
        bool ring;
    };
    const Case cases[] = {
        // The window was worked with Tab before the click.
        {"clicked after Tab",
         [](QWidget* button) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             QTest::mouseClick(button, Qt::LeftButton);
         },
         false},
        {"Tab, then Space",
         [](QWidget* button) {
             tabTo(button);
             QTest::keyClick(button, Qt::Key_Space);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        importAndRunToThreeRows();
        showWindow();
        QTest::qWait(0);
        view().window()->setFocus();
        auto* confirm = named<QWidget>(rowToConfirm(), "confirm");
        c.confirm(confirm);
        ASSERT_TRUE(confirm->isHidden());
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        auto* ring = focus->findChild<FocusRing*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(ring, nullptr) << nameOf(focus).toStdString();
        EXPECT_EQ(ring->shown(), c.ring) << nameOf(focus).toStdString();
    }
}

TEST_F(WindowFocus, MenuButtonsRestWhenTheirMenuClosesWithoutAChoice) {
    importAndRunToThreeRows();
    showWindow();
    for (const char* name : {"moreActions", "importMenu"}) {
        SCOPED_TRACE(name);
        auto* button = named<QToolButton>(&view(), name);
        const QImage resting = shot(button);
        // The pointer was over the button when its menu opened and has gone
        // when the menu closes: no leave reaches the button meanwhile.
        button->setAttribute(Qt::WA_UnderMouse);
        QCursor::setPos(view().mapToGlobal(QPoint(400, 400)));
        pressWithoutClick(button);
        QTest::qWait(0);
        EXPECT_FALSE(button->isDown());
        EXPECT_EQ(shot(button), resting);
    }
}

TEST_F(WindowFocus, FocusInTheScrolledListIsAlwaysInView) {
    // The media are in place: the project card has nothing to focus.
    for (const char* name : {"a.mov", "b.mov", "c.mov", "rec.wav"})
        brevlund::writeFileAtomically(media / name, "");
    importAndRunToThreeRows();
    // Small enough that the list scrolls by more than a row.
    window().setMinimumSize(0, 0);
    window().resize(880, 480);
    showWindow();
    QTest::qWait(0);
    auto* column = named<QScrollArea>(&view(), "column");
    QScrollBar* bar = column->verticalScrollBar();
    auto inView = [column](QWidget* control) {
        const QRect shown(control->mapTo(column->viewport(), QPoint(0, 0)), control->size());
        return column->viewport()->rect().contains(shown);
    };
    const std::vector<ResultRow*>& rows = view().resultsSection()->rows();
    auto in = [&rows](std::size_t row, const char* name) { return named<QWidget>(rows.at(row), name); };
    struct Case {
        const char* name;
        std::function<QWidget*()> from, to;
        Qt::Key key;
        bool scrolledDown;
    };
    // The rows: a.mov, ready; b.mov, without a reference, nothing to focus;
    // c.mov, to confirm.
    const Case cases[] = {
        {"Tab from Export XML", [&] { return named<QWidget>(&view(), "exportButton"); },
         [&] { return in(0, "include"); }, Qt::Key_Tab, true},
        {"Shift+Tab from Diagnostics…", [&] { return named<QWidget>(&view(), "diagnosticsButton"); },
         [&] { return in(2, "confirm"); }, Qt::Key_Backtab, false},
        {"Tab down the list", [&] { return in(0, "play"); }, [&] { return in(2, "include"); }, Qt::Key_Tab,
         false},
        {"Shift+Tab up the list", [&] { return in(2, "include"); }, [&] { return in(0, "play"); },
         Qt::Key_Backtab, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.from()->setFocus(Qt::TabFocusReason);
        bar->setValue(c.scrolledDown ? bar->maximum() : bar->minimum());
        QWidget* to = c.to();
        ASSERT_FALSE(inView(to));
        QTest::keyClick(QApplication::focusWidget(), c.key);
        ASSERT_EQ(QApplication::focusWidget(), to) << nameOf(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(inView(to));
    }
}

TEST_F(WindowFocus, FocusStaysWithTheUserAfterAKeyboardCommand) {
    // A control of a clip's row, wherever the row stands now.
    auto inRow = [this](const char* id, const char* name) -> QWidget* {
        for (ResultRow* row : view().resultsSection()->rows())
            if (row->row().id == id)
                return named<QWidget>(row, name);
        ADD_FAILURE() << id;
        return nullptr;
    };
    auto toolbar = [this](const char* name) { return named<QWidget>(&view(), name); };
    // The save panel's window, which has the keyboard while it is open.
    QWidget panel;
    struct Case {
        const char* name;
        // Reaches the stage and says where the user is.
        std::function<QWidget*()> reach;
        QKeyCombination keys;
        std::function<QWidget*()> expected;
        // How the control got the focus: Tab, a press of the pointer, or
        // the window itself, as it gives the first control at start.
        enum { tab, press, window } came = tab;
    };
    const Case cases[] = {
        // The key command says that the keyboard is in use: the focus shows.
        {"Ctrl+Shift+O from the Quick Guide button, focused at start", [&] { return toolbar("quickGuide"); },
         Qt::CTRL | Qt::SHIFT | Qt::Key_O, [&] { return toolbar("quickGuide"); }, Case::window},
        // The tile goes with the import section: on to the next step, Sync.
        {"Return on the XML Timeline tile",
         [&] {
             const std::filesystem::path file = dir.path() / "Edit.xml";
             brevlund::writeFileAtomically(file, modelTimeline(media.string()).xml());
             panels->openAnswers.push_back(std::vector<std::filesystem::path>{file});
             return named<QWidget>(&view(), "importXMLTile");
         },
         Qt::Key_Return, [&] { return toolbar("syncButton"); }},
        // Sync is disabled while it runs, and the rows are new: the first.
        {"Space on Sync",
         [&] {
             importAndRunToThreeRows();
             importModelTimeline();
             return toolbar("syncButton");
         },
         Qt::Key_Space, [&] { return inRow("audio-1-1", "include"); }},
        {"Ctrl+R from a row", [&] { return inRow("audio-3-1", "play"); }, Qt::CTRL | Qt::Key_R,
         [&] { return inRow("audio-1-1", "include"); }},
        // The shortcut says that the keyboard is in use.
        {"Ctrl+R after a press on a row", [&] { return inRow("audio-3-1", "play"); }, Qt::CTRL | Qt::Key_R,
         [&] { return inRow("audio-1-1", "include"); }, Case::press},
        // Nothing had the focus: the work goes on at the first row.
        {"Ctrl+R with the focus nowhere", [&] { return nullptr; }, Qt::CTRL | Qt::Key_R,
         [&] { return inRow("audio-1-1", "include"); }},
        {"Ctrl+R from the Quick Guide button", [&] { return toolbar("quickGuide"); }, Qt::CTRL | Qt::Key_R,
         [&] { return toolbar("quickGuide"); }},
        // The export orders the rows anew: the same control of the same row,
        // once the window has the keyboard back from the save panel.
        {"Ctrl+E from a row",
         [&] {
             panels->duringSave = [&] {
                 panel.show();
                 panel.activateWindow();
                 processEventsUntil([&] { return QApplication::activeWindow() == &panel; }, 2000);
                 panel.hide();
             };
             return inRow("audio-3-1", "play");
         },
         Qt::CTRL | Qt::Key_E, [&] { return inRow("audio-3-1", "play"); }},
    };
    showWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* start = c.reach();
        QTest::qWait(0);
        if (!start) {
            if (QApplication::focusWidget())
                QApplication::focusWidget()->clearFocus();
        } else if (c.came == Case::press) {
            pressWithoutClick(start);
        } else if (c.came == Case::window) {
            pressWithoutClick(&view());
            start->setFocus(Qt::ActiveWindowFocusReason);
        } else {
            tabTo(start);
        }
        QSignalSpy ended(&model(), &Model::jobEnded);
        QTest::keyClick(start ? start : &window(), c.keys.key(), c.keys.keyboardModifiers());
        if (model().busy()) {
            ASSERT_TRUE(waitForJobEnd(ended));
        }
        // The window manager gives the keyboard back after a panel.
        QCoreApplication::processEvents();
        window().activateWindow();
        ASSERT_TRUE(processEventsUntil([this] { return QApplication::activeWindow() == &window(); }, 2000));
        processEventsUntil([&] { return QApplication::focusWidget() == c.expected(); }, 2000);
        QTest::qWait(0);
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, c.expected()) << nameOf(focus).toStdString();
        if (!focus || focus != c.expected())
            continue;
        auto* ring = focus->findChild<FocusRing*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(ring, nullptr);
        EXPECT_TRUE(ring->shown());
    }
}

TEST_F(WindowFocus, TabFollowsReadingOrder) {
    struct Case {
        const char* stage;
        std::function<void()> reach;
        QStringList cycle;
    };
    const Case cases[] = {
        {"import section", [] {}, {"moreActions", "importXMLTile", "importFoldersTile"}},
        {"result rows",
         [this] { importAndRunToThreeRows(); },
         // The timeline's media are missing; b.mov's row, without a
         // reference, has nothing to focus.
         {"moreActions", "syncButton", "exportButton", "locateMedia", "include", "offset", "play", "include",
          "offset", "play", "confirm", "diagnosticsButton", "importMenu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        c.reach();
        showWindow();
        QTest::qWait(0);
        named<QWidget>(&view(), "quickGuide")->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(tabCycle().join(' ').toStdString(), c.cycle.join(' ').toStdString());
    }
}

} // namespace
} // namespace quenlar::testing
