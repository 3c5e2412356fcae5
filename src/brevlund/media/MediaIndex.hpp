#pragma once
// The media scan: walks folders for media files, takes explicit files as they
// are, probes every file through the metadata cache (two at a time) and returns
// the records in path order with the problems met on the way.

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brevlund/media/IndexedMedia.hpp"
#include "brevlund/media/MediaMetadataCache.hpp"
#include "brevlund/media/MediaProbe.hpp"

namespace brevlund::MediaIndex {

// The file extensions the folder walk accepts, compared after lower-casing.
inline constexpr std::array<std::string_view, 14> extensions = {
    "mp4", "mov", "mxf", "mts", "m2ts", "avi", "mkv", "wav", "aiff", "aif", "flac", "mp3", "m4a", "aac"};

// Whether a file name's extension, lower-cased, is one of `extensions`.
bool hasMediaExtension(const std::filesystem::path& path);

// The user's caches directory + "Quenlar/Analysis-v6". Nothing in the system
// uses it; the application passes its own cache directory to scan.
std::filesystem::path defaultCacheDirectory();

// How many files the scan probes at once, whatever the number of cores.
inline constexpr std::size_t probeWidth = 2;

// Replaceable steps of a scan, for tests.
struct ScanSeams {
    // Probes one file on a metadata-cache miss; inspect when empty.
    MediaProber prober;
    // Called before the walk lists a folder; throwing a filesystem_error makes
    // the folder unreadable to the walk.
    std::function<void(const std::filesystem::path& folder)> beforeListingFolder;
};

// Walks the folders (recursively; hidden items, symbolic links and files with
// other extensions skipped; an unreadable subfolder becomes an issue), adds the
// explicit files unfiltered, creates the cache directory, and probes every
// file once through the metadata cache. Throws CancellationError (after every
// probe has stopped); every per-file or per-folder problem is an issue of the
// result, and a cache directory or entry that cannot be written is one of its
// cache notes (the files are probed all the same).
MediaIndexSnapshot scan(const std::vector<std::filesystem::path>& directories,
                        const std::vector<std::filesystem::path>& explicitFiles,
                        const std::filesystem::path& cacheDirectory, const ScanSeams& seams = {});

// The order of scan results: path texts compared as Unicode scalar values after
// canonical composition (NFC); texts that compose alike fall back to bytes.
bool pathOrderPrecedes(const std::string& a, const std::string& b);

} // namespace brevlund::MediaIndex
