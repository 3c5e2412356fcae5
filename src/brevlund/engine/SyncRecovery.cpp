// The recovery stage of a run: cameras left without a synchronized match are
// compared with partner files found by fingerprint (and with synchronized
// cameras), partners that are not cameras are anchored against the reference
// files, and each camera is compared with the reference files again at the
// offsets the synchronization graph predicts, which may place it through the
// graph. Targets are taken one after the other, but with several cores the
// comparisons a later target is certain to make are measured earlier, beside
// the partner search or the target before, so that the cores stay busy.

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "brevlund/core/BoundedGroup.hpp"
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

    // Comparisons measured before their target's turn, by stage and pair,
    // with the hints they were measured with. Only comparisons that the
    // target's turn is certain to ask for are measured ahead, so the stage
    // compares exactly the pairs, and records exactly the diagnostics, it
    // would compare one target after the other; only the time at which they
    // are measured moves. With one core there is nothing to overlap.
    const bool overlap = seams_.system.activeProcessorCount() > 1;
    struct Ahead {
        std::vector<double> hints;
        Outcome outcome;
    };
    using AheadKey = std::pair<std::string, std::string>;
    std::map<AheadKey, Ahead> bridgesAhead, checksAhead;
    auto aheadKey = [](const fs::path& camera, const fs::path& reference) {
        return std::make_pair(camera.native(), reference.native());
    };
    auto keep = [&](std::map<AheadKey, Ahead>& ahead, const Job& job, Outcome outcome) {
        ahead[aheadKey(job.camera, job.reference)] = Ahead{job.hints, std::move(outcome)};
    };

    // The comparisons of one target's turn in `stage`, one outcome per job in
    // job order: those measured ahead count as finished first, and `later`
    // (comparisons of a later target) is measured along with the rest and
    // kept in `ahead`. `finished` receives the number of the target's own
    // comparisons finished so far.
    auto compareTurn = [&](const std::vector<Job>& jobs, const std::string& stage,
                           std::map<AheadKey, Ahead>& ahead, std::vector<Job> later,
                           const std::function<void(std::size_t)>& finished) {
        std::vector<Outcome> outcomes(jobs.size());
        std::size_t done = 0;
        std::vector<Job> toMeasure;
        std::vector<std::size_t> positions; // in jobs, of the first entries of toMeasure
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            auto found = ahead.find(aheadKey(jobs[k].camera, jobs[k].reference));
            // The rules give a pair measured ahead the same hints again;
            // should they not, the pair asked for now is measured.
            if (found == ahead.end() || found->second.hints != jobs[k].hints) {
                positions.push_back(k);
                toMeasure.push_back(jobs[k]);
                continue;
            }
            // As after every finished comparison of a group.
            checkCancellation();
            outcomes[k] = std::move(found->second.outcome);
            outcomes[k].index = static_cast<std::int64_t>(k);
            ahead.erase(found);
            finished(++done);
        }
        for (Job& job : later)
            toMeasure.push_back(std::move(job));
        std::vector<Outcome> measured = compareEach(toMeasure, true, stage, [&](std::size_t index) {
            if (index < positions.size())
                finished(++done);
        });
        for (std::size_t k = 0; k < measured.size(); ++k) {
            if (k < positions.size()) {
                outcomes[positions[k]] = std::move(measured[k]);
                outcomes[positions[k]].index = static_cast<std::int64_t>(positions[k]);
            } else {
                keep(ahead, toMeasure[k], std::move(measured[k]));
            }
        }
        return outcomes;
    };

    // Every file that can ever be a partner of `target`: the files of the full
    // list with features other than the target and the reference files.
    auto possiblePartners = [&](const fs::path& target) {
        std::size_t count = 0;
        for (const fs::path& file : run.full)
            if (file.native() != target.native() && !contains(run.references, file) && featuresOf(file))
                ++count;
        return count;
    };

    // Steps 3 and 7 for every target at once: the recovery index of every
    // prepared file of the full list, and each target's fingerprint
    // candidates, which do not depend on anything the targets change.
    // Meanwhile the bridges that do not depend on them are measured: a target
    // that cannot have more possible partners than the limit has every camera
    // synchronized now among its partners.
    std::vector<Job> early;
    if (overlap) {
        for (const fs::path& target : targets) {
            if (!featuresOf(target) || possiblePartners(target) > partnerLimit)
                continue;
            for (const fs::path& camera : run.cameras)
                if (camera.native() != target.native() && run.synchronized(camera))
                    early.push_back(Job{target, camera, {}});
        }
    }
    std::vector<std::optional<std::vector<FingerprintCandidate>>> partnerSearch;
    if (early.empty()) {
        partnerSearch = partnerCandidates(run, targets);
    } else {
        const std::size_t busy = comparisonWidth(early);
        runSideBySide<bool>(2, 2, [&](std::size_t k) {
            if (k == 0)
                partnerSearch = partnerCandidates(run, targets, busy);
            else
                compareTurn({}, "bridge", bridgesAhead, early, [](std::size_t) {});
            return true;
        });
    }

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

    // Steps 7 to 9: the partners of target i (which has features) when the
    // cameras for which `synchronized` holds are the synchronized ones.
    struct Partners {
        std::vector<fs::path> files;
        std::size_t found = 0; // the first ones, found by fingerprint
    };
    auto partnersOf = [&](std::size_t i, const std::function<bool(const fs::path&)>& synchronized) {
        const fs::path& target = targets[i];
        Partners partners;
        std::vector<fs::path>& files = partners.files;
        // Step 7: partners found by fingerprint; reference files never are.
        for (const FingerprintCandidate& candidate : *partnerSearch[i]) {
            const std::optional<fs::path> url = FileURL::pathFromString(candidate.id);
            if (!url || url->native() == target.native() || contains(run.references, *url) ||
                !featuresOf(*url) || contains(files, *url))
                continue;
            files.push_back(*url);
        }
        partners.found = files.size();
        // Step 8: synchronized cameras while there is room.
        for (const fs::path& camera : run.cameras) {
            if (files.size() >= partnerLimit)
                break;
            if (camera.native() == target.native() || contains(files, camera))
                continue;
            if (synchronized(camera))
                files.push_back(camera);
        }
        // Step 9.
        if (files.size() > partnerLimit)
            files.resize(partnerLimit);
        partners.found = std::min(partners.found, files.size());
        return partners;
    };

    // The bridges of target j = i + 1 that its turn compares however target i
    // turns out: its fingerprint partners, and the cameras synchronized now
    // that keep their place even if target i becomes synchronized (a camera
    // that becomes synchronized only adds a partner, and can only push later
    // ones out).
    auto certainBridges = [&](std::size_t i) {
        const std::size_t j = i + 1;
        std::vector<Job> jobs;
        if (!partnerSearch[j])
            return jobs;
        auto mayBecomeSynchronized = [&](const fs::path& camera) {
            return camera.native() == targets[i].native() || run.synchronized(camera);
        };
        const Partners partners = partnersOf(j, mayBecomeSynchronized);
        for (std::size_t k = 0; k < partners.files.size(); ++k) {
            const fs::path& partner = partners.files[k];
            if ((k < partners.found || run.synchronized(partner)) &&
                !bridgesAhead.contains(aheadKey(targets[j], partner)))
                jobs.push_back(Job{targets[j], partner, {}});
        }
        return jobs;
    };

    // Step 12 for a target: the graph's predictions against the comparable
    // reference files and the recovery jobs they give.
    struct Checks {
        std::vector<std::optional<GraphPrediction>> predictions;
        std::vector<Job> jobs;
    };
    auto checksOf = [&](const fs::path& target) {
        const std::string targetKey = FileURL::absoluteString(target);
        Checks checks;
        for (const fs::path& reference : comparableReferences) {
            std::optional<GraphPrediction> prediction =
                run.graph.predict(targetKey, FileURL::absoluteString(reference), predictionHops);
            Job job{target, reference, {}};
            if (prediction)
                job.hints.push_back(prediction->model.offset);
            if (auto hint = run.metadataHints.find(pairKey(target, reference));
                hint != run.metadataHints.end())
                job.hints.push_back(hint->second);
            checks.predictions.push_back(std::move(prediction));
            checks.jobs.push_back(std::move(job));
        }
        return checks;
    };

    // Whether target j = i + 1 will reach its step 12 with the graph as it
    // stands for it now, once target i has compared its bridges: its partners
    // are the same whether target i becomes synchronized or not, all of its
    // bridges are measured and none of them synchronized, and no edge reaches
    // it. Nothing else before its step 12 adds an edge at target j (target i
    // anchors only itself), so its predictions, and its recovery jobs, are
    // those of now.
    auto checksSettled = [&](std::size_t i) {
        const std::size_t j = i + 1;
        if (!partnerSearch[j] || !run.graph.edges(FileURL::absoluteString(targets[j])).empty())
            return false;
        const Partners now = partnersOf(j, [&](const fs::path& camera) { return run.synchronized(camera); });
        const Partners ifSynchronized = partnersOf(j, [&](const fs::path& camera) {
            return camera.native() == targets[i].native() || run.synchronized(camera);
        });
        if (now.files.size() != ifSynchronized.files.size() ||
            !std::equal(now.files.begin(), now.files.end(), ifSynchronized.files.begin(),
                        [](const fs::path& a, const fs::path& b) { return a.native() == b.native(); }))
            return false;
        return std::all_of(now.files.begin(), now.files.end(), [&](const fs::path& partner) {
            auto found = bridgesAhead.find(aheadKey(targets[j], partner));
            return found != bridgesAhead.end() &&
                   !(found->second.outcome.decision &&
                     found->second.outcome.decision->status == SyncStatus::synchronized);
        });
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

        const std::vector<fs::path> partners =
            partnersOf(i, [&](const fs::path& camera) { return run.synchronized(camera); }).files;

        // Step 10: bridge comparisons; the next target's certain bridges are
        // measured along with them.
        std::vector<Job> bridgeJobs;
        for (const fs::path& partner : partners)
            bridgeJobs.push_back(Job{target, partner, {}});
        const std::string bridgeTotal = countText(bridgeJobs.size());
        const std::vector<Outcome> bridges = compareTurn(
            bridgeJobs, "bridge", bridgesAhead,
            overlap && i + 1 < n ? certainBridges(i) : std::vector<Job>{}, [&](std::size_t k) {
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

        // Step 12: predictions through the graph become the first hints. The
        // next target's recovery comparisons are measured along with them
        // when nothing before its turn can change them.
        const Checks checks = checksOf(target);
        const std::vector<Job>& recoveryJobs = checks.jobs;
        const std::string recoveryTotal = countText(recoveryJobs.size());
        const std::vector<Outcome> outcomes = compareTurn(
            recoveryJobs, "recovery", checksAhead,
            overlap && i + 1 < n && checksSettled(i) ? checksOf(targets[i + 1]).jobs : std::vector<Job>{},
            [&](std::size_t k) {
                progress("Recovery · " + nameOf(target) + " · checking " + countText(k) + "/" + recoveryTotal,
                         recoveryFraction(s, w, k, recoveryJobs.size()));
            });

        // Step 13: verdict and merge.
        std::vector<SourceSyncMatch> list;
        if (auto it = run.matches.find(targetKey); it != run.matches.end())
            list = it->second;
        for (const Outcome& outcome : outcomes) {
            const auto index = static_cast<std::size_t>(outcome.index);
            const fs::path& reference = recoveryJobs[index].reference;
            if (!outcome.decision) {
                recordFailure(target, reference, outcome);
                continue;
            }
            SyncDecision decision = *outcome.decision;
            judgeRecoveryDecision(decision, checks.predictions[index], settings_.automaticThreshold);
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
