// One whole analysis run: the guard and reset, the file lists, the
// preparation of cameras and references, the direct comparisons, ambiguity
// resolution and anchoring, the recovery stage when it is called for, the
// final ambiguity pass and the report.

#include <algorithm>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/engine/SyncRunRules.hpp"
#include "brevlund/engine/SyncRunState.hpp"

namespace brevlund {

namespace fs = std::filesystem;

SyncRunReport SyncEngine::run(const std::vector<fs::path>& cameras, const std::vector<fs::path>& references,
                              const std::vector<fs::path>& additional,
                              const std::map<std::string, double>& metadataHints,
                              const SyncProgress& progressCallback) {
    // Step 1: the guard. A refused call leaves everything to the run that works.
    {
        std::lock_guard lock(mutex_);
        if (running_)
            throw XMLExportError("An analysis is already running.");
        running_ = true;
    }
    // Cleared on every way out from here on: return, cancellation, any error.
    struct RunningFlag {
        SyncEngine& engine;
        ~RunningFlag() {
            std::lock_guard lock(engine.mutex_);
            engine.running_ = false;
        }
    } runningFlag{*this};
    checkCancellation();

    const SyncProgress progress = progressCallback ? progressCallback : [](const std::string&, double) {};

    // Step 2: reset.
    RunState run(metadataHints, progress);
    {
        std::lock_guard lock(mutex_);
        resetRunState();
    }

    // Step 3: file lists. A file may be both a camera and a reference.
    run.cameras = SyncRunRules::fileList(cameras);
    run.references = SyncRunRules::fileList(references);
    run.primary = SyncRunRules::unionList({run.cameras, run.references});
    run.full = SyncRunRules::unionList({run.cameras, run.references, SyncRunRules::fileList(additional)});

    // Step 4: stage one.
    auto stageStart = RunState::Clock::now();
    indexFiles(run.primary, "Index audio", 0, 0.35, progress);
    run.stageSeconds["audioPreparation"] = RunState::secondsSince(stageStart);

    // Step 5: direct jobs, camera-major, only between files that have features.
    std::vector<Job> jobs;
    {
        std::lock_guard lock(mutex_);
        for (const fs::path& camera : run.cameras) {
            if (!features_.contains(camera))
                continue;
            for (const fs::path& reference : run.references) {
                if (!features_.contains(reference))
                    continue;
                Job job{camera, reference, {}};
                if (auto hint = metadataHints.find(pairKey(camera, reference)); hint != metadataHints.end())
                    job.hints.push_back(hint->second);
                jobs.push_back(std::move(job));
            }
        }
    }
    const std::size_t n = jobs.size();
    const std::string total = integerText(static_cast<std::int64_t>(n));
    progress("Audio methods · 0/" + total + " comparisons", 0.35);

    // Step 6: direct comparisons.
    stageStart = RunState::Clock::now();
    const std::vector<Outcome> outcomes = comparisons(jobs, false, "direct", [&](std::size_t k) {
        progress("Audio methods · " + integerText(static_cast<std::int64_t>(k)) + "/" + total +
                     " comparisons",
                 SyncRunRules::directFraction(k, n));
    });
    run.stageSeconds["directComparisons"] = RunState::secondsSince(stageStart);

    // Step 7: collecting, in job order.
    for (const Outcome& outcome : outcomes) {
        const Job& job = jobs[static_cast<std::size_t>(outcome.index)];
        if (outcome.decision) {
            run.matches[FileURL::absoluteString(job.camera)].push_back(
                SourceSyncMatch{job.reference, *outcome.decision});
        } else {
            std::lock_guard lock(mutex_);
            failures_[pairKey(job.camera, job.reference)] = outcome.failure.value_or(std::string());
        }
    }

    // Step 8: resolution, then anchoring from the best match down, camera by
    // camera; the graph refuses what contradicts the edges already in it.
    for (const fs::path& camera : run.cameras) {
        const std::string key = FileURL::absoluteString(camera);
        auto found = run.matches.find(key);
        std::vector<SourceSyncMatch> list = SourceSyncMatch::resolvingAmbiguity(
            found == run.matches.end() ? std::vector<SourceSyncMatch>{} : found->second,
            settings_.ambiguityGap);
        for (SourceSyncMatch& match : list) {
            SyncDecision& decision = match.decision;
            if (decision.status != SyncStatus::synchronized ||
                !(decision.confidence >= SyncRunRules::anchorConfidence))
                continue;
            if (!run.graph.add(key, FileURL::absoluteString(match.reference), decision.model,
                               decision.confidence)) {
                decision.status = SyncStatus::ambiguous;
                decision.reasons.emplace_back(SyncRunRules::directAnchorRefusal);
            }
        }
        run.matches[key] = std::move(list);
    }

    // Step 9: recovery, when deep recovery is on and some camera still has no
    // synchronized match.
    if (settings_.deepRecovery) {
        const bool someoneLeft =
            std::any_of(run.cameras.begin(), run.cameras.end(),
                        [&](const fs::path& camera) { return !run.synchronized(camera); });
        if (someoneLeft)
            recover(run);
    }

    // Step 10: the final pass, then the report.
    for (auto& [key, list] : run.matches)
        list = SourceSyncMatch::resolvingAmbiguity(std::move(list), settings_.ambiguityGap);
    checkCancellation();
    progress("Audio analysis complete", 1);

    std::lock_guard lock(mutex_);
    return buildReport(run);
}

SyncRunReport SyncEngine::buildReport(const RunState& run) const {
    SyncRunReport report;
    report.engine = std::string(syncEngineVersion);
    report.matches = run.matches;
    report.diagnostics = diagnostics_;
    report.failures = failures_;
    report.graphConflicts = run.graph.inconsistencies();
    report.cacheHits = cacheHits_;
    report.indexedFiles = static_cast<std::int64_t>(prepared_.size());
    report.settings = settings_;
    for (const auto& [url, audio] : prepared_)
        report.media[FileURL::absoluteString(url)] = SyncMediaDiagnostic::of(*audio);
    report.pairCacheHits = pairCacheHits_;
    report.stageSeconds = run.stageSeconds;
    report.maxPairConcurrency = maxPairConcurrency_;
    if (std::vector<std::string> notes = cacheNotes_->lines(); !notes.empty())
        report.cacheNotes = std::move(notes);
    report.seconds = RunState::secondsSince(run.start);
    return report;
}

} // namespace brevlund
