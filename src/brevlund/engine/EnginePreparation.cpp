// Preparing files: the shared, cancellable preparation of one canonical file
// with the feature cache and its migration from the older property-list
// entries, and the bounded preparation of a list of files with progress.

#include <cmath>
#include <system_error>

#include "brevlund/core/BoundedGroup.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/engine/PropertyList.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/engine/SyncEngineInternals.hpp"
#include "brevlund/features/AudioFeatureCache.hpp"

namespace brevlund {

namespace fs = std::filesystem;

namespace {

// The standardised path with its symbolic links resolved; a path that does not
// exist keeps its unresolved tail, so that preparing it reports the file error.
fs::path canonicalURL(const fs::path& url) {
    const fs::path standardized = FileURL::standardized(url);
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(standardized, error);
    if (error || resolved.empty())
        return standardized;
    return FileURL::standardized(resolved);
}

// The features of an older property-list entry, or none when it is missing,
// unreadable, undecodable or fails the value tests of a current cache file.
// The entry has no checksum and may hold anything: taken as it is, one with a
// duration that is not positive leaves a matchable camera unmatched, and that
// evidence stays in the pair cache (keyed by the files, not by their features)
// for every later run. Band shapes are not tested: the methods read every
// track only below the shortest one and skip band counts that differ.
std::optional<AudioFeatureSet> loadLegacyFeatures(const fs::path& location) {
    try {
        AudioFeatureSet set = AudioFeatureSet::fromJson(PropertyList::parse(readWholeFile(location)));
        if (!AudioFeatureCache::passesValueTests(set))
            return std::nullopt;
        return set;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

SyncEngine::PreparedFeature SyncEngine::prepare(const fs::path& canonical) const {
    auto audio = std::make_shared<const PreparedAudio>(seams_.prepareAudio(canonical));
    const std::string key = audio->signature.cacheKey();
    const fs::path current = directory_ / featureCacheName(key);

    try {
        auto loaded = std::make_shared<const AudioFeatureSet>(AudioFeatureCache::load(current));
        checkCancellation();
        return PreparedFeature{audio, std::move(loaded), true};
    } catch (const std::exception&) {
        // Missing, damaged or rejected: the older entry or extraction takes its place.
    }

    if (auto legacy = loadLegacyFeatures(directory_ / legacyFeatureCacheName(key))) {
        checkCancellation();
        try {
            AudioFeatureCache::store(*legacy, current);
        } catch (const std::exception&) {
            // The migration is tried again by the next run.
            cacheNotes_->entryNotWritten(current, std::current_exception());
        }
        checkCancellation();
        return PreparedFeature{audio, std::make_shared<const AudioFeatureSet>(std::move(*legacy)), true};
    }

    auto extracted = std::make_shared<const AudioFeatureSet>(seams_.extractFeatures(*audio));
    checkCancellation();
    // The features are the file's whether or not the cache can keep them.
    std::error_code directoryError;
    fs::create_directories(directory_, directoryError);
    if (directoryError) {
        cacheNotes_->directoryUnusable(
            directory_, std::make_exception_ptr(fs::filesystem_error("", directory_, directoryError)));
    } else {
        try {
            AudioFeatureCache::store(*extracted, current);
        } catch (const std::exception&) {
            cacheNotes_->entryNotWritten(current, std::current_exception());
        }
    }
    return PreparedFeature{audio, std::move(extracted), false};
}

std::shared_ptr<SyncEngine::Preparation> SyncEngine::startPreparation(const fs::path& canonical,
                                                                      std::shared_ptr<Preparation> previous,
                                                                      std::vector<std::jthread>& ended) {
    for (auto it = preparationThreads_.begin(); it != preparationThreads_.end();) {
        if ((*it)->ended.load()) {
            ended.push_back(std::move((*it)->thread));
            it = preparationThreads_.erase(it);
        } else {
            ++it;
        }
    }

    auto entry = std::make_shared<Preparation>();
    auto promise = std::make_shared<std::promise<PreparedFeature>>();
    entry->result = promise->get_future().share();
    auto holder = std::make_unique<PreparationThread>();
    PreparationThread* self = holder.get();
    // The thread does not inherit any waiter's cancellation: its own stop
    // source is requested only when its last waiter is cancelled, or when the
    // engine is destroyed.
    holder->thread = std::jthread([this, canonical, entry, previous, promise, self](std::stop_token token) {
        {
            CancellationScope scope(token);
            try {
                // An abandoned preparation of the same file is let finish
                // first, so that one file is never decoded twice at once.
                if (previous && !previous->wait(token))
                    throw CancellationError{};
                promise->set_value(prepare(canonical));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        }
        entry->markFinished();
        self->ended.store(true);
    });
    entry->stop = holder->thread.get_stop_source();
    preparationThreads_.push_back(std::move(holder));
    return entry;
}

void SyncEngine::forgetPreparation(const fs::path& canonical, const std::shared_ptr<Preparation>& entry) {
    // A late waiter must never remove a newer preparation of the same file.
    auto it = preparing_.find(canonical);
    if (it != preparing_.end() && it->second == entry)
        preparing_.erase(it);
}

std::shared_ptr<const AudioFeatureSet> SyncEngine::feature(const fs::path& url) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = features_.find(url); it != features_.end())
            return it->second;
    }
    const fs::path canonical = canonicalURL(url);

    std::shared_ptr<Preparation> entry;
    std::vector<std::jthread> ended;
    {
        std::lock_guard lock(mutex_);
        if (auto it = canonicalFeatures_.find(canonical); it != canonicalFeatures_.end()) {
            features_[url] = it->second.feature;
            prepared_[url] = it->second.audio;
            return it->second.feature;
        }
        auto it = preparing_.find(canonical);
        if (it != preparing_.end() && !it->second->abandoned) {
            entry = it->second;
        } else {
            entry = startPreparation(canonical, it != preparing_.end() ? it->second : nullptr, ended);
            preparing_[canonical] = entry;
        }
        ++entry->waiters;
    }
    ended.clear(); // joins threads that have already ended, outside the lock

    const bool finished = entry->wait(currentStopToken());

    std::unique_lock lock(mutex_);
    --entry->waiters;
    if (!finished) {
        // Cancelled while waiting. The preparation is stopped only when no
        // waiter is left: stopped for this one, it would hand every other
        // waiter a cancellation that waiter never asked for, which it can only
        // pass up (a cancellation never becomes a failure entry), so a stage
        // that nobody stopped would end as if the run had been stopped. The
        // last one also waits for it to end.
        if (entry->waiters == 0) {
            entry->abandoned = true;
            entry->stop.request_stop();
            lock.unlock();
            entry->wait(std::stop_token{});
            lock.lock();
            forgetPreparation(canonical, entry);
        }
        throw CancellationError{};
    }

    PreparedFeature result;
    try {
        result = entry->result.get();
    } catch (...) {
        forgetPreparation(canonical, entry);
        throw;
    }
    if (isCancelled()) {
        forgetPreparation(canonical, entry);
        throw CancellationError{};
    }
    if (result.cacheHit && !canonicalFeatures_.contains(canonical))
        ++cacheHits_;
    const PreparedFeature& kept = canonicalFeatures_.emplace(canonical, std::move(result)).first->second;
    features_[url] = kept.feature;
    prepared_[url] = kept.audio;
    forgetPreparation(canonical, entry);
    return kept.feature;
}

void SyncEngine::indexFiles(const std::vector<fs::path>& files, const std::string& label, double start,
                            double span, const SyncProgress& progress) {
    const std::size_t n = files.size();
    const std::string total = integerText(static_cast<std::int64_t>(n));
    progress(label + " · 0/" + total, start);

    const std::size_t width = preparationWidth(seams_.system.activeProcessorCount(), n);
    std::size_t done = 0;
    runBoundedGroup<std::optional<std::string>>(
        n, width,
        [&](std::size_t index) -> std::optional<std::string> {
            try {
                feature(files[index]);
                return std::nullopt;
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
                return describe(std::current_exception());
            }
        },
        [&](std::size_t index, std::optional<std::string>& failure) {
            if (failure) {
                std::lock_guard lock(mutex_);
                failures_[FileURL::absoluteString(files[index])] = *failure;
            }
            ++done;
            const std::string name = FileURL::standardized(files[index]).filename().string();
            progress(label + " · " + name + " · " + integerText(static_cast<std::int64_t>(done)) + "/" +
                         total,
                     start + (span * static_cast<double>(done)) / static_cast<double>(n));
        });
}

} // namespace brevlund
