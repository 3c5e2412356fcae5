/*
 * Sets up and shuts down the analysis engine, copies out and clears its run state, and works out
 * cache names and parallel widths. The run state is guarded by one mutex, which state() and the
 * destructor lock themselves, while resetRunState() relies on its caller to hold it. The name and
 * width functions depend on their arguments alone, and pairWidth() divides its memory share by the
 * result of pairMemoryEstimate().
 */
#include "brevlund/engine/SyncEngine.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "brevlund/core/NumberText.hpp"
#include "brevlund/engine/SyncEngineInternals.hpp"
#include "brevlund/features/AudioFeatures.hpp"
#include "brevlund/platform/Sha256.hpp"

namespace brevlund {

SyncEngine::SyncEngine(std::filesystem::path cacheDirectory, SyncSettings settings)
    : SyncEngine(std::move(cacheDirectory), settings, Seams{}) {}

// Members are initialized in the order the class declares them, so directory_ and cacheNotes_ must
// stay declared before audioStore_, which is built from both.
SyncEngine::SyncEngine(std::filesystem::path cacheDirectory, SyncSettings settings, Seams seams)
    : settings_(settings), directory_(std::move(cacheDirectory)), cacheNotes_(std::make_shared<CacheNotes>()),
      audioStore_(std::make_unique<AudioAnalysisStore>(directory_, AudioAnalysisStore::Hooks{}, cacheNotes_)),
      seams_(std::move(seams)) {
    if (!seams_.prepareAudio) {
        // The lambda keeps a plain pointer, valid because audioStore_ owns the store until the
        // members are destroyed, after the destructor body has joined the preparation threads.
        AudioAnalysisStore* store = audioStore_.get();
        seams_.prepareAudio = [store](const std::filesystem::path& canonical) {
            return store->prepare(canonical);
        };
    }
    if (!seams_.extractFeatures)
        seams_.extractFeatures = AudioFeatures::extract;
    if (!seams_.system.activeProcessorCount || !seams_.system.physicalMemory) {
        const SystemInformation current = SystemInformation::current();
        if (!seams_.system.activeProcessorCount)
            seams_.system.activeProcessorCount = current.activeProcessorCount;
        if (!seams_.system.physicalMemory)
            seams_.system.physicalMemory = current.physicalMemory;
    }
}

SyncEngine::~SyncEngine() {
    std::vector<std::unique_ptr<PreparationThread>> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(preparationThreads_);
    }
    // Every thread is asked to stop before the first join, so they wind down together, and the
    // joins wait without holding the mutex.
    for (auto& t : threads)
        t->thread.request_stop();
    threads.clear(); // joins
}

SyncEngine::State SyncEngine::state() const {
    // One lock spans the whole copy, so maps and counters belong to the same moment.
    std::lock_guard lock(mutex_);
    State s;
    s.features = features_;
    s.prepared = prepared_;
    s.canonicalFeatures = canonicalFeatures_;
    s.preparing = preparing_.size();
    for (const auto& [path, entry] : preparing_)
        s.waiting += static_cast<std::size_t>(entry->waiters);
    s.referenceIndexes = referenceIndexes_;
    s.diagnostics = diagnostics_;
    s.failures = failures_;
    s.running = running_;
    s.cacheHits = cacheHits_;
    s.pairCacheHits = pairCacheHits_;
    s.maxPairConcurrency = maxPairConcurrency_;
    s.cacheNotes = cacheNotes_->lines();
    return s;
}

void SyncEngine::resetRunState() {
    features_.clear();
    prepared_.clear();
    preparing_.clear(); // running preparations stay owned by preparationThreads_
    canonicalFeatures_.clear();
    referenceIndexes_.clear();
    indexBuilds_.clear();
    measurements_.clear();
    diagnostics_.clear();
    failures_.clear();
    cacheHits_ = 0;
    pairCacheHits_ = 0;
    maxPairConcurrency_ = 0;
    cacheNotes_->clear();
}

// --- names and widths ----------------------------------------------------------

std::string SyncEngine::featureCacheName(const std::string& cacheKey) {
    return "features-v07-" + cacheKey + ".bin";
}

std::string SyncEngine::legacyFeatureCacheName(const std::string& cacheKey) {
    return "features-v06-" + cacheKey + ".plist";
}

std::string SyncEngine::pairCacheKeyText(const std::string& cameraKey, const std::string& referenceKey,
                                         bool expanded, const std::vector<double>& hints) {
    std::string text =
        "pairs-v065|" + cameraKey + "|" + referenceKey + "|" + (expanded ? "true" : "false") + "|";
    for (std::size_t i = 0; i < hints.size(); ++i) {
        if (i > 0)
            text += ',';
        // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. Bit
        // patterns keep apart hints that rounding would merge: 1.0 becomes 4607182418800017408,
        // and 0.0 and -0.0 give different keys.
        char buffer[24];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, std::bit_cast<std::uint64_t>(hints[i]));
        text.append(buffer, result.ptr);
    }
    return text;
}

std::string SyncEngine::pairCacheFileName(const std::string& keyText) {
    return "pair-v065-" + sha256Hex(keyText) + ".json";
}

std::string
SyncEngine::candidateCacheKeyText(std::int64_t limit, const std::string& targetKey,
                                  const std::vector<std::pair<std::string, std::string>>& indexed) {
    std::string text = "candidates-v01|" + integerText(limit) + "|" + targetKey;
    for (const auto& [id, key] : indexed)
        text += "|" + id + "|" + key;
    return text;
}

std::string SyncEngine::candidateCacheFileName(const std::string& keyText) {
    return "candidates-v01-" + sha256Hex(keyText) + ".json";
}

std::size_t SyncEngine::preparationWidth(int cores, std::size_t files) {
    // The test for fewer than two cores also keeps a negative count from being cast to a huge
    // unsigned number. Three cores give 1, four or more give 2.
    const std::size_t width = cores < 2 ? 1 : std::min<std::size_t>(static_cast<std::size_t>(cores) / 2, 2);
    return std::min(width, files);
}

double SyncEngine::pairMemoryEstimate(std::int64_t maxCameraLandmarks, std::int64_t maxEnvelopePoints) {
    double points = 1;
    if (maxEnvelopePoints >= 2) {
        // Rounds up by doubling: 5000 points become 8192. With 100000 landmarks the estimate is
        // then 6400000 + 786432 + 67108864 = 74295296 bytes.
        while (points < static_cast<double>(maxEnvelopePoints))
            points *= 2;
    }
    return 64.0 * static_cast<double>(maxCameraLandmarks) + 96.0 * points + 67108864.0;
}

std::size_t SyncEngine::pairWidth(int cores, std::uint64_t physicalMemory, std::int64_t maxCameraLandmarks,
                                  std::int64_t maxEnvelopePoints, std::size_t jobs) {
    const double estimate = pairMemoryEstimate(maxCameraLandmarks, maxEnvelopePoints);
    // With 16 GiB of memory an eighth is 2147483648 bytes, and an estimate of 74295296 fits 28
    // times: eight cores then compare 4 pairs, six cores 3. A fit below one still leaves a budget
    // of one, so little memory slows the work but does not stop it.
    const double fit = std::trunc((static_cast<double>(physicalMemory) / 8.0) / estimate);
    // Only the comparison with 4 and cores / 2 matters, so a huge budget is capped before conversion.
    const std::size_t budget = !(fit >= 1) ? 1 : fit > 1024 ? 1024 : static_cast<std::size_t>(fit);
    std::size_t width;
    if (cores < 2)
        width = 1;
    else if (cores >= 8)
        width = std::min<std::size_t>(budget, 4);
    else
        width = std::min<std::size_t>(budget, static_cast<std::size_t>(cores) / 2);
    return std::min(width, jobs);
}

} // namespace brevlund
