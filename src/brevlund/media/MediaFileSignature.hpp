#pragma once
// The identity of one media file for every cache: resolved path, size,
// modification time and the analysis version the cached data belongs to.

#include <cstdint>
#include <filesystem>
#include <string>

#include "brevlund/core/Json.hpp"

namespace brevlund {

struct MediaFileSignature {
    static constexpr std::int64_t currentAnalysisVersion = 6;

    std::string canonicalPath;
    std::int64_t size = 0;
    double modificationTime = 0;
    std::int64_t analysisVersion = currentAnalysisVersion;

    // Takes the signature of the file at a location: the path is standardised
    // and its symbolic links resolved. A missing file throws the file system's
    // error; anything but a regular file throws XMLExportError.
    static MediaFileSignature of(const std::filesystem::path& url);

    // "version|path|size|mtime", the text the cache key hashes.
    std::string keyText() const;
    // 64 lower-case hexadecimal characters.
    std::string cacheKey() const;

    Json toJson() const;
    // Strict: all four keys, with their types (an integer literal is a valid time).
    static MediaFileSignature fromJson(const Json& json);

    friend bool operator==(const MediaFileSignature&, const MediaFileSignature&) = default;
};

} // namespace brevlund
