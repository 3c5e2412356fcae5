#pragma once
// Stand-ins for the engine's heavy steps: preparation, extraction and pair
// measurement that record how many run at once, can hold every task of the
// first wave until the whole wave has started, can block until cancelled, and
// can fail on request. Everything is thread-safe.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/engine/SyncEngine.hpp"

namespace enginefakes {

namespace fs = std::filesystem;
using namespace brevlund;

// A feature set that passes every value test of the feature cache.
inline AudioFeatureSet featureSet(double duration, std::size_t envelopePoints, std::size_t landmarks) {
    AudioFeatureSet set;
    set.duration = duration;
    set.envelope.assign(envelopePoints, 0.25);
    set.bands.assign(12, std::vector<float>(8, 0.5f));
    for (std::size_t i = 0; i < landmarks; ++i)
        set.landmarks.push_back(AudioLandmark{static_cast<std::uint32_t>(i), 0.01 * static_cast<double>(i)});
    set.windows = {InformativeWindow{0, duration, 1}};
    set.quality = 0.7;
    set.silenceFraction = 0.1;
    return set;
}

// Counts tasks in flight. A "wave" of n: each task waits until n tasks have
// started before it goes on, so that the first n run together for certain.
class Activity {
  public:
    struct Scope {
        Activity& activity;
        explicit Scope(Activity& a) : activity(a) { activity.enter(); }
        ~Scope() { activity.leave(); }
    };

    void setWave(int n) {
        std::lock_guard lock(mutex_);
        wave_ = n;
    }
    int maximum() const {
        std::lock_guard lock(mutex_);
        return maximum_;
    }
    int current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // Waits (cancellably) until the wave has started.
    void awaitWave() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, currentStopToken(), [&] { return started_ >= wave_; });
        checkCancellation();
    }
    // Blocks until the current task is cancelled, then throws the cancellation error.
    void blockUntilCancelled() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, currentStopToken(), [] { return false; });
        throw CancellationError{};
    }
    // Waits until the predicate over (started, current) holds; false after a
    // generous safety limit so that a broken engine fails instead of hanging.
    bool waitUntil(const std::function<bool(int started, int current)>& predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return predicate(started_, current_); });
    }
    void notify() { changed_.notify_all(); }

  private:
    void enter() {
        {
            std::lock_guard lock(mutex_);
            ++current_;
            ++started_;
            maximum_ = std::max(maximum_, current_);
        }
        changed_.notify_all();
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            --current_;
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    int current_ = 0;
    int started_ = 0;
    int maximum_ = 0;
    int wave_ = 0;
};

// A one-shot gate for ordering steps across threads.
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool isOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }
    // Waits for the gate, ignoring cancellation; fails after a safety limit.
    void pass() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; }))
            throw std::runtime_error("gate never opened");
    }
    // Waits for the gate or the current task's cancellation; true when opened.
    bool passUnlessCancelled() {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, currentStopToken(), [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;
};

// Waits until a condition polled from other state holds (engine state has no
// notification); false after a safety limit.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Prepared audio named after the canonical path; nothing is read from disk.
inline PreparedAudio preparedAudio(const fs::path& canonical) {
    PreparedAudio audio;
    audio.signature.canonicalPath = canonical.string();
    audio.signature.size = 1000;
    audio.signature.modificationTime = 1700000000.5;
    audio.envelope.assign(10, 0.0);
    audio.pcm = AnalysisPCM(canonical.parent_path() / (canonical.stem().string() + ".f32"), 8000, 16000);
    audio.backend = "AVFoundation";
    return audio;
}

// The preparation steps, with counters.
struct FakeFiles {
    Activity preparing;
    std::mutex mutex;
    std::map<fs::path, int> prepareCalls;
    int extractCalls = 0;
    std::set<std::string> failing;                     // file names whose preparation throws
    std::set<std::string> blocking;                    // file names whose preparation waits to be cancelled
    std::map<std::string, std::size_t> envelopePoints; // per file name (default 200)
    std::map<std::string, std::size_t> landmarks;      // per file name (default 20)
    bool holdWave = false;
    // Called inside every preparation with the file name and the number of
    // preparations of that file so far (1 for the first); may block or throw.
    std::function<void(const std::string& name, int call)> hook;

    SyncEngine::Seams seams(int cores, std::uint64_t memory = 16ull << 30) {
        SyncEngine::Seams s;
        s.prepareAudio = [this](const fs::path& canonical) { return prepare(canonical); };
        s.extractFeatures = [this](const PreparedAudio& audio) { return extract(audio); };
        s.system = SystemInformation::fixed(cores, memory);
        return s;
    }

    int callsFor(const fs::path& canonical) {
        std::lock_guard lock(mutex);
        auto it = prepareCalls.find(canonical);
        return it == prepareCalls.end() ? 0 : it->second;
    }
    int totalCalls() {
        std::lock_guard lock(mutex);
        int total = 0;
        for (const auto& [path, n] : prepareCalls)
            total += n;
        return total;
    }

    PreparedAudio prepare(const fs::path& canonical) {
        Activity::Scope scope(preparing);
        const std::string name = canonical.filename().string();
        int call;
        {
            std::lock_guard lock(mutex);
            call = ++prepareCalls[canonical];
        }
        if (holdWave)
            preparing.awaitWave();
        if (hook)
            hook(name, call);
        if (blocking.contains(name))
            preparing.blockUntilCancelled();
        if (failing.contains(name))
            throw XMLExportError("Cannot decode " + name);
        checkCancellation();
        return preparedAudio(canonical);
    }

    AudioFeatureSet extract(const PreparedAudio& audio) {
        const std::string name = fs::path(audio.signature.canonicalPath).filename().string();
        std::lock_guard lock(mutex);
        ++extractCalls;
        const std::size_t points = envelopePoints.contains(name) ? envelopePoints[name] : 200;
        const std::size_t count = landmarks.contains(name) ? landmarks[name] : 20;
        return featureSet(2, points, count);
    }
};

} // namespace enginefakes
