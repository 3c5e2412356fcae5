// The recovery stage of a run: cameras left without a synchronized match are
// compared with partner files found by fingerprint (and with synchronized
// cameras), partners that are not cameras are anchored against the reference
// files, and each camera is compared with the reference files again at the
// offsets the synchronization graph predicts, which may place it through the
// graph.

#include <algorithm>
#include <set>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/engine/SyncRunRules.hpp"
#include "brevlund/engine/SyncRunState.hpp"

namespace brevlund {

namespace fs = std::filesystem;

namespace {

std::string countText(std::size_t value) {
    return integerText(static_cast<std::int64_t>(value));
}

std::string nameOf(const fs::path& url) {
    return url.filename().string();
}

bool contains(const std::vector<fs::path>& list, const fs::path& url) {
    return std::any_of(list.begin(), list.end(),
                       [&](const fs::path& p) { return p.native() == url.native(); });
}

} // namespace

void SyncEngine::recover(RunState& run) {
    using namespace SyncRunRules;
    const SyncProgress& progress = run.progress;

    // Step 1: release the per-reference indexes of the direct stage.
    const auto recoveryStart = RunState::Clock::now();
    {
        std::lock_guard lock(mutex_);
        referenceIndexes_.clear();
    }

    // Step 2: the additional files, prepared only now.
    std::vector<fs::path> auxiliary;
    for (const fs::path& file : run.full)
        if (!contains(run.primary, file))
            auxiliary.push_back(file);
    const auto auxiliaryStart = RunState::Clock::now();
    indexFiles(auxiliary, "Index recuperare", 0.75, 0.05, progress);
    run.stageSeconds["auxiliaryPreparation"] = RunState::secondsSince(auxiliaryStart);

    auto featuresOf = [this](const fs::path& url) -> std::shared_ptr<const AudioFeatureSet> {
        std::lock_guard lock(mutex_);
        auto it = features_.find(url);
        return it == features_.end() ? nullptr : it->second;
    };
    auto recordFailure = [this](const fs::path& camera, const fs::path& reference, const Outcome& outcome) {
        std::lock_guard lock(mutex_);
        failures_[pairKey(camera, reference)] = outcome.failure.value_or(std::string());
    };

    // The reference files that can be compared, in reference-list order.
    std::vector<fs::path> comparableReferences;
    for (const fs::path& reference : run.references)
        if (featuresOf(reference))
            comparableReferences.push_back(reference);

    // Step 4: the targets.
    std::vector<fs::path> targets;
    for (const fs::path& camera : run.cameras)
        if (!run.synchronized(camera))
            targets.push_back(camera);

    // Steps 3 and 7 for every target at once: the recovery index of every
    // prepared file of the full list, and each target's fingerprint
    // candidates, which do not depend on anything the targets change.
    const auto partnerSearch = partnerCandidates(run, targets);

    // Partners that are not cameras and were compared successfully with every
    // comparable reference file; kept across targets.
    std::set<std::string> anchored;

    // Step 11: anchors a partner that is not a camera against the reference files.
    auto anchorPartner = [&](const fs::path& partner, double s, double w) {
        const std::string partnerKey = FileURL::absoluteString(partner);
        std::vector<Job> jobs;
        for (const fs::path& reference : comparableReferences)
            jobs.push_back(Job{partner, reference, {}});
        const std::string total = countText(jobs.size());
        const std::vector<Outcome> outcomes = comparisons(jobs, true, "auxiliary-anchor", [&](std::size_t k) {
            progress("Recovery · " + nameOf(partner) + " · auxiliary references " + countText(k) + "/" +
                         total,
                     auxiliaryFraction(s, w));
        });
        std::vector<SourceSyncMatch> list;
        bool complete = true;
        for (const Outcome& outcome : outcomes) {
            const Job& job = jobs[static_cast<std::size_t>(outcome.index)];
            if (outcome.decision) {
                list.push_back(SourceSyncMatch{job.reference, *outcome.decision});
            } else {
                recordFailure(partner, job.reference, outcome);
                complete = false;
            }
        }
        // A partner with a failed comparison is tried again by a later target.
        if (!complete)
            return;
        anchored.insert(partnerKey);
        list = SourceSyncMatch::resolvingAmbiguity(std::move(list), settings_.ambiguityGap);
        for (const SourceSyncMatch& match : list) {
            if (match.decision.status == SyncStatus::synchronized)
                run.graph.add(partnerKey, FileURL::absoluteString(match.reference), match.decision.model,
                              match.decision.confidence);
        }
    };

    const std::size_t n = targets.size();
    for (std::size_t i = 0; i < n; ++i) {
        const fs::path& target = targets[i];
        const std::string targetKey = FileURL::absoluteString(target);
        const double s = targetStart(i, n);
        const double w = targetWidth(n);

        // Step 6.
        checkCancellation();
        progress("Recovery · " + countText(i + 1) + "/" + countText(n) + " · " + nameOf(target), s);
        // A target gains features only through its own comparisons, so one
        // that has them now had them for the partner search.
        if (!partnerSearch[i])
            continue;

        // Step 7: partners found by fingerprint; reference files never are.
        std::vector<fs::path> partners;
        for (const FingerprintCandidate& candidate : *partnerSearch[i]) {
            const std::optional<fs::path> url = FileURL::pathFromString(candidate.id);
            if (!url || url->native() == target.native() || contains(run.references, *url) ||
                !featuresOf(*url) || contains(partners, *url))
                continue;
            partners.push_back(*url);
        }
        // Step 8: synchronized cameras while there is room.
        for (const fs::path& camera : run.cameras) {
            if (partners.size() >= partnerLimit)
                break;
            if (camera.native() == target.native() || contains(partners, camera))
                continue;
            if (run.synchronized(camera))
                partners.push_back(camera);
        }
        // Step 9.
        if (partners.size() > partnerLimit)
            partners.resize(partnerLimit);

        // Step 10: bridge comparisons.
        std::vector<Job> bridgeJobs;
        for (const fs::path& partner : partners)
            bridgeJobs.push_back(Job{target, partner, {}});
        const std::string bridgeTotal = countText(bridgeJobs.size());
        const std::vector<Outcome> bridges = comparisons(bridgeJobs, true, "bridge", [&](std::size_t k) {
            progress("Recovery · " + nameOf(target) + " · links " + countText(k) + "/" + bridgeTotal,
                     bridgeFraction(s, w, k, bridgeJobs.size()));
        });
        for (const Outcome& outcome : bridges) {
            const fs::path& partner = bridgeJobs[static_cast<std::size_t>(outcome.index)].reference;
            if (!outcome.decision) {
                recordFailure(target, partner, outcome);
                continue;
            }
            const SyncDecision& decision = *outcome.decision;
            if (decision.status != SyncStatus::synchronized)
                continue;
            // The graph applies its own limits and keeps its own contradictions.
            run.graph.add(targetKey, FileURL::absoluteString(partner), decision.model, decision.confidence);
            if (!contains(run.cameras, partner) && !anchored.contains(FileURL::absoluteString(partner)))
                anchorPartner(partner, s, w);
        }

        // Step 12: predictions through the graph become the first hints.
        std::vector<std::optional<GraphPrediction>> predictions;
        std::vector<Job> recoveryJobs;
        for (const fs::path& reference : comparableReferences) {
            std::optional<GraphPrediction> prediction =
                run.graph.predict(targetKey, FileURL::absoluteString(reference), predictionHops);
            Job job{target, reference, {}};
            if (prediction)
                job.hints.push_back(prediction->model.offset);
            if (auto hint = run.metadataHints.find(pairKey(target, reference));
                hint != run.metadataHints.end())
                job.hints.push_back(hint->second);
            predictions.push_back(std::move(prediction));
            recoveryJobs.push_back(std::move(job));
        }
        const std::string recoveryTotal = countText(recoveryJobs.size());
        const std::vector<Outcome> checks = comparisons(recoveryJobs, true, "recovery", [&](std::size_t k) {
            progress("Recovery · " + nameOf(target) + " · checking " + countText(k) + "/" + recoveryTotal,
                     recoveryFraction(s, w, k, recoveryJobs.size()));
        });

        // Step 13: verdict and merge.
        std::vector<SourceSyncMatch> list;
        if (auto it = run.matches.find(targetKey); it != run.matches.end())
            list = it->second;
        for (const Outcome& outcome : checks) {
            const auto index = static_cast<std::size_t>(outcome.index);
            const fs::path& reference = recoveryJobs[index].reference;
            if (!outcome.decision) {
                recordFailure(target, reference, outcome);
                continue;
            }
            SyncDecision decision = *outcome.decision;
            judgeRecoveryDecision(decision, predictions[index], settings_.automaticThreshold);
            mergeRecoveryDecision(list, reference, std::move(decision));
        }

        // Step 14: anchoring of the target.
        list = SourceSyncMatch::resolvingAmbiguity(std::move(list), settings_.ambiguityGap);
        for (SourceSyncMatch& match : list) {
            SyncDecision& decision = match.decision;
            if (decision.status != SyncStatus::synchronized || !(decision.confidence >= anchorConfidence))
                continue;
            if (!run.graph.add(targetKey, FileURL::absoluteString(match.reference), decision.model,
                               decision.confidence)) {
                // Only a synchronized decision counts as recovered.
                decision.status = SyncStatus::ambiguous;
                decision.recovered = false;
                decision.reasons.emplace_back(graphDisagreement);
            }
        }
        run.matches[targetKey] = std::move(list);
    }

    // Step 15.
    run.stageSeconds["recoveryIncludingAuxiliaryPreparation"] = RunState::secondsSince(recoveryStart);
}

} // namespace brevlund
