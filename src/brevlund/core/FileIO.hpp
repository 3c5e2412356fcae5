#pragma once
// Whole-file reads and atomic writes.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brevlund {

// Writes the bytes to a unique temporary file in the target's directory, flushes
// it and renames it over the target. The temporary is removed on every failure.
// Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& target, std::span<const std::byte> bytes);
void writeFileAtomically(const std::filesystem::path& target, std::string_view text);

// Reads a whole file. Throws std::system_error.
std::string readWholeFile(const std::filesystem::path& path);

// The items of a folder in byte order of their names, so that a walk does not
// depend on the file system's listing order. When the folder cannot be listed
// to its end, `error` tells why and `items` holds those listed before.
struct FolderItem {
    std::string name;
    bool directory = false; // a folder itself, not a link to one
};
struct FolderListing {
    std::vector<FolderItem> items;
    std::error_code error;
};
FolderListing listFolderSorted(const std::filesystem::path& folder);

// Writes all bytes to a descriptor, retrying short writes and EINTR. Throws std::system_error.
void writeAll(int fd, const void* data, std::size_t size);

// The directory for temporary files: $TMPDIR, else /tmp.
std::filesystem::path temporaryDirectory();

// The XDG data directory ($XDG_DATA_HOME, else ~/.local/share) and cache
// directory ($XDG_CACHE_HOME, else ~/.cache).
std::filesystem::path applicationSupportDirectory();
std::filesystem::path userCachesDirectory();

} // namespace brevlund
