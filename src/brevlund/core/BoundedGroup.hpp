#pragma once
// Bounded parallel work: `count` tasks on at most `width` fixed worker slots,
// coordinated by the calling thread.
//
// The coordinator receives every finished task in completion order and
// handles it (`finished`) on its own thread, one at a time; only then does the
// next task start, so at most `width` tasks run at once (a sliding window over
// the task list, in list order). Every task runs under a stop token linked to
// the caller's, and every worker catches everything it meets and hands it to
// the coordinator as an exception_ptr.
//
// When the caller is cancelled, when a task throws or when `finished` throws,
// the remaining tasks are asked to stop and every worker is joined before the
// error passes up: CancellationError for the caller's cancellation, the
// thrown error otherwise.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "brevlund/core/Cancellation.hpp"

namespace brevlund {

template <class Result>
void runBoundedGroup(std::size_t count, std::size_t width, const std::function<Result(std::size_t)>& task,
                     const std::function<void(std::size_t, Result&)>& finished) {
    if (count == 0)
        return;
    if (width < 1)
        width = 1;
    if (width > count)
        width = count;

    struct Completion {
        std::size_t index;
        std::optional<Result> result;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable_any changed;
    std::size_t permits = width; // tasks the coordinator allows to start
    std::size_t next = 0;        // the next task to start
    bool closing = false;
    std::deque<Completion> completed;

    const std::stop_token caller = currentStopToken();
    LinkedStopSource group(caller);

    auto worker = [&] {
        CancellationScope scope(group.token());
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return closing || permits > 0; });
                if (closing)
                    return;
                --permits;
                index = next++;
            }
            Completion completion{index, std::nullopt, nullptr};
            try {
                completion.result.emplace(task(index));
            } catch (...) {
                completion.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                completed.push_back(std::move(completion));
            }
            changed.notify_all();
        }
    };

    std::vector<std::jthread> workers;
    auto close = [&](bool cancel) {
        if (cancel)
            group.requestStop();
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        changed.notify_all();
        workers.clear(); // joins every worker
    };

    try {
        for (std::size_t i = 0; i < width; ++i)
            workers.emplace_back(worker);
        std::size_t started = width;
        for (std::size_t handled = 0; handled < count; ++handled) {
            std::optional<Completion> completion;
            {
                std::unique_lock lock(mutex);
                if (!changed.wait(lock, caller, [&] { return !completed.empty(); }))
                    throw CancellationError{};
                completion.emplace(std::move(completed.front()));
                completed.pop_front();
            }
            if (completion->error)
                std::rethrow_exception(completion->error);
            checkCancellation();
            finished(completion->index, *completion->result);
            if (started < count) {
                {
                    std::lock_guard lock(mutex);
                    ++permits;
                }
                ++started;
                changed.notify_all();
            }
        }
    } catch (...) {
        close(true);
        throw;
    }
    close(false);
}

// Independent tasks that stand in for a loop run one after another: `count`
// tasks on at most `width` workers, their results in task order. An error
// other than cancellation is held until every task has ended; then the error
// of the first failing task in `order` (the task order when empty) passes up,
// which is the error the loop would have met first.
template <class Result>
std::vector<Result> runSideBySide(std::size_t count, std::size_t width,
                                  const std::function<Result(std::size_t)>& task,
                                  const std::vector<std::size_t>& order = {}) {
    // Workers hand their result or error over; only the coordinator writes
    // them in place (results of bool share words).
    struct Ended {
        std::optional<Result> result;
        std::exception_ptr failure;
    };
    std::vector<Result> results(count);
    std::vector<std::exception_ptr> failures(count);
    runBoundedGroup<Ended>(
        count, width,
        [&](std::size_t k) {
            Ended ended;
            try {
                ended.result.emplace(task(k));
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
                ended.failure = std::current_exception();
            }
            return ended;
        },
        [&](std::size_t k, Ended& ended) {
            if (ended.failure)
                failures[k] = ended.failure;
            else
                results[k] = std::move(*ended.result);
        });
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = order.empty() ? i : order[i];
        if (failures[k])
            std::rethrow_exception(failures[k]);
    }
    return results;
}

} // namespace brevlund
