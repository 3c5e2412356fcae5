/*
 * Holds one current stop token per thread, which scopes swap and restore and the checks read.
 */
#include "brevlund/core/Cancellation.hpp"

namespace brevlund {

namespace {
thread_local std::stop_token tCurrent;
}

std::stop_token currentStopToken() { return tCurrent; }

bool isCancelled() { return tCurrent.stop_requested(); }

void checkCancellation() {
    if (tCurrent.stop_requested()) throw CancellationError{};
}

CancellationScope::CancellationScope(std::stop_token token) : previous_(tCurrent) {
    tCurrent = std::move(token);
}

CancellationScope::~CancellationScope() { tCurrent = std::move(previous_); }

LinkedStopSource::LinkedStopSource(std::stop_token parent) {
    // If the parent has already stopped, the callback runs during emplace and the child starts out
    // stopped.
    if (parent.stop_possible()) link_.emplace(parent, Forward{&source_});
}

} // namespace brevlund
