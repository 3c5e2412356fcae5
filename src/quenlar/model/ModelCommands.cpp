// The commands that run to their end on the main thread around one modal
// panel: timeline import and the choice of media folders.

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/NumberText.hpp"
#include "quenlar/model/Model.hpp"

namespace quenlar {

using namespace brevlund;

namespace {

std::string count(std::size_t n) {
    return integerText(static_cast<std::int64_t>(n));
}

} // namespace

// Reads and parses the chosen timeline before changing any model state, then installs the project
// and clears what belonged to the previous one.
void Model::importXML() {
    if (busy_ || !panels_)
        return;
    OpenPanelRequest request;
    request.chooseFiles = true;
    request.contentTypes = {ContentType::xml};
    request.message =
        "FCP 7 XML V5 from Resolve. Cameras and references are detected automatically across all tracks.";
    std::optional<std::vector<std::filesystem::path>> chosen = panels_->runOpen(request);
    if (!chosen || chosen->empty())
        return;
    const std::filesystem::path url = chosen->front();

    std::shared_ptr<const XMLSyncProject> project;
    // Reading and parsing may both throw. The import then ends with only the error set, so the
    // earlier project and its results stay in use.
    try {
        std::string data = readWholeFile(url);
        project = std::make_shared<const XMLSyncProject>(std::move(data), url, XMLSyncLayout::automatic());
    } catch (...) {
        setError(describe(std::current_exception()));
        return;
    }

    setProject(project);
    // The old rows carry clip ids of the previous project, and exportXML would pass them to the
    // new one as placements.
    setResults({});
    setError(std::nullopt);
    setFolderMode(false);
    setLastReport(std::nullopt);
    std::string status = count(project->cameraClips().size()) + " clips detected · " +
                         count(project->recorderClips().size()) + " locked references · " +
                         project->frameRate().label() + " fps";
    const std::size_t missing = project->missingFiles().size();
    // Missing media do not fail the import, because relink needs the loaded project to search for
    // them.
    if (missing > 0)
        status +=
            " · " + count(missing) + " files unavailable — reconnect the drive or choose the media folder.";
    setStatus(std::move(status));
}

void Model::chooseFolders() {
    if (busy_ || !panels_)
        return;
    OpenPanelRequest request;
    request.chooseFiles = false;
    request.chooseDirectories = true;
    request.multipleSelection = true;
    request.message =
        "Choose media folders. Subfolders are included in the search; audio is used to find matches.";
    std::optional<std::vector<std::filesystem::path>> chosen = panels_->runOpen(request);
    // Only a dismissed panel stops here. An accepted but empty choice goes on to setFolders,
    // unlike in importXML.
    if (!chosen)
        return;
    setFolders(*chosen);
    // Counts the folders the model holds after setFolders, not the panel's answer, so the order of
    // these two calls matters.
    setStatus(count(folders_.size()) + " folders added for indexing and match recovery.");
}

} // namespace quenlar
