// The command menus: which items are enabled in each stage of the work, the
// shortcuts that reach the model's commands, and the menu bar by keyboard.

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "quenlar/ui/FocusRing.hpp"

#include "quenlar/ui/WindowFixture.hpp"

namespace quenlar::testing {
namespace {

using MenuTests = WindowFixture;

// Import XML, Import Folders, Sync, Stop Analysis, Export XML.
using EnabledItems = std::array<bool, 5>;

// The values come in the order of the EnabledItems alias, so a failed comparison is read by
// position: the fourth value is Stop Analysis.
EnabledItems enabledItems(QuenlarApp& app) {
    return {app.importXMLAction()->isEnabled(), app.importFoldersAction()->isEnabled(),
            app.syncAction()->isEnabled(), app.stopAction()->isEnabled(), app.exportXMLAction()->isEnabled()};
}

TEST_F(MenuTests, ItemsFollowTheStageOfTheWork) {
    // This engine returns only when it is cancelled, which holds the "running" stage open while
    // its items are read. An engine that returned at once could end the job before the check.
    work->engine = [](const ProgressCallback&) {
        waitUntilCancelled();
        return brevlund::SyncRunReport{};
    };
    struct Stage {
        const char* name;
        std::function<void()> reach;
        EnabledItems expected;
    };
    // The stages share one app and each starts from the state the one before it left, so their
    // order matters: "stopped" can only stop the job that "running" began.
    const std::vector<Stage> stages = {
        {"fresh", [] {}, {true, true, false, false, false}},
        {"imported", [this] { importModelTimeline(); }, {true, true, true, false, false}},
        {"running",
         [this] {
             model().run();
             // The ASSERT leaves this lambda, not the test; the loop below still goes on to
             // compare the items.
             ASSERT_TRUE(processEventsUntil([this] { return work->engineStarted.load(); }));
         },
         {false, false, false, true, false}},
        {"stopped",
         [this] {
             // The spy is made before the stop is triggered, so the end of the job cannot slip by
             // uncounted.
             QSignalSpy ended(&model(), &Model::jobEnded);
             app->stopAction()->trigger();
             // The stopping status is read before any events are processed for the wait, so it
             // must be set by the trigger itself.
             EXPECT_EQ(model().status(), Model::stoppingStatus);
             ASSERT_TRUE(waitForJobEnd(ended));
         },
         {true, true, true, false, true}},
        {"after a run",
         [this] {
             // The blocking engine has to be replaced here, because nothing cancels this run and
             // runToEnd() would otherwise wait on it.
             work->engine = [](const ProgressCallback&) { return brevlund::SyncRunReport{}; };
             runToEnd();
             ASSERT_FALSE(model().results().empty());
         },
         {true, true, true, false, true}},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        stage.reach();
        EXPECT_EQ(enabledItems(*app), stage.expected);
    }
}

TEST_F(MenuTests, ShortcutsReachTheirCommands) {
    // Qt matches window shortcuts in the active window, so the window is shown before any key is
    // sent.
    showWindow();
    auto press = [this](QKeyCombination keys) {
        QTest::keyClick(&window(), keys.key(), keys.keyboardModifiers());
    };

    press(Qt::CTRL | Qt::Key_O);
    // The count is asserted, not just expected, because back() on an empty vector is undefined.
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->openRequests.back().contentTypes, std::vector<ContentType>{ContentType::xml});

    press(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
    ASSERT_EQ(panels->openRequests.size(), 2u);
    EXPECT_TRUE(panels->openRequests.back().chooseDirectories);
    EXPECT_TRUE(panels->openRequests.back().multipleSelection);

    // No New item: nothing opens and nothing changes.
    press(Qt::CTRL | Qt::Key_N);
    // The count is still the two open requests from above, so Ctrl+N asked for no further panel.
    EXPECT_EQ(panels->requests(), 2u);
    EXPECT_EQ(model().status(), Model::initialStatus);

    // Sync is disabled until a timeline is imported, so Ctrl+R would have nothing to reach without
    // this.
    importModelTimeline();
    QSignalSpy ended(&model(), &Model::jobEnded);
    press(Qt::CTRL | Qt::Key_R);
    // Either sign of a started job will do: the scan's own flag, or a model that already counts as
    // busy.
    EXPECT_TRUE(work->scanStarted || model().busy());
    // Export XML stays disabled while a job runs, so Ctrl+E has to wait for the end.
    ASSERT_TRUE(waitForJobEnd(ended));
    ASSERT_FALSE(model().results().empty());

    press(Qt::CTRL | Qt::Key_E);
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests.back().suggestedName, "Edit-QNL.xml");
}

TEST_F(MenuTests, MenuBarWorksByKeyboard) {
    showWindow();
    QMenuBar* bar = window().menuBar();
    // The user works the window by keyboard: Tab brought the focus here.
    QWidget* start = named<QWidget>(&view(), "moreActions");
    // A real Tab press is used for the last move because a plain setFocus() carries no Tab focus
    // reason. The test relies on "quickGuide" coming just before "moreActions" in the tab order.
    auto tabToStart = [&] {
        named<QWidget>(&view(), "quickGuide")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(start->hasFocus());
    };
    // keyClick() delivers straight to the widget it is given, so the helper picks the receiver
    // itself: an open popup first, as it takes the keys while it is shown, and otherwise the
    // widget with the focus.
    auto press = [](QKeyCombination keys) {
        QWidget* target = QApplication::activePopupWidget();
        if (!target)
            target = QApplication::focusWidget();
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
    };
    auto shownMenu = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };

    // Access letters: Alt+F opens File, whose M is Import Media Folders.
    tabToStart();
    press(Qt::ALT | Qt::Key_F);
    ASSERT_NE(shownMenu(), nullptr);
    EXPECT_EQ(shownMenu()->menuAction(), bar->actions().at(0));
    // Inside the open menu the letter works without Alt, and choosing the item must also close the
    // menu.
    press(Qt::Key_M);
    EXPECT_EQ(shownMenu(), nullptr);
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_TRUE(panels->openRequests.back().chooseDirectories);

    // Escape out of an open menu gives the focus back to the window, with its
    // ring, and Tab goes on from there at once.
    struct Case {
        const char* name;
        std::vector<QKeyCombination> open;
    };
    // The second case sends two separate key clicks, and a menu is expected only after both.
    const Case cases[] = {
        {"Alt+S", {Qt::ALT | Qt::Key_S}},
        {"Alt, then Down", {Qt::Key_Alt, Qt::Key_Down}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends with the focus on "importXMLTile", so the starting point is set again for
        // the next one.
        tabToStart();
        for (QKeyCombination keys : c.open)
            press(keys);
        ASSERT_NE(shownMenu(), nullptr);
        press(Qt::Key_Escape);
        EXPECT_EQ(shownMenu(), nullptr);
        // One Escape must both close the menu and leave the bar. If the bar kept the focus, the
        // Tab below would go to it and not move on from the start widget.
        EXPECT_FALSE(bar->hasFocus());
        EXPECT_TRUE(start->hasFocus());
        EXPECT_TRUE(start->findChild<FocusRing*>()->shown());
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), named<QWidget>(&view(), "importXMLTile"));
    }
}

} // namespace
} // namespace quenlar::testing
