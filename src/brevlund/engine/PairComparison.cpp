// Comparing camera-reference pairs: one pair through the pair-evidence cache
// or a measurement on a thread of its own, and many pairs in a group whose
// width follows the memory one comparison needs.

#include <algorithm>
#include <cstdint>

#include "brevlund/core/BoundedGroup.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/decision/ConfidenceEngine.hpp"
#include "brevlund/decision/SyncEngineEvidence.hpp"
#include "brevlund/engine/RecordCacheEntry.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/matching/MultiMethodMatcher.hpp"

namespace brevlund {

namespace fs = std::filesystem;

namespace {

// Default measurement, used when seams_.measure is empty. The index goes on as a raw pointer and
// may be null: compare() leaves it unset when the pair's fingerprint candidates are already kept.
// The input's shared pointers keep the objects alive for the length of the call.
std::vector<MethodEvidence> standardMeasurement(const SyncEngine::MeasurementInput& input) {
    return SyncEngineEvidence::evidence(
        *input.camera, *input.reference, input.cameraAudio->pcm, input.referenceAudio->pcm, input.expanded,
        input.hints, input.fingerprintIndex.get(), input.workers, input.measurements.get());
}

} // namespace

// Runs one measurement on its own thread and waits for its end or for the caller's cancellation,
// whichever comes first. The input is moved into the thread's closure, and results come back
// through Shared, which both sides own.
std::vector<MethodEvidence> SyncEngine::measureDetached(MeasurementInput input) const {
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool finished = false;
        std::vector<MethodEvidence> evidence;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    // A measure function in seams_ takes the place of the standard one; both see the same
    // MeasurementInput.
    std::function<std::vector<MethodEvidence>(const MeasurementInput&)> measure =
        seams_.measure ? seams_.measure : standardMeasurement;
    // The measurement does not inherit the caller's cancellation; the caller
    // forwards it by stopping the thread.
    std::jthread task(
        [shared, measure = std::move(measure), input = std::move(input)](std::stop_token token) {
            {
                // Installs the thread's own stop token for the time of the measurement, so
                // request_stop() below is what its cancellation checks see. The scope closes
                // before the result is announced.
                CancellationScope scope(token);
                try {
                    shared->evidence = measure(input);
                } catch (...) {
                    // An exception leaving a thread function would end the process, so it is kept
                    // here and rethrown on the caller's thread after the join.
                    shared->error = std::current_exception();
                }
            }
            {
                // evidence and error are written before this lock is taken, without one of their
                // own. Setting finished under the mutex is what makes them visible to the waiting
                // side, so it has to come last.
                std::lock_guard lock(shared->mutex);
                shared->finished = true;
            }
            shared->changed.notify_all();
        });

    bool finished;
    {
        std::unique_lock lock(shared->mutex);
        // Returns the predicate's value: false only when a stop was requested while the
        // measurement was still running. A measurement that has finished by then still counts as
        // finished.
        finished = shared->changed.wait(lock, currentStopToken(), [&] { return shared->finished; });
    }
    if (!finished) {
        task.request_stop();
        // The join waits until the measurement has really returned, so a cancelled call lasts as
        // long as the measurement takes to notice the stop. Whatever it produced or threw is
        // dropped in favour of CancellationError.
        task.join();
        throw CancellationError{};
    }
    task.join();
    if (shared->error)
        std::rethrow_exception(shared->error);
    return std::move(shared->evidence);
}

// Decides one pair. Evidence comes from the pair cache if it is there, otherwise from
// measureDetached(), and is then written back. Both routes end in ConfidenceEngine::decide() and
// one diagnostic entry. mutex_ is held only for short lookups and updates, not while features,
// indexes or measurements are computed.
SyncDecision SyncEngine::compare(const fs::path& camera, const fs::path& reference, bool expanded,
                                 const std::vector<double>& hints, const std::string& stage, int workers) {
    checkCancellation();
    const auto cameraFeatures = feature(camera);
    const auto referenceFeatures = feature(reference);

    std::shared_ptr<const PreparedAudio> cameraAudio, referenceAudio;
    {
        std::lock_guard lock(mutex_);
        // at() throws for a path without an entry, so both feature() calls have to come first. The
        // copied pointers keep the audio alive after the lock is released.
        cameraAudio = prepared_.at(camera);
        referenceAudio = prepared_.at(reference);
    }
    const fs::path file =
        directory_ /
        pairCacheFileName(pairCacheKeyText(cameraAudio->signature.cacheKey(),
                                           referenceAudio->signature.cacheKey(), expanded, hints));

    if (auto cached = readRecordCacheEntry<MethodEvidence>(file)) {
        checkCancellation();
        // Settings are not part of the key: cached evidence is decided anew.
        SyncDecision decision = ConfidenceEngine::decide(*cached, settings_);
        std::lock_guard lock(mutex_);
        ++pairCacheHits_;
        diagnostics_.push_back(SyncPairDiagnostic{camera, reference, stage, decision});
        return decision;
    }

    std::shared_ptr<MultiMethodMatcher::PairMeasurements> measurements;
    {
        std::lock_guard lock(mutex_);
        // The key leaves out expanded and hints, so a plain and an expanded comparison of the same
        // two recordings share one PairMeasurements object. The first of them creates it.
        auto& kept = measurements_[{cameraAudio->signature.cacheKey(), referenceAudio->signature.cacheKey()}];
        if (!kept)
            kept = std::make_shared<MultiMethodMatcher::PairMeasurements>();
        measurements = kept;
    }
    // A measurement that finds the pair's fingerprint candidates kept needs no index.
    const bool needsIndex =
        !measurements->holdsFingerprints(MultiMethodMatcher::analysisLimits(expanded).fingerprintCandidates);

    // The reference's index is built once, outside the lock, by the first
    // comparison that needs it; those that need it meanwhile wait for it, and
    // build their own should that build fail.
    std::shared_ptr<const FingerprintIndex> index;
    std::shared_future<std::shared_ptr<const FingerprintIndex>> building;
    std::promise<std::shared_ptr<const FingerprintIndex>> built;
    if (needsIndex) {
        // One locked step picks one of three roles: take the finished index, wait on a build under
        // way, or announce a build of its own. Looking up and announcing under the same lock keeps
        // two comparisons from both becoming the builder.
        std::lock_guard lock(mutex_);
        if (auto it = referenceIndexes_.find(reference); it != referenceIndexes_.end())
            index = it->second;
        else if (auto pending = indexBuilds_.find(reference); pending != indexBuilds_.end())
            building = pending->second;
        else
            indexBuilds_.emplace(reference, built.get_future().share());
    }
    auto build = [&] {
        auto own = std::make_shared<FingerprintIndex>();
        own->addAll({{"reference", referenceFeatures.get()}}, workers);
        return std::shared_ptr<const FingerprintIndex>(std::move(own));
    };
    if (building.valid()) {
        try {
            index = building.get();
        } catch (...) {
            // This fallback index serves the current comparison only; it is not entered in
            // referenceIndexes_.
            index = build();
        }
    } else if (needsIndex && !index) {
        try {
            index = build();
        } catch (...) {
            {
                // The entry goes before the exception is published, so a comparison arriving later
                // starts a new build instead of picking up the failed one.
                std::lock_guard lock(mutex_);
                indexBuilds_.erase(reference);
            }
            built.set_exception(std::current_exception());
            throw;
        }
        {
            // Storing the index and removing the pending build in one locked step leaves no moment
            // when another comparison finds neither and builds again. Waiting comparisons hold
            // their own copy of the future, so erasing the entry does not disturb them.
            std::lock_guard lock(mutex_);
            referenceIndexes_.emplace(reference, index);
            indexBuilds_.erase(reference);
        }
        built.set_value(index);
    }

    const std::vector<MethodEvidence> evidence =
        measureDetached(MeasurementInput{cameraFeatures, referenceFeatures, cameraAudio, referenceAudio,
                                         expanded, hints, index, workers, measurements});
    // Stops a comparison cancelled during the measurement before it writes a cache entry or a
    // diagnostic.
    checkCancellation();
    // Measured again next time when it cannot be written.
    writeRecordCacheEntry(file, evidence, *cacheNotes_);

    SyncDecision decision = ConfidenceEngine::decide(evidence, settings_);
    std::lock_guard lock(mutex_);
    diagnostics_.push_back(SyncPairDiagnostic{camera, reference, stage, decision});
    return decision;
}

// The two maxima are taken separately and may come from different jobs. With landmarks 100 and
// envelopes 50 + 50 in one job, and 40 and 90 + 30 in another, the estimate uses 100 and 120.
// Landmarks count for the camera only, envelopes for both sides.
std::size_t SyncEngine::comparisonWidth(const std::vector<Job>& jobs) {
    // The memory estimate reads the features already prepared; a file
    // without features counts as empty.
    std::int64_t maxLandmarks = 0;
    std::int64_t maxEnvelope = 0;
    {
        std::lock_guard lock(mutex_);
        // Returns a bare pointer into features_, so it is used only while the lock above is held.
        auto find = [&](const fs::path& url) -> const AudioFeatureSet* {
            auto it = features_.find(url);
            return it == features_.end() ? nullptr : it->second.get();
        };
        for (const Job& job : jobs) {
            const AudioFeatureSet* c = find(job.camera);
            const AudioFeatureSet* r = find(job.reference);
            const auto cameraEnvelope = c ? static_cast<std::int64_t>(c->envelope.size()) : 0;
            const auto referenceEnvelope = r ? static_cast<std::int64_t>(r->envelope.size()) : 0;
            if (c)
                maxLandmarks = std::max(maxLandmarks, static_cast<std::int64_t>(c->landmarks.size()));
            maxEnvelope = std::max(maxEnvelope, cameraEnvelope + referenceEnvelope);
        }
    }
    return pairWidth(seams_.system.activeProcessorCount(), seams_.system.physicalMemory(), maxLandmarks,
                     maxEnvelope, jobs.size());
}

std::vector<SyncEngine::Outcome> SyncEngine::comparisons(const std::vector<Job>& jobs, bool expanded,
                                                         const std::string& stage,
                                                         const std::function<void(std::size_t)>& completed) {
    std::size_t finished = 0;
    // Turns the job index into a running count: the callback gets 1, 2, 3 whichever jobs finish
    // first.
    return compareEach(jobs, expanded, stage, [&](std::size_t) { completed(++finished); });
}

// Runs the jobs in a bounded group and returns one outcome per job, in job order. An ordinary
// failure becomes text in that job's outcome and the other jobs go on; cancellation ends the whole
// call.
std::vector<SyncEngine::Outcome> SyncEngine::compareEach(const std::vector<Job>& jobs, bool expanded,
                                                         const std::string& stage,
                                                         const std::function<void(std::size_t)>& completed) {
    if (jobs.empty())
        return {};

    const std::size_t width = comparisonWidth(jobs);
    {
        std::lock_guard lock(mutex_);
        maxPairConcurrency_ = std::max(maxPairConcurrency_, static_cast<std::int64_t>(width));
    }

    // The cores the group leaves free go to each measurement: its methods and
    // its refinements run side by side.
    const int workers = static_cast<int>(
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(seams_.system.activeProcessorCount(), 1)) /
                                    std::max<std::size_t>(width, 1),
                                1, 4));

    std::vector<Outcome> outcomes(jobs.size());
    runBoundedGroup<Outcome>(
        jobs.size(), width,
        [&](std::size_t index) {
            const Job& job = jobs[index];
            Outcome outcome;
            outcome.index = static_cast<std::int64_t>(index);
            try {
                outcome.decision = compare(job.camera, job.reference, expanded, job.hints, stage, workers);
            } catch (const CancellationError&) {
                // Has to be caught ahead of the general handler, which would otherwise record a
                // cancellation as the failure of one pair.
                throw;
            } catch (...) {
                outcome.failure = describe(std::current_exception());
            }
            return outcome;
        },
        [&](std::size_t index, Outcome& outcome) {
            // Stored by job index, so finishing order does not matter. The callback runs after the
            // store, and for failed jobs as well.
            outcomes[index] = std::move(outcome);
            completed(index);
        });
    return outcomes;
}

} // namespace brevlund
