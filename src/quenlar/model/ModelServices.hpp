#pragma once
// The subsystems that the model's jobs call, behind replaceable functions: the
// standard set reaches the real media scan and analysis engine, tests give
// fakes. Each function runs on a job's worker thread under the job's current
// cancellation token and may throw.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "brevlund/decision/SyncDecision.hpp"
#include "brevlund/engine/SyncRunReport.hpp"
#include "brevlund/features/FeatureRecords.hpp"
#include "brevlund/matching/FingerprintIndex.hpp"
#include "brevlund/media/IndexedMedia.hpp"
#include "brevlund/timeline/XMLMedia.hpp"
#include "quenlar/model/RelinkSearch.hpp"

namespace quenlar {

// Receives a status text and a fraction from 0 to 1, from any thread.
using ProgressCallback = std::function<void(const std::string& text, double fraction)>;

// What one analysis run is given.
struct EngineRequest {
    std::vector<std::filesystem::path> cameras;    // camera clips' sources, project order, duplicates kept
    std::vector<std::filesystem::path> references; // recorder clips' sources, project order
    std::vector<std::filesystem::path> additional; // every scanned file with audio, path order
    std::map<std::string, double> metadataHints;   // pair key -> offset implied by the timecodes
};

// MediaIndex::scan(directories, explicitFiles, cacheDirectory).
using MediaScanner = std::function<brevlund::MediaIndexSnapshot(
    const std::vector<std::filesystem::path>& directories,
    const std::vector<std::filesystem::path>& explicitFiles, const std::filesystem::path& cacheDirectory)>;

// Creates one engine with the cache directory and settings, runs it once and
// returns its report.
using EngineRunner = std::function<brevlund::SyncRunReport(
    const std::filesystem::path& cacheDirectory, const brevlund::SyncSettings& settings,
    const EngineRequest& request, const ProgressCallback& progress)>;

// XMLMedia::inspect(url).
using MediaInspector = std::function<brevlund::XMLMedia(const std::filesystem::path& url)>;

// The features of one file: its audio prepared through the analysis store of
// one folder import, then AudioFeatures::extract. Called for one file at a time.
using FeatureAnalysis = std::function<brevlund::AudioFeatureSet(const std::filesystem::path& url)>;

// Creates the analysis store of one folder import in the cache directory and
// returns the analysis over it.
using FeatureAnalysisOpener = std::function<FeatureAnalysis(const std::filesystem::path& cacheDirectory)>;

// FingerprintIndex::query(features, limit, cancellation).
using FingerprintQuery = std::function<std::vector<brevlund::FingerprintCandidate>(
    const brevlund::FingerprintIndex& index, const brevlund::AudioFeatureSet& features, std::int64_t limit,
    const std::function<void()>& cancellation)>;

// RelinkSearch::search(folder, missing).
using RelinkSearcher = std::function<RelinkTable(const std::filesystem::path& folder,
                                                 const std::vector<std::filesystem::path>& missing)>;

struct ModelServices {
    MediaScanner scan;
    EngineRunner runEngine;
    // The folder import.
    MediaInspector inspect;
    FeatureAnalysisOpener openAnalysis;
    FingerprintQuery queryFingerprints;
    // The relink.
    RelinkSearcher searchRelink;

    // The real media scan and analysis engine.
    static ModelServices standard();
    // Fills every empty member with its standard function.
    ModelServices completed() const;
};

// The analysis cache: the XDG data directory + "Quenlar/Analysis-v06".
std::filesystem::path defaultCacheDirectory();

} // namespace quenlar
