/*
 * Runs a piece of work on a detached thread and lets its handle cancel it or wait for it. The
 * worker runs the work under the job's stop token, marks the job finished, wakes waiters and then
 * calls the ended callback. The finished flag is guarded by the mutex.
 */
#include "quenlar/model/ModelJob.hpp"

#include <thread>

#include "brevlund/core/Cancellation.hpp"

namespace quenlar {

std::shared_ptr<ModelJob> ModelJob::start(std::function<void()> work, std::function<void()> ended) {
    std::shared_ptr<ModelJob> job(new ModelJob());
    // The lambda holds its own reference to the job, so the mutex and stop source outlive a
    // dropped handle.
    std::thread([job, work = std::move(work), ended = std::move(ended)]() mutable {
        {
            brevlund::CancellationScope scope(job->stop_.get_token());
            try {
                work();
            } catch (...) {
                // The work reports its own outcome; nothing may escape a thread.
            }
            work = nullptr; // release what the work captured before the job reads as ended
        }
        job->markFinished();
        try {
            if (ended)
                ended();
        } catch (...) {
        }
    }).detach();
    return job;
}

void ModelJob::cancel() {
    // Sharing the lock with markFinished keeps a finished job from being marked cancelled
    // afterwards.
    std::lock_guard lock(mutex_);
    if (!finished_)
        stop_.request_stop();
}

bool ModelJob::isCancelled() const {
    return stop_.stop_requested();
}

bool ModelJob::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool ModelJob::waitFor(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return endedCondition_.wait_for(lock, bound, [this] { return finished_; });
}

void ModelJob::markFinished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    endedCondition_.notify_all();
}

} // namespace quenlar
