// The toolbar and the status bar through the stages of the work, and the
// commands their controls reach.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>

#include "quenlar/model/SyncRun.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/Sheets.hpp"
#include "quenlar/ui/StatusBar.hpp"
#include "quenlar/ui/Toolbar.hpp"
#include "quenlar/ui/WindowFixture.hpp"

namespace quenlar::testing {
namespace {

// Drives the whole window over fake panels and fake work, and reads the toolbar and status bar
// back as one-line strings, so that one comparison covers which controls show, their labels and
// their states. The first test is a chain: each stage starts from the state the previous one left,
// from a fresh window through a stopped run, a finished run and a search to a new import. The
// second starts from a finished run, uses the controls one by one and reads from the fake panels
// which request each made. The strings must match exactly, so item order, flag order and
// separators are part of what is tested.
QString flagged(const QString& text, QStringList flags) {
    return flags.isEmpty() ? text : text + " (" + flags.join(", ") + ")";
}

// The items a menu shows, in order.
QString menuItems(QMenu* menu) {
    QStringList items;
    // Hidden actions are left out rather than flagged, so a menu without a report to export reads
    // "[About Quenlar]", while a visible but disabled action stays in with its flag.
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->isVisible())
            items << flagged(action->text(), action->isEnabled() ? QStringList() : QStringList{"disabled"});
    return "[" + items.join(", ") + "]";
}

// Visibility is read with isHidden(), which reports a widget's own hidden state and not whether
// its window is on screen.
class ToolbarAndStatusBar : public WindowFixture {
  protected:
    // The toolbar's shown items, left to right after the brand, with the
    // More Actions menu's items and each button's role and state.
    std::string toolbarState() {
        QStringList items;
        for (const char* name : {"importMenu", "quickGuide", "moreActions"}) {
            auto* button = named<QToolButton>(view().toolbar(), name);
            if (button->isHidden())
                continue;
            QString item = name;
            // Only this menu's items go into the string; the import menu's are compared in
            // ControlsReachTheirCommands.
            if (button->menu() && QString(name) == "moreActions")
                item += menuItems(button->menu());
            items << flagged(item, button->isEnabled() ? QStringList() : QStringList{"disabled"});
        }
        // These two appear by their text, not their object name, so the change from "Sync" to
        // "Syncing…" shows in the result.
        for (const char* name : {"syncButton", "exportButton"}) {
            auto* button = named<AtelvoButton>(view().toolbar(), name);
            if (button->isHidden())
                continue;
            // "primary" goes in before "disabled"; the expected strings rely on that order, as in
            // "Syncing… (primary, disabled)".
            QStringList flags;
            if (button->primary())
                flags << "primary";
            if (!button->isEnabled())
                flags << "disabled";
            items << flagged(button->text(), flags);
        }
        return items.join(" · ").toStdString();
    }

    // The status bar's parts shown, top edge first.
    std::string statusBarState() {
        QWidget* bar = view().statusBar();
        QStringList parts;
        // The bar's raw value is recorded next to the label's text: for a progress of 0.4 the
        // stages expect 400 here and "40%" from the label.
        auto* progress = named<QProgressBar>(bar, "progress");
        if (!progress->isHidden())
            parts << "progress " + QString::number(progress->value());
        if (!named<QWidget>(bar, "statusRule")->isHidden())
            parts << "rule";
        parts << named<SymbolView>(bar, "statusIcon")->symbol();
        if (auto* percent = named<QLabel>(bar, "percent"); !percent->isHidden())
            parts << percent->text();
        for (const char* name : {"stopButton", "diagnosticsButton"})
            if (auto* button = named<AtelvoButton>(bar, name); !button->isHidden())
                parts << button->text();
        return parts.join(" · ").toStdString();
    }

    QString statusLine() { return named<QLabel>(view().statusBar(), "statusText")->text(); }

    void click(QWidget* parent, const char* name) {
        QTest::mouseClick(named<QWidget>(parent, name), Qt::LeftButton);
    }
};

TEST_F(ToolbarAndStatusBar, FollowTheStagesOfTheWork) {
    showWindow();
    // Reports 0.4 and then blocks until cancelled, which holds the "running" stage still while its
    // strings are compared. The run can end only through Stop.
    work->engine = [](const ProgressCallback& progress) {
        progress("x", 0.4);
        waitUntilCancelled();
        return brevlund::SyncRunReport{};
    };
    struct Stage {
        const char* name;
        // Moves on from the previous stage's state. A failed ASSERT inside it leaves only this
        // function, so the comparisons in the loop still run.
        std::function<void()> reach;
        std::string toolbar;
        std::string statusBar;
    };
    const std::vector<Stage> stages = {
        {"fresh", [] {}, "quickGuide · moreActions[About Quenlar]", "rule · circle.inset.filled"},
        {"imported", [this] { importModelTimeline(); },
         "importMenu · quickGuide · moreActions[About Quenlar] · Sync (primary)",
         "rule · circle.inset.filled"},
        {"running",
         [this] {
             click(view().toolbar(), "syncButton");
             ASSERT_TRUE(processEventsUntil([this] { return model().progress() == 0.4; }));
             EXPECT_EQ(statusLine(), "x");
         },
         "importMenu (disabled) · quickGuide · moreActions[About Quenlar] · Syncing… (primary, disabled)",
         "progress 400 · waveform · 40% · Stop"},
        {"after the run",
         [this] {
             // The spy has to exist before Stop is clicked, or the end of the job could pass
             // unrecorded.
             QSignalSpy ended(&model(), &Model::jobEnded);
             click(view().statusBar(), "stopButton");
             EXPECT_EQ(statusLine(), Model::stoppingStatus) << "at once";
             ASSERT_TRUE(waitForJobEnd(ended));
             EXPECT_EQ(statusLine(), stoppedStatus);
             // Puts the default fake engine back once the stopped run has ended; with the blocking
             // one the next Sync would never finish by itself.
             work->engine = FakeWork().engine;
             click(view().toolbar(), "syncButton");
             // Drops the stopped run's signal, so that the wait below is for the second run.
             ended.clear();
             ASSERT_TRUE(waitForJobEnd(ended));
             ASSERT_FALSE(model().results().empty());
             ASSERT_TRUE(model().hasReport());
         },
         "importMenu · quickGuide · moreActions[About Quenlar, Export Diagnostics…] · Sync · Export XML "
         "(primary)",
         "rule · circle.inset.filled · Diagnostics…"},
        {"searching, with the report", [this] { startBlockedRelink(model()); },
         "importMenu (disabled) · quickGuide · moreActions[About Quenlar, Export Diagnostics…] · Syncing… "
         "(disabled) · Export XML (primary, disabled)",
         "progress 0 · waveform · 0% · Stop"},
        {"a new import",
         [this] {
             // The search started by the previous stage is still running, so it is stopped and
             // waited for before the import. The new import then takes away the rows' Export XML
             // and both diagnostics commands.
             QSignalSpy ended(&model(), &Model::jobEnded);
             model().stop();
             ASSERT_TRUE(waitForJobEnd(ended));
             importModelTimeline();
         },
         "importMenu · quickGuide · moreActions[About Quenlar] · Sync (primary)",
         "rule · circle.inset.filled"},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        stage.reach();
        EXPECT_EQ(toolbarState(), stage.toolbar);
        EXPECT_EQ(statusBarState(), stage.statusBar);
        // The label must agree with the model at every stage, besides the exact texts checked
        // inside some of the steps.
        EXPECT_EQ(statusLine(), model().statusText());
    }
}

TEST_F(ToolbarAndStatusBar, ControlsReachTheirCommands) {
    // The finished run comes first because Export XML and the diagnostics controls are shown only
    // once there are results and a report.
    importModelTimeline();
    runToEnd();
    showWindow();
    auto sync = named<AtelvoButton>(view().toolbar(), "syncButton");
    EXPECT_EQ(sync->toolTip(), "Sync with automatic deep recovery. Ctrl+R");
    EXPECT_EQ(sync->symbol(), "waveform.path");
    QMenu* imports = named<QToolButton>(view().toolbar(), "importMenu")->menu();
    EXPECT_EQ(menuItems(imports), "[Import XML Timeline…, Import Media Folders…, Add Additional Media…]");
    // menuItems() skips separators, so this one, between the two imports and Add Additional
    // Media…, is checked by its index.
    EXPECT_TRUE(imports->actions().at(2)->isSeparator());

    // What each control asks for: an open panel with its message, or a save
    // panel with its suggested name.
    struct Control {
        const char* name;
        std::function<void()> use;
        // Only the beginning of the expected request, led by "open" or "save"; the panel's message
        // may go on after it.
        std::string request;
    };
    const std::vector<Control> controls = {
        {"Import XML Timeline…", [&] { named<QAction>(imports, "importXMLItem")->trigger(); },
         "open FCP 7 XML V5 from Resolve."},
        {"Import Media Folders…", [&] { named<QAction>(imports, "importFoldersItem")->trigger(); },
         "open Choose camera and recorder folders."},
        {"Add Additional Media…", [&] { named<QAction>(imports, "addMediaItem")->trigger(); },
         "open Choose media folders."},
        {"Export Diagnostics…", [&] { named<QAction>(view().toolbar(), "exportDiagnosticsItem")->trigger(); },
         "save Quenlar-v1.3.0-diagnostic.json"},
        {"Diagnostics…", [&] { click(view().statusBar(), "diagnosticsButton"); },
         "save Quenlar-v1.3.0-diagnostic.json"},
        {"Export XML", [&] { click(view().toolbar(), "exportButton"); }, "save Edit-QNL.xml"},
    };
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        // The counts before the control is used tell its own request from those already recorded,
        // such as the open panel of the import above.
        const std::size_t opens = panels->openRequests.size(), saves = panels->saveRequests.size();
        control.use();
        // Stays in place if neither list grows, so a control that asks for nothing fails with a
        // readable value.
        std::string request = "nothing";
        if (panels->saveRequests.size() > saves)
            request = "save " + panels->saveRequests.back().suggestedName;
        else if (panels->openRequests.size() > opens)
            request = "open " + panels->openRequests.back().message;
        EXPECT_TRUE(request.starts_with(control.request)) << request;
        // Exactly one request more: a control that opened two panels would pass the prefix check
        // but fail here.
        EXPECT_EQ(panels->requests(), opens + saves + 1);
    }

    click(view().toolbar(), "quickGuide");
    EXPECT_TRUE(view().guideShown());
    view().guide()->reject();
    named<QAction>(view().toolbar(), "aboutItem")->trigger();
    EXPECT_TRUE(view().aboutShown());
    view().about()->reject();

    // Comes last because it leaves a job running, which the fixture's TearDown ends before the
    // application is destroyed.
    click(view().toolbar(), "syncButton");
    EXPECT_TRUE(model().busy());
}

} // namespace
} // namespace quenlar::testing
