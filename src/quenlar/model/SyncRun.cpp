/*
 * Carries a sync run from the user's request to its finished rows. Model::run clears the previous
 * outcome, copies what the job needs and starts it in the background. The job scans the media,
 * turns the scan into an engine request, runs the engine and builds a row for each camera clip,
 * changing the model only through closures posted to it. It ends by posting finish or stopped, and
 * both first fill in rows for camera clips that have none, then organize the results and set the
 * closing status.
 */
#include "quenlar/model/SyncRun.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "brevlund/core/CacheNotes.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "quenlar/model/Model.hpp"
#include "quenlar/model/ResultRows.hpp"

namespace quenlar {

using namespace brevlund;
namespace fs = std::filesystem;

// If two entries share a URL, the later one in the scan's order replaces the earlier.
MediaTable mediaTable(const MediaIndexSnapshot& snapshot) {
    MediaTable table;
    for (const IndexedMedia& entry : snapshot.entries)
        table.insert_or_assign(entry.url(), entry);
    return table;
}

std::vector<fs::path> additionalMedia(const MediaIndexSnapshot& snapshot) {
    std::vector<fs::path> files;
    for (const IndexedMedia& entry : snapshot.entries)
        if (entry.audioStreamCount > 0)
            files.push_back(entry.url());
    return files;
}

std::vector<fs::path> explicitFiles(const XMLSyncProject& project) {
    std::vector<fs::path> files;
    for (const XMLSyncClip& clip : project.cameraClips())
        files.push_back(clip.source);
    for (const XMLSyncClip& clip : project.recorderClips())
        files.push_back(clip.source);
    return files;
}

namespace {

// The file with its symbolic links resolved, as far as it exists.
fs::path resolvingSymlinks(const fs::path& path) {
    // The error code overload keeps a missing or unreadable file from throwing. The standardized
    // path is then the best key left, and the lookup may simply find nothing.
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? FileURL::standardized(path) : resolved;
}

// The embedded start timecode of a file in seconds, or no value.
std::optional<double> timecodeSeconds(const fs::path& file, const MediaTable& media,
                                      const XMLFrameRate& projectRate) {
    // The table's keys are canonical paths, while the project may name a file through a symbolic
    // link, so the path is resolved before the lookup.
    auto found = media.find(resolvingSymlinks(file));
    if (found == media.end() || !found->second.embeddedTimecode)
        return std::nullopt;
    // The file's own frame rate takes precedence, because the frames part of a timecode depends on
    // it: 12 frames are 0.5 s at 24 fps but 0.48 s at 25. A rate that cannot be detected falls
    // back to the project's instead of failing the run.
    XMLFrameRate rate = projectRate;
    if (found->second.fps) {
        try {
            rate = XMLFrameRate::detect(*found->second.fps);
        } catch (const std::exception&) {
            rate = projectRate;
        }
    }
    return TimecodeSupport::seconds(*found->second.embeddedTimecode, rate);
}

// Distinct sources of the clips, in their first order.
std::vector<fs::path> distinctSources(const std::vector<XMLSyncClip>& clips) {
    // The linear search keeps the order of first use, which a sorted set would lose.
    std::vector<fs::path> sources;
    for (const XMLSyncClip& clip : clips)
        if (std::find(sources.begin(), sources.end(), clip.source) == sources.end())
            sources.push_back(clip.source);
    return sources;
}

} // namespace

std::map<std::string, double> metadataHints(const XMLSyncProject& project, const MediaTable& media) {
    std::map<std::string, double> hints;
    std::vector<std::pair<fs::path, double>> references;
    for (const fs::path& reference : distinctSources(project.recorderClips()))
        if (std::optional<double> seconds = timecodeSeconds(reference, media, project.frameRate()))
            references.emplace_back(reference, *seconds);
    // A hint needs both sides, so without a usable reference timecode the camera files are not
    // looked up at all.
    if (references.empty())
        return hints;
    for (const fs::path& camera : distinctSources(project.cameraClips())) {
        std::optional<double> cameraSeconds = timecodeSeconds(camera, media, project.frameRate());
        if (!cameraSeconds)
            continue;
        // A camera starting at 3605 s against a reference starting at 3600 s gives 5: the camera's
        // first instant lies 5 s into the reference. The key uses the project's paths, not the
        // resolved ones used for the table.
        for (const auto& [reference, referenceSeconds] : references)
            hints[pairKey(camera, reference)] = *cameraSeconds - referenceSeconds;
    }
    return hints;
}

void recordScan(SyncRunReport& report, const MediaIndexSnapshot& snapshot, double scanSeconds) {
    if (report.stageSeconds)
        (*report.stageSeconds)["mediaMetadataScan"] = scanSeconds;
    // A scan issue overwrites a failure already recorded under the same path.
    for (const MediaScanIssue& issue : snapshot.issues)
        report.failures[issue.path] = issue.reason;
    if (!snapshot.cacheNotes.empty()) {
        // The scan and the engine share one cache directory, which each may note.
        std::vector<std::string> notes = report.cacheNotes.value_or(std::vector<std::string>{});
        // The merge works on a copy of the report's notes, or on an empty list if it has none.
        // When the scan has no notes, the report's field stays as it was, unset included.
        mergeCacheNotes(notes, snapshot.cacheNotes);
        report.cacheNotes = std::move(notes);
    }
}

// --- the run's job -------------------------------------------------------------

// The background part of a sync run. It holds the model weakly; every write is
// its own hop to the main thread.
class SyncRunJob {
  public:
    // Everything the job reads, held by value or by shared ownership, so that it never reads the
    // model's fields from its own thread.
    struct Input {
        std::shared_ptr<const XMLSyncProject> project;
        std::vector<fs::path> folders;
        fs::path cacheDirectory;
        SyncSettings settings;
        bool automatic = false;
        ModelServices services;
    };

    static void work(const QPointer<Model>& model, const Input& input) {
        postToModel(model, [](Model& m) { m.setStatus(indexingStatus); });
        try {
            const XMLSyncProject& project = *input.project;
            const auto scanStart = std::chrono::steady_clock::now();
            // The scan has to come before the request is built, since both the additional media
            // and the metadata hints are taken from its snapshot.
            MediaIndexSnapshot snapshot =
                input.services.scan(input.folders, explicitFiles(project), input.cacheDirectory);
            const double scanSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - scanStart).count();

            EngineRequest request;
            for (const XMLSyncClip& clip : project.cameraClips())
                request.cameras.push_back(clip.source);
            for (const XMLSyncClip& clip : project.recorderClips())
                request.references.push_back(clip.source);
            request.additional = additionalMedia(snapshot);
            request.metadataHints = metadataHints(project, mediaTable(snapshot));

            // The text is copied into the posted closure because that may run after the engine's
            // string is gone.
            ProgressCallback progress = [model](const std::string& text, double fraction) {
                postToModel(model, [text](Model& m) { m.setStatus(text); });
                postToModel(model, [fraction](Model& m) { m.setProgress(fraction); });
            };
            SyncRunReport report =
                input.services.runEngine(input.cacheDirectory, input.settings, request, progress);
            // The engine can also return normally after a stop. Checking here, before anything is
            // posted, means that such a run leaves neither a last report nor rows built from a
            // partial one.
            if (isCancelled()) {
                postToModel(model, [](Model& m) { m.stopped(); });
                return;
            }

            recordScan(report, snapshot, scanSeconds);
            // The closure takes a copy, as the loop below still reads the report.
            postToModel(model, [report](Model& m) { m.setLastReport(report); });

            // Stop is not observed from here on: the rows complete.
            const RowBuildSettings rowSettings{input.settings.ambiguityGap, input.automatic};
            for (const XMLSyncClip& clip : project.cameraClips()) {
                ClipResult row = buildResultRow(project, report, clip, rowSettings);
                postToModel(model, [row = std::move(row)](Model& m) { m.appendResult(row); });
            }
            postToModel(model, [](Model& m) { m.finish(std::nullopt); });
        } catch (const CancellationError&) {
            // This handler must precede the general one, or a stop would be shown as an error.
            postToModel(model, [](Model& m) { m.stopped(); });
        } catch (...) {
            // The text is made inside the handler, while the exception is still current, and only
            // the string travels to the main thread.
            std::string text = describe(std::current_exception());
            postToModel(model, [text](Model& m) { m.finish(text); });
        }
    }
};

void Model::run() {
    if (busy_ || !project_)
        return;
    SyncRunJob::Input input;
    input.project = project_;
    input.folders = folders_;
    input.cacheDirectory = cacheDirectory_;
    input.settings = SyncSettings{};
    input.automatic = folderMode_ || project_->layout().kind() == XMLSyncLayout::Kind::automatic;
    input.services = services_;

    // The old rows go before the job starts, so that the rows it appends land in an empty list.
    // Setting busy here makes a second call return at the top until finish or stopped clears it.
    setResults({});
    setLastReport(std::nullopt);
    setBusy(true);
    setProgress(0);
    setError(std::nullopt);

    // The guarded pointer becomes null if the model is destroyed during the run, where a captured
    // this would dangle.
    QPointer<Model> self(this);
    startJob([self, input = std::move(input)] { SyncRunJob::work(self, input); });
}

// No text means success and leaves the error cleared. After a failure the missing rows are added
// all the same, before the counting, so five camera clips with two ready read as 5 clips and 2
// ready.
void Model::finish(std::optional<std::string> errorText) {
    setBusy(false);
    setError(std::move(errorText));
    addUnanalysedRows(unanalysedNote);
    organizeResults();
    setStatus(integerText(static_cast<std::int64_t>(results_.size())) + " clips · " +
              integerText(static_cast<std::int64_t>(readyCount(results_))) +
              " ready to align · the rest will be placed at the end.");
}

void Model::stopped() {
    setBusy(false);
    addUnanalysedRows(stoppedNote);
    organizeResults();
    setStatus(stoppedStatus);
}

// Rows are matched by clip id and not by source, so two clips cut from one file each get their
// own. With clips a, b and c and a row for a, it appends b and c in project order.
void Model::addUnanalysedRows(const std::string& reason) {
    if (!project_)
        return;
    std::set<std::string> present;
    for (const ClipResult& row : results_)
        present.insert(row.id);
    for (const XMLSyncClip& clip : project_->cameraClips())
        if (!present.contains(clip.id))
            appendResult(ClipResult::fresh(clip, project_->trackLabel(clip.id), reason));
}

} // namespace quenlar
