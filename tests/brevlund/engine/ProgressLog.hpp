#pragma once
// Records the progress calls of a run, and can act on each text as it comes
// (for example to cancel the run at a given moment).

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brevlund/engine/SyncEngine.hpp"

namespace runfakes {

using brevlund::SyncProgress;

struct ProgressLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> calls;
    // Called with each text after it is logged (on the run's thread).
    std::function<void(const std::string&)> onCall;

    SyncProgress callback() {
        return [this](const std::string& text, double fraction) {
            {
                std::lock_guard lock(mutex);
                calls.emplace_back(text, fraction);
            }
            if (onCall)
                onCall(text);
        };
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& call : calls)
            out.push_back(call.first);
        return out;
    }
    bool contains(const std::string& text) {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // The fraction of the first call with the text, or none.
    std::optional<double> fractionOf(const std::string& text) {
        std::lock_guard lock(mutex);
        for (const auto& call : calls)
            if (call.first == text)
                return call.second;
        return std::nullopt;
    }
};

} // namespace runfakes
