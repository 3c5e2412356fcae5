#pragma once
// The whole application window in a temporary folder, for the widget tests
// and the screenshots: over fake panels and fake work, or over fake panels and
// the real scan and engine.

#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include <memory>

#include "quenlar/model/ModelTestSupport.hpp"
#include "quenlar/ui/ContentView.hpp"
#include "quenlar/ui/QuenlarApp.hpp"

namespace quenlar::testing {

class WindowFixture : public ::testing::Test, protected FakeSetting {
  protected:
    std::unique_ptr<QuenlarApp> app;

    void SetUp() override { app = std::make_unique<QuenlarApp>(options()); }
    void TearDown() override {
        endJob(model());
        app.reset();
    }

    Model& model() { return app->model(); }
    QMainWindow& window() { return app->window(); }
    ContentView& view() { return app->contentView(); }

    // Shows the window and makes it the active one, so that its shortcuts work.
    void showWindow() {
        window().show();
        window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    }

    void importModelTimeline() {
        importTimeline(model(), *panels, dir.path() / "Edit.xml", modelTimeline(media.string()).xml());
    }

    // Runs a sync through the model and waits for its end.
    void runToEnd() {
        QSignalSpy ended(&model(), &Model::jobEnded);
        model().run();
        ASSERT_TRUE(waitForJobEnd(ended));
    }

    // A run's report on the model timeline: a.mov synchronized (its row
    // ready), b.mov without a match, c.mov probable at `probableOffset` (its
    // row to confirm).
    brevlund::SyncRunReport threeClipReport(double probableOffset) const {
        auto file = [this](const char* name) { return (media / name).string(); };
        brevlund::SyncRunReport r;
        for (const char* name : {"a.mov", "b.mov", "c.mov"})
            r.media[url(file(name))].duration = 20;
        r.media[url(file("rec.wav"))].duration = 200;
        r.matches[url(file("a.mov"))] = {
            match(file("rec.wav"), decision(brevlund::SyncStatus::synchronized, 10, 0.94))};
        r.matches[url(file("c.mov"))] = {
            match(file("rec.wav"), decision(brevlund::SyncStatus::probable, probableOffset, 0.71))};
        return r;
    }

    // Imports the model timeline and runs a sync that ends with three rows.
    void importAndRunToThreeRows(double probableOffset = 41.28) {
        importModelTimeline();
        work->engine = [this, probableOffset](const ProgressCallback&) {
            return threeClipReport(probableOffset);
        };
        runToEnd();
    }

    // Answers the next open panel with a timeline file holding `xml`, and imports it.
    void importText(const std::string& name, const std::string& xml) {
        const std::filesystem::path file = dir.path() / name;
        brevlund::writeFileAtomically(file, xml);
        panels->openAnswers.push_back(std::vector<std::filesystem::path>{file});
        model().importXML();
    }
};

// The whole application over the real scan and engine, with fake panels, in
// a temporary folder; a test makes its media first, then the application.
class RealEngineFixture : public ::testing::Test {
  protected:
    TempDir dir;
    std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
    std::unique_ptr<QuenlarApp> app;

    void makeApp() {
        app = std::make_unique<QuenlarApp>(Model::Options{ModelServices{}, panels, dir.path() / "cache"});
    }
    void TearDown() override {
        if (app)
            endJob(app->model());
        app.reset();
    }
};

// The child of `parent` with this object name; a test failure without one.
template <class Widget> Widget* named(QObject* parent, const char* name) {
    auto* found = parent->findChild<Widget*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

} // namespace quenlar::testing
