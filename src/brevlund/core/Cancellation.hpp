#pragma once
// Cooperative cancellation. The scope that runs a task installs its stop token
// as the thread's current token; code deep inside tests it with
// checkCancellation() at the points where stopping is safe.

#include <memory>
#include <optional>
#include <stop_token>

#include "brevlund/core/Errors.hpp"

namespace brevlund {

// The current thread's stop token (a token that can never stop when no scope is set).
std::stop_token currentStopToken();

// True when the current task was asked to stop.
bool isCancelled();

// Throws CancellationError when the current task was asked to stop.
void checkCancellation();

// Installs a stop token as the current one for the lifetime of the scope and
// restores the previous one afterwards.
class CancellationScope {
public:
    explicit CancellationScope(std::stop_token token);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    std::stop_token previous_;
};

// A stop source for a child task that stops when its parent's token stops,
// or when requested itself.
class LinkedStopSource {
public:
    explicit LinkedStopSource(std::stop_token parent = currentStopToken());
    std::stop_token token() const { return source_.get_token(); }
    void requestStop() { source_.request_stop(); }
    std::stop_source& source() { return source_; }

private:
    struct Forward {
        std::stop_source* target;
        void operator()() const { target->request_stop(); }
    };
    std::stop_source source_;
    std::optional<std::stop_callback<Forward>> link_;
};

} // namespace brevlund
