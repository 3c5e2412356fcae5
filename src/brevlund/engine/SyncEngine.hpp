#pragma once
// The engine of one analysis run. It prepares files (audio and features) in
// bounded parallel work, sharing one preparation among every task that needs
// the same file and reusing the feature cache; it measures camera-reference
// pairs in memory-bounded parallel work with the pair-evidence cache; and it
// keeps the run's state: prepared files, pair records, failures, counters.
//
// An actor: its state is guarded by one mutex that is held only between
// waits, never while a file is prepared, a pair measured, a child task or
// preparation awaited, or a progress callback runs. The preparation of a file
// and the measurement of a pair run on threads of their own that touch no
// engine field.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brevlund/audio/AnalysisPCM.hpp"
#include "brevlund/audio/AudioAnalysisStore.hpp"
#include "brevlund/core/CacheNotes.hpp"
#include "brevlund/decision/SyncDecision.hpp"
#include "brevlund/engine/SyncRunReport.hpp"
#include "brevlund/engine/SystemInformation.hpp"
#include "brevlund/features/FeatureRecords.hpp"
#include "brevlund/matching/FingerprintIndex.hpp"
#include "brevlund/matching/PairMeasurements.hpp"

namespace brevlund {

// Receives a status text and a fraction from 0 to 1. Called from the engine's
// coordinating thread, never under the engine's lock; a receiver on a UI
// thread posts to it rather than blocking.
using SyncProgress = std::function<void(const std::string& text, double fraction)>;

class SyncEngine {
  public:
    // One file's preparation. Features and audio are shared, never copied per use.
    struct PreparedFeature {
        std::shared_ptr<const PreparedAudio> audio;
        std::shared_ptr<const AudioFeatureSet> feature;
        bool cacheHit = false; // features read from the feature cache (current or older entry)
    };

    // One pair to compare. Hints are offsets in seconds (reference time minus
    // camera time) that the measurement also examines.
    struct Job {
        std::filesystem::path camera;
        std::filesystem::path reference;
        std::vector<double> hints;
    };

    // The result of one job: exactly one of decision and failure is present.
    struct Outcome {
        std::int64_t index = 0;
        std::optional<SyncDecision> decision;
        std::optional<std::string> failure;
    };

    // What the measurement of one pair receives: values shared read-only.
    struct MeasurementInput {
        std::shared_ptr<const AudioFeatureSet> camera;
        std::shared_ptr<const AudioFeatureSet> reference;
        std::shared_ptr<const PreparedAudio> cameraAudio;
        std::shared_ptr<const PreparedAudio> referenceAudio;
        bool expanded = false;
        std::vector<double> hints;
        // The reference alone, under "reference"; null when `measurements`
        // already hold the fingerprint candidates this measurement asks for.
        std::shared_ptr<const FingerprintIndex> fingerprintIndex;
        int workers = 1; // threads the refinement of the candidate offsets may use
        // What other measurements of the pair in this run kept, shared with them.
        std::shared_ptr<MultiMethodMatcher::PairMeasurements> measurements;
    };

    // The replaceable steps; an empty member is the standard one. Each runs
    // outside the engine under the current cancellation token and may throw.
    struct Seams {
        // The prepared audio of a file (its canonical path); standard: the engine's AudioAnalysisStore.
        std::function<PreparedAudio(const std::filesystem::path& canonical)> prepareAudio;
        // Feature extraction; standard: AudioFeatures::extract.
        std::function<AudioFeatureSet(const PreparedAudio&)> extractFeatures;
        // The evidence of one pair; standard: the multi-method measurement.
        std::function<std::vector<MethodEvidence>(const MeasurementInput&)> measure;
        // Cores and memory for the widths; standard: SystemInformation::current().
        SystemInformation system;
    };

    // Feature cache names in the cache directory.
    static std::string featureCacheName(const std::string& cacheKey);       // "features-v07-<key>.bin"
    static std::string legacyFeatureCacheName(const std::string& cacheKey); // "features-v06-<key>.plist"

    // The pair-evidence cache: the key text ("pairs-v065|camera|reference|flag|hints"
    // with each hint written as the decimal value of its IEEE-754 bit pattern)
    // and the file name ("pair-v065-" + SHA-256 hex of the key text + ".json").
    static std::string pairCacheKeyText(const std::string& cameraKey, const std::string& referenceKey,
                                        bool expanded, const std::vector<double>& hints);
    static std::string pairCacheFileName(const std::string& keyText);

    // The recovery stage's fingerprint candidates of one target: the key text
    // ("candidates-v01|" + limit + "|" + the target's signature key, then for
    // every indexed file, in the order of addition, "|" + its id + "|" + its
    // signature key) and the file name ("candidates-v01-" + SHA-256 hex of the
    // key text + ".json"). A change of the query's results needs a new version.
    static std::string candidateCacheKeyText(std::int64_t limit, const std::string& targetKey,
                                             const std::vector<std::pair<std::string, std::string>>& indexed);
    static std::string candidateCacheFileName(const std::string& keyText);

    // How many files are prepared at once: 1 below two cores, else
    // min(cores / 2, 2); never more than the files.
    static std::size_t preparationWidth(int cores, std::size_t files);
    // The memory one comparison is estimated to need, in bytes:
    // 64 L + 96 P + 64 MiB, P the power of two not below E (1 when E < 2).
    static double pairMemoryEstimate(std::int64_t maxCameraLandmarks, std::int64_t maxEnvelopePoints);
    // How many pairs are compared at once: with budget = max(1, trunc(memory / 8 / estimate)),
    // 1 below two cores, min(budget, cores / 2) below eight, min(budget, 4)
    // from eight; never more than the jobs.
    static std::size_t pairWidth(int cores, std::uint64_t physicalMemory, std::int64_t maxCameraLandmarks,
                                 std::int64_t maxEnvelopePoints, std::size_t jobs);

    // Creates nothing on disk.
    SyncEngine(std::filesystem::path cacheDirectory, SyncSettings settings);
    SyncEngine(std::filesystem::path cacheDirectory, SyncSettings settings, Seams seams);
    // Asks every preparation still running to stop and joins it.
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    const SyncSettings& settings() const { return settings_; }
    const std::filesystem::path& directory() const { return directory_; }

    // --- steps of a run (public for the tests) -------------------------------

    // The features of the file at `url`; afterwards `features` and `prepared`
    // hold the URL exactly as asked. A file (by canonical path) is prepared
    // once per run, shared by every task that asks for it meanwhile, and again
    // only after a failed or cancelled attempt. Throws the preparation's error
    // or CancellationError; a cancelled caller stores nothing.
    std::shared_ptr<const AudioFeatureSet> feature(const std::filesystem::path& url);

    // Prepares the files, at most preparationWidth at once, recording each
    // failure under the file's URL text, with progress from `start` to
    // `start + span`: label + " · 0/N" first, then label + " · " + name + " · k/N"
    // as each file finishes. Throws only CancellationError.
    void indexFiles(const std::vector<std::filesystem::path>& files, const std::string& label, double start,
                    double span, const SyncProgress& progress);

    // The decision for one pair from the pair-evidence cache or a new
    // measurement, recorded as a pair diagnostic. Throws the preparation or
    // measurement error, or CancellationError.
    // `workers`: the threads one measurement may use.
    SyncDecision compare(const std::filesystem::path& camera, const std::filesystem::path& reference,
                         bool expanded, const std::vector<double>& hints, const std::string& stage,
                         int workers = 1);

    // Compares every job, at most pairWidth at once, calling `completed` with
    // the number finished after each one; one outcome per job in job order.
    // Throws only CancellationError.
    std::vector<Outcome> comparisons(const std::vector<Job>& jobs, bool expanded, const std::string& stage,
                                     const std::function<void(std::size_t)>& completed);

    // --- the whole analysis ---------------------------------------------------

    // Runs one analysis: prepares every camera and reference file, compares
    // every camera with every reference file, resolves ambiguity, anchors the
    // confident synchronized matches in a synchronization graph and, with deep
    // recovery on, recovers the cameras left without a synchronized match
    // through partner files and the graph. `metadataHints` holds offsets in
    // seconds (reference time minus camera time) under the pair key; progress
    // ends with "Audio analysis complete" at 1. Per-file and per-pair failures
    // go into the report. Throws XMLExportError("An analysis is already
    // running.") while another run works on this engine, else only
    // CancellationError.
    SyncRunReport run(const std::vector<std::filesystem::path>& cameras,
                      const std::vector<std::filesystem::path>& references,
                      const std::vector<std::filesystem::path>& additional,
                      const std::map<std::string, double>& metadataHints, const SyncProgress& progress);

    // Maps keyed by a URL exactly as given: compared by path text, so that
    // two spellings of one file stay two keys.
    struct PathTextLess {
        bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
            return a.native() < b.native();
        }
    };
    template <class T> using URLMap = std::map<std::filesystem::path, T, PathTextLess>;

    // A copy of the run state.
    struct State {
        URLMap<std::shared_ptr<const AudioFeatureSet>> features;
        URLMap<std::shared_ptr<const PreparedAudio>> prepared;
        URLMap<PreparedFeature> canonicalFeatures;
        std::size_t preparing = 0; // preparations in the table
        std::size_t waiting = 0;   // tasks waiting for those preparations
        URLMap<std::shared_ptr<const FingerprintIndex>> referenceIndexes;
        std::vector<SyncPairDiagnostic> diagnostics;
        std::map<std::string, std::string> failures;
        bool running = false;
        std::int64_t cacheHits = 0;
        std::int64_t pairCacheHits = 0;
        std::int64_t maxPairConcurrency = 0;
        std::vector<std::string> cacheNotes;
    };
    State state() const;

  private:
    struct Preparation;
    struct PreparationThread;
    struct RunState;

    // The recovery stage of a run, on the run's own state.
    void recover(RunState& run);
    // The recovery stage's fingerprint candidates of each target (none for a
    // target without features), from the candidate cache or from queries of
    // the recovery index run side by side; the index is filled only when some
    // target is not in the cache. Throws only CancellationError.
    // `busySlots`: comparisons that run meanwhile; the queries leave room for
    // them within the same memory.
    std::vector<std::optional<std::vector<FingerprintCandidate>>>
    partnerCandidates(RunState& run, const std::vector<std::filesystem::path>& targets,
                      std::size_t busySlots = 0);
    // As comparisons(), calling `completed` with the position of each finished job.
    std::vector<Outcome> compareEach(const std::vector<Job>& jobs, bool expanded, const std::string& stage,
                                     const std::function<void(std::size_t)>& completed);
    // How many of the jobs comparisons() compares at once.
    std::size_t comparisonWidth(const std::vector<Job>& jobs);
    // The report of a finished run; called under the lock.
    SyncRunReport buildReport(const RunState& run) const;

    // Starts the preparation of canonical path `canonical` on a thread of its
    // own, after `previous` (an abandoned preparation of the same file, or
    // null) has ended; called under the lock. Threads that have ended are
    // moved to `ended` to be joined after the lock is released.
    std::shared_ptr<Preparation> startPreparation(const std::filesystem::path& canonical,
                                                  std::shared_ptr<Preparation> previous,
                                                  std::vector<std::jthread>& ended);
    // The work of one preparation (runs outside the engine).
    PreparedFeature prepare(const std::filesystem::path& canonical) const;
    // Removes preparing[canonical] if it is still `entry`; called under the lock.
    void forgetPreparation(const std::filesystem::path& canonical, const std::shared_ptr<Preparation>& entry);
    // Empties the run state for a new run (cache files are untouched); called under the lock.
    void resetRunState();

    // Runs the measurement of a pair on a thread of its own, forwarding the
    // caller's cancellation to it, and waits for it.
    std::vector<MethodEvidence> measureDetached(MeasurementInput input) const;

    // Fixed at creation.
    const SyncSettings settings_;
    const std::filesystem::path directory_;
    // Cache entries the run could not write; thread-safe of its own, shared with the store.
    const std::shared_ptr<CacheNotes> cacheNotes_;
    std::unique_ptr<AudioAnalysisStore> audioStore_;
    Seams seams_;

    // Run state, guarded by mutex_.
    mutable std::mutex mutex_;
    URLMap<std::shared_ptr<const AudioFeatureSet>> features_;
    URLMap<std::shared_ptr<const PreparedAudio>> prepared_;
    URLMap<std::shared_ptr<Preparation>> preparing_; // by canonical path
    URLMap<PreparedFeature> canonicalFeatures_;      // by canonical path
    URLMap<std::shared_ptr<const FingerprintIndex>> referenceIndexes_;
    // Reference indexes being built, by the comparison that builds them.
    URLMap<std::shared_future<std::shared_ptr<const FingerprintIndex>>> indexBuilds_;
    // What the measurements of a pair (by the signature keys of camera and
    // reference) kept for the pair's later measurements in the run: the
    // recovery stage compares cameras with the reference files again.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<MultiMethodMatcher::PairMeasurements>>
        measurements_;
    std::vector<SyncPairDiagnostic> diagnostics_;
    std::map<std::string, std::string> failures_;
    bool running_ = false;
    std::int64_t cacheHits_ = 0;
    std::int64_t pairCacheHits_ = 0;
    std::int64_t maxPairConcurrency_ = 0;

    // Every preparation thread not yet joined, guarded by mutex_.
    std::vector<std::unique_ptr<PreparationThread>> preparationThreads_;
};

} // namespace brevlund
