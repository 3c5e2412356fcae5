#pragma once
// A cache is never the reason a file cannot be analysed: an entry that cannot
// be written (a directory in its place, a cache directory that cannot be
// created or written) leaves the cache as it is and the work goes on
// uncached. Each such problem becomes one line for the diagnostics of the run
// report. Thread-safe.

#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace brevlund {

class CacheNotes {
  public:
    // The entry at `entry` could not be written (`error` says why). Noted as
    // the entry when a directory holds its place, otherwise as its directory,
    // which then cannot take new files at all.
    void entryNotWritten(const std::filesystem::path& entry, std::exception_ptr error);
    // The cache directory cannot be created or written.
    void directoryUnusable(const std::filesystem::path& directory, std::exception_ptr error);

    // One line per entry or directory, in the order first met.
    std::vector<std::string> lines() const;
    void clear();

  private:
    void add(const std::filesystem::path& subject, std::string line);

    mutable std::mutex mutex_;
    std::set<std::filesystem::path> subjects_;
    std::vector<std::string> lines_;
};

// Adds the lines not yet in `into`, keeping the order.
void mergeCacheNotes(std::vector<std::string>& into, const std::vector<std::string>& lines);

} // namespace brevlund
