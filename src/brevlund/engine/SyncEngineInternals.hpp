#pragma once
// The engine's table entries for running preparations; private to the engine's
// source files.

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "brevlund/engine/SyncEngine.hpp"

namespace brevlund {

// One running preparation of a canonical file, shared by every task waiting
// for it. The engine's table owns it; waiters hold it only while they wait.
struct SyncEngine::Preparation {
    std::shared_future<PreparedFeature> result;

    // Set by the preparation thread once `result` is ready.
    std::mutex mutex;
    std::condition_variable_any finishedChanged;
    bool finished = false;

    // Guarded by the engine's mutex. The preparation is stopped only when the
    // last of its waiters is cancelled; it is then abandoned, and a new
    // request for the file starts a fresh preparation instead of joining it.
    std::stop_source stop;
    int waiters = 0;
    bool abandoned = false;

    // Waits until the result is ready or `token` stops; true when ready.
    bool wait(std::stop_token token) {
        std::unique_lock lock(mutex);
        return finishedChanged.wait(lock, token, [this] { return finished; });
    }
    void markFinished() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        finishedChanged.notify_all();
    }
};

// The thread of one preparation, joined by the engine once it has ended or
// when the engine is destroyed.
struct SyncEngine::PreparationThread {
    std::jthread thread;
    std::atomic<bool> ended{false};
};

} // namespace brevlund
