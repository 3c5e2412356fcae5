#pragma once
// The handle of one background job of the model. The heavy part runs on a
// detached worker thread under the job's own stop token; the handle can ask it
// to stop and wait for its end. Dropping or replacing a handle neither stops
// nor joins the work (the model keeps the last handle after the job ended).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace quenlar {

class ModelJob {
  public:
    // Starts `work` on a new detached thread with a CancellationScope of the
    // job's stop token installed; `ended` runs on that thread after the work
    // has returned (or thrown: a worker lets nothing escape) and after the
    // handle reads as finished.
    static std::shared_ptr<ModelJob> start(std::function<void()> work, std::function<void()> ended);

    // Asks the work to stop; no effect once it has ended.
    void cancel();
    bool isCancelled() const;
    bool isFinished() const;
    // Waits at most `bound` for the end of the work; true when it has ended.
    bool waitFor(std::chrono::milliseconds bound) const;

  private:
    ModelJob() = default;
    void markFinished();

    std::stop_source stop_;
    mutable std::mutex mutex_;
    mutable std::condition_variable endedCondition_;
    bool finished_ = false;
};

} // namespace quenlar
