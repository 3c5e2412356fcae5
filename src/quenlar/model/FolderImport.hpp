#pragma once
// The folder import: folders of camera and recorder media become a timeline
// project whose reference recording is chosen automatically, by how many other
// files its fingerprints agree with, its duration and the liveliness of its
// loudness envelope. Runs on a job's worker thread under its cancellation
// token; everything here is free of the model.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brevlund/timeline/FolderTimeline.hpp"
#include "brevlund/timeline/XMLMedia.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"
#include "quenlar/model/ModelServices.hpp"

namespace quenlar {

inline constexpr const char* folderImportPanelMessage =
    "Choose camera and recorder folders. The reference is selected automatically based on audio and "
    "duration.";
inline constexpr const char* findingMediaStatus = "Finding media in folders…";
inline constexpr const char* selectingReferenceStatus = "Selecting reference · ";
inline constexpr const char* importCanceledText = "Import canceled.";
inline constexpr const char* folderTimelineName = "Quenlar · Folders";
inline constexpr const char* folderTimelineFileName = "Quenlar-folders.xml";
inline constexpr const char* tooFewMediaText = "At least two readable media files are required. ";
inline constexpr const char* noReferenceText = "No reference with enough audio information was found.";
inline constexpr const char* someFilesFailedText = "Some files could not be imported:";

// Warnings shown with each outcome.
inline constexpr std::size_t failureWarningLimit = 3;
inline constexpr std::size_t alertWarningLimit = 10;

// An envelope at or below this population variance is silence or a constant.
inline constexpr double flatEnvelopeVariance = 1e-9;
// A fingerprint candidate above this score counts its file as agreeing.
inline constexpr double agreementScore = 0.1;

// The population variance of the values (two passes); 0 for none.
double populationVariance(const std::vector<double>& values);

// The reference candidates among the files with audio: the ones without
// video when there are any (stand-alone recorders), else all of them.
std::vector<brevlund::XMLMedia> referenceCandidates(const std::vector<brevlund::XMLMedia>& audio);

// "audio:" + the file's path for a file without video, "camera:" + the path
// of its folder for one with video: a camera folder's video files are one
// device, every other file a device of its own.
std::string deviceGroup(const brevlund::XMLMedia& media);

// The builder's inputs for the inspected files, in their order.
std::vector<brevlund::FolderMediaInput> folderMediaInputs(const std::vector<brevlund::XMLMedia>& inspected);

// "<file name>: <error text>" for the error being handled.
std::string fileWarning(const std::filesystem::path& url, std::exception_ptr error);

// The first `limit` lines joined with `separator`.
std::string joinFirst(const std::vector<std::string>& lines, std::size_t limit, const std::string& separator);

// Analyses every inspected file with audio in turn (announcing "Selecting
// reference · <name>" and i / max(n, 1) before file i), indexes the
// fingerprints of those analysed, scores the candidates and returns the best;
// the earliest wins ties. A file that cannot be analysed adds a warning and
// cannot be chosen. Throws CancellationError and XMLExportError
// noReferenceText when no candidate could be scored.
brevlund::XMLMedia chooseReference(const std::vector<brevlund::XMLMedia>& inspected,
                                   const FeatureAnalysis& analyse, const FingerprintQuery& query,
                                   const ProgressCallback& progress, std::vector<std::string>& warnings);

struct FolderImportResult {
    std::shared_ptr<const brevlund::XMLSyncProject> project;
    std::vector<std::string> warnings; // one line per file left out of a stage
};

// The whole import of the chosen folders: scan, inspection, reference choice
// and the folder timeline read back as a project. Throws CancellationError,
// XMLExportError tooFewMediaText (with up to three warnings) or
// noReferenceText, and the errors of the scan and the timeline import.
FolderImportResult buildFolderProject(const std::vector<std::filesystem::path>& folders,
                                      const std::filesystem::path& cacheDirectory,
                                      const ModelServices& services, const ProgressCallback& progress);

// The standard analysis of one import: one AudioAnalysisStore in the cache
// directory, whose prepared audio goes through AudioFeatures::extract. The
// feature cache is not written.
FeatureAnalysis openFolderAnalysis(const std::filesystem::path& cacheDirectory);

// FingerprintIndex::query.
std::vector<brevlund::FingerprintCandidate> queryFingerprints(const brevlund::FingerprintIndex& index,
                                                              const brevlund::AudioFeatureSet& features,
                                                              std::int64_t limit,
                                                              const std::function<void()>& cancellation);

} // namespace quenlar
