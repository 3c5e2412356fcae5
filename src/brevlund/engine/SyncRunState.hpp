#pragma once
// The state local to one analysis run, shared by the run and its recovery
// stage; private to the engine's source files.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "brevlund/core/FileURL.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/engine/SyncGraph.hpp"
#include "brevlund/engine/SyncRunReport.hpp"
#include "brevlund/matching/FingerprintIndex.hpp"

namespace brevlund {

struct SyncEngine::RunState {
    using Clock = std::chrono::steady_clock;

    RunState(const std::map<std::string, double>& metadataHints, const SyncProgress& progress)
        : metadataHints(metadataHints), progress(progress) {}

    // The run's inputs.
    const std::map<std::string, double>& metadataHints; // by pair key
    const SyncProgress& progress;

    // Standardised, without duplicates, sorted by path text.
    std::vector<std::filesystem::path> cameras;
    std::vector<std::filesystem::path> references;
    std::vector<std::filesystem::path> primary; // cameras and references
    std::vector<std::filesystem::path> full;    // cameras, references and additional files

    std::map<std::string, std::vector<SourceSyncMatch>> matches; // by camera URL text
    SyncGraph graph;
    FingerprintIndex recoveryIndex; // every prepared file, by URL text; filled by recovery when a partner
                                    // search is not cached
    std::map<std::string, double> stageSeconds;
    Clock::time_point start = Clock::now();

    // Whether the camera has a synchronized match so far.
    bool synchronized(const std::filesystem::path& camera) const {
        auto it = matches.find(FileURL::absoluteString(camera));
        if (it == matches.end())
            return false;
        return std::any_of(it->second.begin(), it->second.end(), [](const SourceSyncMatch& match) {
            return match.decision.status == SyncStatus::synchronized;
        });
    }

    static double secondsSince(Clock::time_point instant) {
        return std::chrono::duration<double>(Clock::now() - instant).count();
    }
};

} // namespace brevlund
