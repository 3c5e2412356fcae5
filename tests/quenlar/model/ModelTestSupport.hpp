#pragma once
// Fakes and helpers for the model tests: scripted panels, a timeline written
// to a temporary folder and imported through the model, and waiting for a job.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TimelineFixtures.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/FileIO.hpp"
#include "quenlar/model/Model.hpp"
#include "quenlar/model/Panels.hpp"
#include "support/TempDir.hpp"

namespace quenlar::testing {

// Answers the panels from queues; an empty queue answers Cancel. Records every request.
class FakePanels : public Panels {
  public:
    std::deque<std::optional<std::vector<std::filesystem::path>>> openAnswers;
    std::deque<std::optional<std::filesystem::path>> saveAnswers;
    std::vector<OpenPanelRequest> openRequests;
    std::vector<SavePanelRequest> saveRequests;

    std::optional<std::vector<std::filesystem::path>> runOpen(const OpenPanelRequest& request) override {
        openRequests.push_back(request);
        if (openAnswers.empty())
            return std::nullopt;
        auto answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }
    // Runs while the save panel is open, as the user's event loop would.
    std::function<void()> duringSave;

    std::optional<std::filesystem::path> runSave(const SavePanelRequest& request) override {
        saveRequests.push_back(request);
        if (duringSave)
            duringSave();
        if (saveAnswers.empty())
            return std::nullopt;
        auto answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    std::size_t requests() const { return openRequests.size() + saveRequests.size(); }
};

// Scripted scan and engine with what they were given. Shared with the job's
// worker thread, so tests hold it by shared_ptr and read it after the job ended.
struct FakeWork {
    std::mutex mutex;
    std::vector<std::filesystem::path> scanDirectories;
    std::vector<std::filesystem::path> scanFiles;
    std::filesystem::path scanCache;
    std::optional<EngineRequest> request;
    std::filesystem::path engineCache;
    std::optional<brevlund::SyncSettings> settings;
    std::atomic<bool> scanStarted{false};
    std::atomic<bool> engineStarted{false};
    std::atomic<bool> relinkStarted{false};

    std::function<brevlund::MediaIndexSnapshot()> scan = [] { return brevlund::MediaIndexSnapshot{}; };
    std::function<brevlund::SyncRunReport(const ProgressCallback&)> engine = [](const ProgressCallback&) {
        brevlund::SyncRunReport report;
        report.stageSeconds.emplace();
        return report;
    };
    std::function<RelinkTable(const std::filesystem::path&, const std::vector<std::filesystem::path>&)>
        relink = [](const std::filesystem::path& folder, const std::vector<std::filesystem::path>& missing) {
            return RelinkSearch::search(folder, missing);
        };

    static ModelServices services(const std::shared_ptr<FakeWork>& work) {
        ModelServices services;
        services.scan = [work](const std::vector<std::filesystem::path>& directories,
                               const std::vector<std::filesystem::path>& files,
                               const std::filesystem::path& cache) {
            {
                std::lock_guard lock(work->mutex);
                work->scanDirectories = directories;
                work->scanFiles = files;
                work->scanCache = cache;
            }
            work->scanStarted = true;
            return work->scan();
        };
        services.runEngine = [work](const std::filesystem::path& cache,
                                    const brevlund::SyncSettings& settings, const EngineRequest& request,
                                    const ProgressCallback& progress) {
            {
                std::lock_guard lock(work->mutex);
                work->engineCache = cache;
                work->settings = settings;
                work->request = request;
            }
            work->engineStarted = true;
            return work->engine(progress);
        };
        services.searchRelink = [work](const std::filesystem::path& folder,
                                       const std::vector<std::filesystem::path>& missing) {
            work->relinkStarted = true;
            return work->relink(folder, missing);
        };
        return services;
    }
};

// Blocks the calling job until it is asked to stop (at most ten seconds).
inline void waitUntilCancelled() {
    for (int i = 0; i < 10000 && !brevlund::isCancelled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits for the model's current job to announce its end.
inline bool waitForJobEnd(QSignalSpy& jobEnded, int milliseconds = 20000) {
    return !jobEnded.isEmpty() || jobEnded.wait(milliseconds);
}

// Imports a timeline text through the model's import command.
inline void importTimeline(Model& model, FakePanels& panels, const std::filesystem::path& file,
                           const std::string& xml) {
    brevlund::writeFileAtomically(file, xml);
    panels.openAnswers.push_back(std::vector<std::filesystem::path>{file});
    model.importXML();
    ASSERT_TRUE(model.project()) << (model.error() ? *model.error() : std::string("no project"));
}

// Processes queued hops until the condition holds or the time runs out.
template <class Condition> bool processEventsUntil(Condition condition, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Fake panels and fake work in a temporary folder with a media folder, for a
// model made from options().
struct FakeSetting {
    TempDir dir;
    std::filesystem::path media = dir.path() / "media";
    std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
    std::shared_ptr<FakeWork> work = std::make_shared<FakeWork>();

    FakeSetting() { std::filesystem::create_directories(media); }
    Model::Options options() const { return {FakeWork::services(work), panels, dir.path() / "cache"}; }

    // Makes `model` busy with its rows standing until its job is stopped: a
    // relink whose search waits for Stop.
    void startBlockedRelink(Model& model) {
        work->relink = [](const std::filesystem::path&,
                          const std::vector<std::filesystem::path>&) -> RelinkTable {
            waitUntilCancelled();
            throw brevlund::CancellationError{};
        };
        panels->openAnswers.push_back(std::vector<std::filesystem::path>{dir.path()});
        model.relink();
        ASSERT_TRUE(model.busy());
        ASSERT_TRUE(processEventsUntil([this] { return work->relinkStarted.load(); }));
    }
};

// Stops the model's job and waits for it, so that no worker outlives the
// folder or the model.
inline void endJob(Model& model) {
    if (model.job()) {
        model.job()->cancel();
        model.job()->waitFor(std::chrono::seconds(20));
    }
    QCoreApplication::processEvents();
}

// A model in a fake setting, with the three-camera timeline of
// modelTimeline() ready to import.
class ModelFixture : public ::testing::Test, protected FakeSetting {
  protected:
    std::unique_ptr<Model> model;

    void SetUp() override { model = std::make_unique<Model>(options()); }
    void TearDown() override {
        endJob(*model);
        model.reset();
    }

    std::string file(const std::string& name) const { return (media / name).string(); }

    void importModelTimeline() {
        importTimeline(*model, *panels, dir.path() / "Edit.xml", modelTimeline(media.string()).xml());
    }

    // Runs a sync and waits for its job to end.
    void runToEnd() {
        QSignalSpy ended(model.get(), &Model::jobEnded);
        model->run();
        ASSERT_TRUE(model->busy());
        ASSERT_TRUE(waitForJobEnd(ended));
        ASSERT_FALSE(model->busy());
    }

    std::vector<std::string> rowIDs() const {
        std::vector<std::string> ids;
        for (const ClipResult& row : model->results())
            ids.push_back(row.id);
        return ids;
    }
    std::vector<std::string> rowNotes() const {
        std::vector<std::string> notes;
        for (const ClipResult& row : model->results())
            notes.push_back(row.note);
        return notes;
    }
};

} // namespace quenlar::testing
