#pragma once
// File identity: every table, report key, hint key and graph node names a file
// through these helpers, so that one file always has one text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevlund::FileURL {

// Absolute (relative paths resolved against the current directory) and
// lexically normal: no ".", "..", repeated or trailing separators. Symbolic
// links are kept.
std::filesystem::path standardized(const std::filesystem::path& path);

// "file://" + the standardised path, with every byte outside the letters,
// digits and -._~!$&'()*+,;=:@/ written as upper-case %XX.
std::string absoluteString(const std::filesystem::path& path);

// Percent-encodes a path text with the rule above (no standardisation).
std::string encodePath(std::string_view path);

// The exact inverse of absoluteString: the path of a "file://" text, or no
// value when the text is not such a URL or holds a malformed escape.
std::optional<std::filesystem::path> pathFromString(std::string_view text);

// The standardised path with every symbolic link resolved; the file must exist.
// Throws std::filesystem::filesystem_error.
std::filesystem::path canonical(const std::filesystem::path& path);

} // namespace brevlund::FileURL
