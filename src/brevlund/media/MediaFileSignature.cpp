/*
 * Builds a file's identity from its resolved path and its stat data. The cache key is the hash of
 * a text made from the four fields, so a file that has grown or moved gets another key. The JSON
 * form carries the same four fields, not the key, which is computed anew on each call.
 */
#include "brevlund/media/MediaFileSignature.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/platform/Sha256.hpp"

namespace brevlund {

MediaFileSignature MediaFileSignature::of(const std::filesystem::path& url) {
    std::filesystem::path resolved = FileURL::canonical(url);
    struct stat info {};
    // The resolved path is the one examined, so that path, size and time describe the same file
    // whichever link led to it.
    if (::stat(resolved.c_str(), &info) != 0) {
        throw std::filesystem::filesystem_error("Cannot read file attributes", resolved,
                                                std::error_code(errno, std::generic_category()));
    }
    if (!S_ISREG(info.st_mode)) throw XMLExportError("Not a media file: " + resolved.string());
    MediaFileSignature signature;
    signature.canonicalPath = resolved.string();
    signature.size = static_cast<std::int64_t>(info.st_size);
    // Seconds and nanoseconds become one number: 1700000000 s and 500000000 ns give 1700000000.5.
    // It is part of the key text, so another formula would change the keys.
    signature.modificationTime =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    signature.analysisVersion = currentAnalysisVersion;
    return signature;
}

std::string MediaFileSignature::keyText() const {
    return integerText(analysisVersion) + "|" + canonicalPath + "|" + integerText(size) + "|" +
           shortestText(modificationTime);
}

std::string MediaFileSignature::cacheKey() const { return sha256Hex(keyText()); }

Json MediaFileSignature::toJson() const {
    return Json{{"canonicalPath", canonicalPath},
                {"size", size},
                {"modificationTime", json::finite(modificationTime, "modification time")},
                {"analysisVersion", analysisVersion}};
}

MediaFileSignature MediaFileSignature::fromJson(const Json& j) {
    MediaFileSignature signature;
    signature.canonicalPath = json::requireString(j, "canonicalPath");
    signature.size = json::requireInt64(j, "size");
    signature.modificationTime = json::requireDouble(j, "modificationTime");
    // The stored version is kept, not replaced by the current one, so a signature from an older
    // version compares unequal to a fresh one.
    signature.analysisVersion = json::requireInt64(j, "analysisVersion");
    return signature;
}

} // namespace brevlund
