// The result list with many rows: how long the window takes to show the rows
// of a run over N camera clips (every row is built, not only those on
// screen), to build them all again when the rows are reordered, and to
// refresh one row after an edit. Offscreen; the run's work is a scripted
// report, so the figures are the interface's alone. Each figure includes the
// layout that follows.
//
//   build/bench/ui_rows_bench [clips]      (default 2000)

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QSignalSpy>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "../tests/brevlund/timeline/XmemlBuilder.hpp"
#include "../tests/support/TempDir.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/NumberText.hpp"
#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/QuenlarApp.hpp"

namespace fs = std::filesystem;
using namespace brevlund;
using namespace quenlar;

namespace {

constexpr std::int64_t clipFrames = 100; // 4 s at 25 fps

// Answers the one open panel with the timeline file.
class TimelinePanel : public Panels {
  public:
    explicit TimelinePanel(fs::path file) : file_(std::move(file)) {}
    std::optional<std::vector<fs::path>> runOpen(const OpenPanelRequest&) override {
        return std::vector<fs::path>{file_};
    }
    std::optional<fs::path> runSave(const SavePanelRequest&) override { return std::nullopt; }

  private:
    fs::path file_;
};

std::string cameraPath(const fs::path& folder, std::int64_t i) {
    return (folder / ("cam" + integerText(i) + ".mov")).string();
}

// N camera clips one after the other on A1, the reference under all of them on A2.
std::string timeline(const fs::path& folder, std::int64_t clips) {
    xmeml::Timeline t;
    xmeml::Track cameras;
    for (std::int64_t i = 0; i < clips; ++i)
        cameras.clips.push_back(
            xmeml::clip("c" + integerText(i), cameraPath(folder, i), i * clipFrames, (i + 1) * clipFrames));
    xmeml::Track reference;
    reference.clips.push_back(xmeml::clip("rec", (folder / "rec.wav").string(), 0, clips * clipFrames));
    t.audio = {cameras, reference};
    t.duration = integerText(clips * clipFrames);
    return t.xml();
}

// Every camera found where the timeline puts it, with a note to show.
SyncRunReport report(const fs::path& folder, std::int64_t clips) {
    SyncRunReport r;
    r.stageSeconds.emplace();
    const std::string reference = (folder / "rec.wav").string();
    r.media[FileURL::absoluteString(reference)].duration = static_cast<double>(clips) * 4;
    for (std::int64_t i = 0; i < clips; ++i) {
        const std::string camera = FileURL::absoluteString(cameraPath(folder, i));
        r.media[camera].duration = 4;
        SyncDecision d;
        d.status = i % 3 == 0 ? SyncStatus::probable : SyncStatus::synchronized;
        d.model.offset = static_cast<double>(i) * 4;
        d.confidence = 0.9;
        d.methods = {"fingerprint", "waveform"};
        d.reasons = {"Methods agree within 20 ms", "Strong peak"};
        r.matches[camera] = {SourceSyncMatch{reference, d}};
    }
    return r;
}

// Runs queued work, layout and deferred deletions until none is left.
void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::string milliseconds(const QElapsedTimer& timer) {
    return fixedText(static_cast<double>(timer.nsecsElapsed()) / 1e6, 1) + " ms";
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::int64_t clips = 2000;
    if (argc > 1) {
        if (auto n = parseInteger(argv[1]); n && *n > 0 && *n <= 100000)
            clips = *n;
    }
    QApplication application(argc, argv);
    Atelvo::apply(application);
    Atelvo::setReduceMotion(true);

    TempDir dir;
    const fs::path file = dir.path() / "Edit.xml";
    writeFileAtomically(file, timeline(dir.path(), clips));
    Model::Options options;
    options.panels = std::make_shared<TimelinePanel>(file);
    options.cacheDirectory = dir.path() / "cache";
    const SyncRunReport scripted = report(dir.path(), clips);
    options.services.scan = [](const std::vector<fs::path>&, const std::vector<fs::path>&, const fs::path&) {
        return MediaIndexSnapshot{};
    };
    options.services.runEngine = [&scripted](const fs::path&, const SyncSettings&, const EngineRequest&,
                                             const ProgressCallback&) { return scripted; };
    QuenlarApp app(std::move(options));
    app.window().show();
    app.model().importXML();
    settle();

    QElapsedTimer timer;
    QSignalSpy ended(&app.model(), &Model::jobEnded);
    timer.start();
    app.model().run();
    if (!ended.wait(600'000)) {
        std::fprintf(stderr, "the run did not end\n");
        return 1;
    }
    settle();
    const std::string run = milliseconds(timer);

    timer.restart();
    app.model().organizeResults();
    settle();
    const std::string rebuild = milliseconds(timer);

    timer.restart();
    app.model().confirm(app.model().results().at(app.model().results().size() / 2).id);
    settle();
    const std::string edit = milliseconds(timer);

    std::printf("rows                      %s\n",
                integerText(static_cast<std::int64_t>(app.model().results().size())).c_str());
    std::printf("run, rows appended, shown %s\n", run.c_str());
    std::printf("all rows built again      %s\n", rebuild.c_str());
    std::printf("one row refreshed         %s\n", edit.c_str());
    return 0;
}
