// The relink command: missing media of the project are searched for by name
// in a chosen folder on a worker thread, and the project is rebuilt with the
// files found, on the main thread.

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/NumberText.hpp"
#include "quenlar/model/Model.hpp"

namespace quenlar {

using namespace brevlund;
namespace fs = std::filesystem;

namespace {

constexpr const char* relinkPanelMessage =
    "Choose the folder containing your media. Missing files are searched for automatically in subfolders. "
    "Ambiguous filenames are not relinked automatically.";
constexpr const char* searchingStatus = "Searching for files referenced in the XML…";
constexpr const char* searchCanceledStatus = "Search canceled.";
// Paths listed in the alert about files still missing.
constexpr std::size_t missingListLimit = 12;

} // namespace

class RelinkJob {
  public:
    struct Input {
        std::shared_ptr<const XMLSyncProject> project;
        fs::path folder;
        std::vector<fs::path> missing;
        std::string previousStatus;
        RelinkSearcher search;
    };

    // The search runs here, on the worker; its table is applied on the main thread.
    static void work(const QPointer<Model>& model, const Input& input) {
        try {
            RelinkTable table = input.search(input.folder, input.missing);
            postToModel(model, [input, table = std::move(table)](Model& m) { apply(m, input, table); });
        } catch (const CancellationError&) {
            postToModel(model, [](Model& m) { canceled(m); });
        } catch (...) {
            std::string text = describe(std::current_exception());
            postToModel(model, [input, text](Model& m) { failed(m, input, text); });
        }
    }

  private:
    static void apply(Model& model, const Input& input, const RelinkTable& table) {
        std::shared_ptr<const XMLSyncProject> project;
        try {
            project = std::make_shared<const XMLSyncProject>(input.project->relink(table));
        } catch (const CancellationError&) {
            canceled(model);
            return;
        } catch (...) {
            failed(model, input, describe(std::current_exception()));
            return;
        }
        const std::vector<fs::path> stillMissing = project->missingFiles();
        model.setProject(project);
        model.setResults({});
        model.setLastReport(std::nullopt);
        model.setError(std::nullopt);
        model.setStatus(integerText(static_cast<std::int64_t>(table.size())) + " files relinked · " +
                        integerText(static_cast<std::int64_t>(stillMissing.size())) + " still unavailable.");
        if (!stillMissing.empty()) {
            std::string text = "Missing files or ambiguous filenames:\n";
            for (std::size_t i = 0; i < stillMissing.size() && i < missingListLimit; ++i)
                text += (i > 0 ? "\n" : "") + stillMissing[i].string();
            model.setError(std::move(text));
        }
        model.setBusy(false);
    }

    static void canceled(Model& model) {
        model.setStatus(searchCanceledStatus);
        model.setBusy(false);
    }

    // The window goes back to the status line it showed before the command,
    // rather than keep announcing a search that has ended.
    static void failed(Model& model, const Input& input, const std::string& text) {
        model.setError(text);
        model.setStatus(input.previousStatus);
        model.setBusy(false);
    }
};

void Model::relink() {
    if (busy_ || !project_ || !panels_)
        return;
    OpenPanelRequest request;
    request.chooseFiles = false;
    request.chooseDirectories = true;
    request.multipleSelection = false;
    request.message = relinkPanelMessage;
    std::optional<std::vector<fs::path>> chosen = panels_->runOpen(request);
    if (!chosen || chosen->empty())
        return;

    RelinkJob::Input input{project_, chosen->front(), project_->missingFiles(), status_,
                           services_.searchRelink};
    setBusy(true);
    // No percentage of an earlier run shows while the search runs.
    setProgress(0);
    setStatus(searchingStatus);

    QPointer<Model> self(this);
    startJob([self, input = std::move(input)] { RelinkJob::work(self, input); });
}

} // namespace quenlar
