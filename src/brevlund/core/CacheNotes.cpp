/*
 * Collects cache problems as report lines, one for each path concerned. A failed entry is noted
 * under its own path or passed on to its directory, so many failed entries in one directory give a
 * single line. The mutex guards the set of paths and the lines together.
 */
#include "brevlund/core/CacheNotes.hpp"

#include <algorithm>
#include <system_error>

#include "brevlund/core/Errors.hpp"

namespace brevlund {

namespace {

// The reason alone: the line names the path itself.
std::string reasonOf(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined, so it is answered first.
    if (!error)
        return "unknown reason";
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code().message();
    } catch (...) {
        return describe(std::current_exception());
    }
}

} // namespace

void CacheNotes::entryNotWritten(const std::filesystem::path& entry, std::exception_ptr error) {
    std::error_code ignored;
    // The error_code overload does not throw; a missing entry is simply no directory and falls
    // through to its parent.
    const std::filesystem::file_status status = std::filesystem::symlink_status(entry, ignored);
    // Only a directory blocks the rename that puts an entry in place.
    if (std::filesystem::is_directory(status)) {
        add(entry, "Analysis cache entry left as it is (not a file): " + entry.string());
        return;
    }
    directoryUnusable(entry.parent_path(), error);
}

void CacheNotes::directoryUnusable(const std::filesystem::path& directory, std::exception_ptr error) {
    add(directory, "Analysis cache directory not writable, files analysed without caching: " +
                       directory.string() + " (" + reasonOf(error) + ")");
}

void CacheNotes::add(const std::filesystem::path& subject, std::string line) {
    std::lock_guard lock(mutex_);
    // The first reason met for a path is kept; later ones are dropped.
    if (subjects_.insert(subject).second)
        lines_.push_back(std::move(line));
}

std::vector<std::string> CacheNotes::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void CacheNotes::clear() {
    std::lock_guard lock(mutex_);
    // Forgetting the paths too lets the same problem be noted again.
    subjects_.clear();
    lines_.clear();
}

void mergeCacheNotes(std::vector<std::string>& into, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (std::find(into.begin(), into.end(), line) == into.end())
            into.push_back(line);
    }
}

} // namespace brevlund
