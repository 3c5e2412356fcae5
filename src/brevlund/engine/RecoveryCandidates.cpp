// The partner search of the recovery stage: the fingerprint candidates of
// every target against the recovery index of all prepared files. They are
// kept in the analysis cache, so that a second run over the same files
// neither fills the index nor queries it; the queries that do run, run side
// by side, since the index does not change while the stage works.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "brevlund/core/BoundedGroup.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/engine/RecordCacheEntry.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/engine/SyncRunRules.hpp"
#include "brevlund/engine/SyncRunState.hpp"

namespace brevlund {

namespace fs = std::filesystem;

namespace {

// The numbers of the indexed files in at most `count` parts of about equal
// landmark counts, each in ascending order: the largest files first, each to
// the lightest part so far.
template <class Indexed>
std::vector<std::vector<std::size_t>> filesInParts(const std::vector<Indexed>& files, std::size_t count) {
    std::vector<std::size_t> order(files.size());
    for (std::size_t f = 0; f < order.size(); ++f)
        order[f] = f;
    auto weight = [&](std::size_t f) { return files[f].features->landmarks.size(); };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return weight(a) > weight(b); });
    std::vector<std::vector<std::size_t>> parts(std::max<std::size_t>(1, std::min(count, files.size())));
    std::vector<std::size_t> loads(parts.size(), 0);
    for (std::size_t f : order) {
        const auto lightest =
            static_cast<std::size_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
        parts[lightest].push_back(f);
        loads[lightest] += weight(f);
    }
    for (auto& part : parts)
        std::sort(part.begin(), part.end());
    return parts;
}

} // namespace

std::vector<std::optional<std::vector<FingerprintCandidate>>>
SyncEngine::partnerCandidates(RunState& run, const std::vector<fs::path>& targets, std::size_t busySlots) {
    // Every prepared file of the full list, by URL text, with the identity of
    // its features.
    struct Indexed {
        std::string id;
        std::shared_ptr<const AudioFeatureSet> features;
    };
    std::vector<Indexed> indexed;
    std::vector<std::pair<std::string, std::string>> identities;
    std::vector<std::shared_ptr<const AudioFeatureSet>> targetFeatures(targets.size());
    std::vector<std::string> targetKeys(targets.size());
    {
        std::lock_guard lock(mutex_);
        for (const fs::path& file : run.full) {
            if (auto it = features_.find(file); it != features_.end()) {
                indexed.push_back(Indexed{FileURL::absoluteString(file), it->second});
                identities.emplace_back(indexed.back().id, prepared_.at(file)->signature.cacheKey());
            }
        }
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (auto it = features_.find(targets[i]); it != features_.end()) {
                targetFeatures[i] = it->second;
                targetKeys[i] = prepared_.at(targets[i])->signature.cacheKey();
            }
        }
    }

    std::vector<std::optional<std::vector<FingerprintCandidate>>> found(targets.size());
    std::vector<fs::path> entries(targets.size());
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!targetFeatures[i])
            continue;
        entries[i] = directory_ / candidateCacheFileName(candidateCacheKeyText(SyncRunRules::candidateLimit,
                                                                               targetKeys[i], identities));
        found[i] = readRecordCacheEntry<FingerprintCandidate>(entries[i]);
        if (!found[i])
            missing.push_back(i);
    }
    if (missing.empty())
        return found;

    std::vector<std::pair<std::string, const AudioFeatureSet*>> additions;
    for (const Indexed& file : indexed)
        additions.emplace_back(file.id, file.features.get());

    // A query holds about as much per landmark as a comparison.
    std::int64_t largest = 0;
    for (std::size_t i : missing)
        largest = std::max(largest, static_cast<std::int64_t>(targetFeatures[i]->landmarks.size()));
    // Queries only read the shared index: every core takes one, as far as the
    // memory of comparisons would allow as many besides the comparisons that
    // run meanwhile.
    const double fit = std::trunc(static_cast<double>(seams_.system.physicalMemory()) / 8.0 /
                                  pairMemoryEstimate(largest, 0));
    const auto cores = static_cast<std::size_t>(std::max(seams_.system.activeProcessorCount(), 1));
    const std::size_t room = !(fit >= 1)                                     ? 1
                             : fit >= static_cast<double>(cores + busySlots) ? cores + busySlots
                                                                             : static_cast<std::size_t>(fit);
    const std::size_t width = std::min(cores, room > busySlots ? room - busySlots : 1);
    run.recoveryIndex.addAll(additions, static_cast<int>(width));
    // Files count their votes apart, so each query is cut into parts over the
    // indexed files, balanced by landmarks: enough to give every core one.
    const std::vector<std::vector<std::size_t>> parts =
        filesInParts(indexed, (cores + missing.size() - 1) / missing.size());
    struct Task {
        std::size_t target;
        const std::vector<std::size_t>* files;
    };
    std::vector<Task> tasks;
    for (std::size_t i : missing)
        for (const auto& part : parts)
            tasks.push_back(Task{i, &part});
    std::vector<std::vector<FingerprintCandidate>> gathered(targets.size());
    std::vector<std::size_t> partsLeft(targets.size(), parts.size());
    runBoundedGroup<std::vector<FingerprintCandidate>>(
        tasks.size(), width,
        [&](std::size_t k) {
            return run.recoveryIndex.queryFiles(*targetFeatures[tasks[k].target],
                                                SyncRunRules::candidateLimit, *tasks[k].files,
                                                [] { checkCancellation(); });
        },
        [&](std::size_t k, std::vector<FingerprintCandidate>& candidates) {
            const std::size_t i = tasks[k].target;
            gathered[i].insert(gathered[i].end(), candidates.begin(), candidates.end());
            if (--partsLeft[i] > 0)
                return;
            found[i] = FingerprintIndex::best(std::move(gathered[i]), SyncRunRules::candidateLimit);
            writeRecordCacheEntry(entries[i], *found[i], *cacheNotes_);
        });
    return found;
}

} // namespace brevlund
