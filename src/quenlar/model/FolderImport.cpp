/*
 * Turns the chosen folders into a timeline project on a worker thread and hands it to the model.
 * Model::importFolders marks the model busy and starts a job, which scans the folders, inspects
 * the files, scores the reference candidates and builds the timeline. The job ends by posting
 * setFolderProject or finishFolderImport to the main thread, and both of them clear the busy
 * state. Warnings gather in one list across inspection and analysis: a broken file costs a line
 * there, while a cancellation passes through the per-file handlers and ends the import.
 */
#include "quenlar/model/FolderImport.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "brevlund/audio/AudioAnalysisStore.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/features/AudioFeatures.hpp"
#include "quenlar/model/Model.hpp"

namespace quenlar {

using namespace brevlund;
namespace fs = std::filesystem;

double populationVariance(const std::vector<double>& values) {
    if (values.empty())
        return 0;
    const double count = static_cast<double>(values.size());
    double sum = 0;
    for (double value : values)
        sum += value;
    const double mean = sum / count;
    double squares = 0;
    for (double value : values)
        squares += (value - mean) * (value - mean);
    // Divides by the count, not the count minus one: {1, 3} has mean 2 and squares 2, which gives
    // 1.
    return squares / count;
}

std::vector<XMLMedia> referenceCandidates(const std::vector<XMLMedia>& audio) {
    std::vector<XMLMedia> recorders;
    for (const XMLMedia& media : audio)
        if (!media.videoRate)
            recorders.push_back(media);
    return recorders.empty() ? audio : recorders;
}

std::string deviceGroup(const XMLMedia& media) {
    return media.videoRate ? "camera:" + media.url.parent_path().string() : "audio:" + media.url.string();
}

std::vector<FolderMediaInput> folderMediaInputs(const std::vector<XMLMedia>& inspected) {
    std::vector<FolderMediaInput> inputs;
    inputs.reserve(inspected.size());
    for (const XMLMedia& media : inspected) {
        FolderMediaInput input;
        input.url = media.url;
        input.duration = media.duration;
        input.videoRate = media.videoRate;
        input.channels = media.audioChannels;
        input.sampleRate = media.sampleRate;
        input.width = media.width;
        input.height = media.height;
        input.deviceGroup = deviceGroup(media);
        inputs.push_back(std::move(input));
    }
    return inputs;
}

std::string fileWarning(const fs::path& url, std::exception_ptr error) {
    return lastPathComponent(url) + ": " + describe(error);
}

std::string joinFirst(const std::vector<std::string>& lines, std::size_t limit,
                      const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < limit; ++i) {
        if (i > 0)
            text += separator;
        text += lines[i];
    }
    return text;
}

XMLMedia chooseReference(const std::vector<XMLMedia>& inspected, const FeatureAnalysis& analyse,
                         const FingerprintQuery& query, const ProgressCallback& progress,
                         std::vector<std::string>& warnings) {
    std::vector<XMLMedia> audio;
    for (const XMLMedia& media : inspected)
        if (media.audioChannels > 0)
            audio.push_back(media);
    // Chosen before the analysis: as soon as one file without video has audio, camera files are
    // not candidates, even if no recorder can be scored later. They are still analysed and indexed
    // below, so they count as agreeing files.
    const std::vector<XMLMedia> candidates = referenceCandidates(audio);
    const std::size_t n = audio.size();

    // One file after another: preparation decodes whole files, and the store
    // is this import's alone.
    FingerprintIndex index;
    // A file that failed its analysis has no entry here, which is how the scoring loop knows to
    // skip it.
    std::map<fs::path, AudioFeatureSet> features;
    for (std::size_t i = 0; i < n; ++i) {
        const XMLMedia& media = audio[i];
        if (progress)
            progress(selectingReferenceStatus + lastPathComponent(media.url),
                     static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(n, 1)));
        AudioFeatureSet set;
        try {
            set = analyse(media.url);
        } catch (const CancellationError&) {
            // Must come before the catch-all, which would turn a stop into a file warning and go
            // on with the next file.
            throw;
        } catch (...) {
            warnings.push_back(fileWarning(media.url, std::current_exception()));
            continue; // stays in the timeline, but cannot be the reference
        }
        // The index reads the set before the next line moves it away, so these two steps cannot be
        // swapped.
        index.add(FileURL::absoluteString(media.url), set);
        features.insert_or_assign(media.url, std::move(set));
    }

    // Three matches per file with a floor of 24: 5 files ask for 24, 10 files for 30.
    const std::int64_t limit = std::max<std::int64_t>(24, 3 * static_cast<std::int64_t>(n));
    std::optional<std::pair<XMLMedia, double>> best;
    for (const XMLMedia& candidate : candidates) {
        auto found = features.find(candidate.url);
        if (found == features.end() || found->second.envelope.empty())
            continue;
        const double variance = populationVariance(found->second.envelope);
        // Written as a negation so that a NaN variance, for which every comparison is false, is
        // rejected too.
        if (!(variance > flatEnvelopeVariance))
            continue; // silence or a constant signal
        checkCancellation();
        const std::string ownID = FileURL::absoluteString(candidate.url);
        // A set, so that a file matching several times counts once. The candidate is in the index
        // itself, hence the test against its own id.
        std::set<std::string> agreeing;
        for (const FingerprintCandidate& match :
             query(index, found->second, limit, [] { checkCancellation(); }))
            if (match.id != ownID && match.score > agreementScore)
                agreeing.insert(match.id);
        // Agreement dominates: the logarithm adds less than 0.7 for a doubled duration, and the
        // envelope's spread adds at most 2. With 3 agreeing files, 3600 seconds and a variance of
        // 0.25 the score is 30 + 8.19 + 0.5 = 38.69.
        const double score = 10.0 * static_cast<double>(agreeing.size()) +
                             std::log(1.0 + candidate.duration) + std::min(std::sqrt(variance), 2.0);
        // Only a strictly higher score replaces the best, so the earliest candidate wins ties.
        if (!best || score > best->second)
            best.emplace(candidate, score);
    }
    // Reached without a best when no file has audio, or when every candidate failed its analysis
    // or has an empty or flat envelope.
    if (!best)
        throw XMLExportError(noReferenceText);
    return best->first;
}

FolderImportResult buildFolderProject(const std::vector<fs::path>& folders, const fs::path& cacheDirectory,
                                      const ModelServices& services, const ProgressCallback& progress) {
    // The scan's issues are left out: a file it could not probe is simply not here.
    const MediaIndexSnapshot snapshot = services.scan(folders, {}, cacheDirectory);

    FolderImportResult result;
    std::vector<XMLMedia> inspected;
    for (const IndexedMedia& entry : snapshot.entries) {
        checkCancellation();
        const fs::path url = entry.url();
        try {
            inspected.push_back(services.inspect(url));
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            result.warnings.push_back(fileWarning(url, std::current_exception()));
        }
    }
    // Files without audio count here as well. The warnings so far come from inspection alone, so
    // the message names files that could not be read.
    if (inspected.size() < 2)
        throw XMLExportError(tooFewMediaText + joinFirst(result.warnings, failureWarningLimit, "; "));

    const XMLMedia reference = chooseReference(inspected, services.openAnalysis(cacheDirectory),
                                               services.queryFingerprints, progress, result.warnings);

    // Folders /a and /b give /a/Quenlar-folders.xml. The empty case is handled apart because
    // front() is undefined on an empty list.
    const fs::path sourceURL = (folders.empty() ? fs::path() : folders.front()) / folderTimelineFileName;
    result.project = std::make_shared<const XMLSyncProject>(FolderTimelineBuilder::build(
        folderMediaInputs(inspected), reference.url, folderTimelineName, sourceURL));
    // A stop that arrives during the build still ends as a cancellation instead of delivering the
    // project.
    checkCancellation();
    return result;
}

FeatureAnalysis openFolderAnalysis(const fs::path& cacheDirectory) {
    auto store = std::make_shared<AudioAnalysisStore>(cacheDirectory);
    // The function shares ownership of the store, so the store lives as long as any copy of the
    // function and all files of one import go through it.
    return [store](const fs::path& url) { return AudioFeatures::extract(store->prepare(url)); };
}

std::vector<FingerprintCandidate> queryFingerprints(const FingerprintIndex& index,
                                                    const AudioFeatureSet& features, std::int64_t limit,
                                                    const std::function<void()>& cancellation) {
    return index.query(features, limit, cancellation);
}

// --- the command and its job ----------------------------------------------------

// The background part of a folder import. It holds the model weakly; every
// write is its own hop to the main thread.
class FolderImportJob {
  public:
    struct Input {
        std::vector<fs::path> folders;
        fs::path cacheDirectory;
        ModelServices services;
    };

    static void work(const QPointer<Model>& model, const Input& input) {
        try {
            // The text and fraction are captured by value because the hops run later, when the
            // caller's string may be gone.
            ProgressCallback progress = [model](const std::string& text, double fraction) {
                postToModel(model, [text](Model& m) { m.setStatus(text); });
                postToModel(model, [fraction](Model& m) { m.setProgress(fraction); });
            };
            FolderImportResult result =
                buildFolderProject(input.folders, input.cacheDirectory, input.services, progress);
            // The model keeps its previous project and rows until this single hop replaces them
            // together.
            postToModel(model, [result = std::move(result)](Model& m) {
                m.setFolderProject(result.project, result.warnings);
            });
        } catch (const CancellationError&) {
            postToModel(model, [](Model& m) { m.finishFolderImport(importCanceledText); });
        } catch (...) {
            // The error is turned into text here, inside the handler, since current_exception is
            // empty once the handler has ended.
            std::string text = describe(std::current_exception());
            postToModel(model, [text](Model& m) { m.finishFolderImport(text); });
        }
    }
};

void Model::importFolders() {
    if (busy_ || !panels_)
        return;
    OpenPanelRequest request;
    request.chooseFiles = false;
    request.chooseDirectories = true;
    request.multipleSelection = true;
    request.message = folderImportPanelMessage;
    // The panel runs before any state changes, so cancelling it leaves the folders, status and
    // error as they were.
    std::optional<std::vector<fs::path>> chosen = panels_->runOpen(request);
    // A confirmation without any folder has nothing to import.
    if (!chosen || chosen->empty())
        return;

    setFolders(*chosen);
    // The job gets its own copies of the folders, cache directory and services, so the worker
    // never reads the model's fields from its thread.
    FolderImportJob::Input input{*chosen, cacheDirectory_, services_};
    setBusy(true);
    setProgress(0);
    setStatus(findingMediaStatus);
    setError(std::nullopt);

    QPointer<Model> self(this);
    startJob([self, input = std::move(input)] { FolderImportJob::work(self, input); });
}

void Model::setFolderProject(std::shared_ptr<const XMLSyncProject> project,
                             const std::vector<std::string>& warnings) {
    // The project goes in first because the status text below reads project_. Rows and report are
    // cleared since they belong to the previous project.
    setProject(std::move(project));
    setFolderMode(true);
    setResults({});
    setLastReport(std::nullopt);
    setBusy(false);
    setProgress(1);
    const std::vector<XMLSyncClip>& references = project_->recorderClips();
    // A project without recorder clips shows an empty name, as front() needs at least one element.
    setStatus("Automatic reference: " + (references.empty() ? std::string() : references.front().name) +
              " · " + integerText(static_cast<std::int64_t>(project_->cameraClips().size())) +
              " sources. Click QNL.");
    // Warnings do not undo the import: the project stays in place and the alert lists the first
    // ten, so 12 warnings show 10 lines.
    if (!warnings.empty())
        setError(someFilesFailedText + std::string("\n") + joinFirst(warnings, alertWarningLimit, "\n"));
}

// Leaves the project, rows, folder mode and progress untouched, so an earlier project survives a
// failed or cancelled import. The folder list was already replaced when the import started.
void Model::finishFolderImport(const std::string& message) {
    setBusy(false);
    setError(message);
    setStatus(message);
}

} // namespace quenlar
