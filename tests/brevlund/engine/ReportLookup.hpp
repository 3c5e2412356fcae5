#pragma once
// Looking up a run report's matches in the run tests.

#include <filesystem>

#include "brevlund/core/FileURL.hpp"
#include "brevlund/engine/SyncRunReport.hpp"

namespace runtests {

// The camera's match with the reference, or nullptr when the report has none.
inline const brevlund::SourceSyncMatch* matchFor(const brevlund::SyncRunReport& report,
                                                 const std::filesystem::path& camera,
                                                 const std::filesystem::path& reference) {
    auto it = report.matches.find(brevlund::FileURL::absoluteString(camera));
    if (it == report.matches.end())
        return nullptr;
    for (const brevlund::SourceSyncMatch& match : it->second)
        if (match.reference == reference)
            return &match;
    return nullptr;
}

} // namespace runtests
