/*
 * Stores the description of a clip's prepared audio as JSON and decides whether a cached result
 * can stand in for a fresh analysis. An entry is a pair of files that share a key: raw samples and
 * a manifest holding the source's signature, frame count, envelope and origin. encodeManifest and
 * decodeManifest mirror each other, while reuse reads the manifest, checks it against the current
 * signature and the sample file's size, and only then builds a PreparedAudio. Nothing here writes
 * to disk.
 */
#include "brevlund/AnalysisSignalCache.hpp"

#include <climits>
#include <cmath>

#include "brevlund/core/FileIO.hpp"

namespace brevlund::AnalysisSignalCache {

namespace {
constexpr std::int64_t frameCountLimit = std::int64_t{1} << 61; // keeps 4 * frameCount inside a file offset
constexpr std::int64_t samplesPerEnvelopeValue = 80;
} // namespace

// The suffix is appended to the key, not swapped in as an extension, so a key containing a dot
// stays whole: "a.b" gives "a.b.f32".
std::filesystem::path sampleFile(const std::filesystem::path& cacheDirectory, const std::string& cacheKey) {
    return cacheDirectory / (cacheKey + ".f32");
}

std::filesystem::path manifestFile(const std::filesystem::path& cacheDirectory, const std::string& cacheKey) {
    return cacheDirectory / (cacheKey + ".audio.json");
}

// The key names must stay in step with those decodeManifest asks for.
std::string encodeManifest(const Manifest& manifest) {
    Json envelope = Json::array();
    for (double value : manifest.envelope) envelope.push_back(json::finite(value, "envelope value"));
    Json object{{"signature", manifest.signature.toJson()},
                {"frameCount", manifest.frameCount},
                {"envelope", std::move(envelope)},
                {"stream", manifest.stream},
                {"channel", manifest.channel},
                {"backend", manifest.backend}};
    return json::dump(object);
}

// Checks shape only. A stream of -1 decodes here and is turned down later by reuse, which holds
// the range checks.
Manifest decodeManifest(std::string_view text) {
    const Json object = json::parse(text);
    json::requireObject(object);
    Manifest manifest;
    manifest.signature = MediaFileSignature::fromJson(json::require(object, "signature"));
    manifest.frameCount = json::requireInt64(object, "frameCount");
    const Json& envelope = json::require(object, "envelope");
    if (!envelope.is_array()) throw JsonFormatError("expected an array: envelope");
    manifest.envelope.reserve(envelope.size());
    for (const Json& value : envelope) manifest.envelope.push_back(json::asDouble(value));
    manifest.stream = json::requireInt64(object, "stream");
    manifest.channel = json::requireInt64(object, "channel");
    manifest.backend = json::requireString(object, "backend");
    return manifest;
}

// Any exception, such as one from malformed JSON, ends as nullopt, so a caller sees a damaged
// entry just as it sees a stale one.
std::optional<PreparedAudio> reuse(const MediaFileSignature& current, const std::filesystem::path& manifestPath,
                                   const std::filesystem::path& samplePath) noexcept {
    try {
        const Manifest manifest = decodeManifest(readWholeFile(manifestPath));
        // Compared field by field; the time as an exact double.
        if (manifest.signature.canonicalPath != current.canonicalPath || manifest.signature.size != current.size ||
            manifest.signature.modificationTime != current.modificationTime ||
            manifest.signature.analysisVersion != current.analysisVersion) {
            return std::nullopt;
        }
        if (manifest.frameCount < 1 || manifest.frameCount >= frameCountLimit) return std::nullopt;
        // Integer division drops a last partial block: 8000 and 8079 frames both need 100 values,
        // and 79 frames need an empty envelope.
        if (static_cast<std::int64_t>(manifest.envelope.size()) != manifest.frameCount / samplesPerEnvelopeValue) {
            return std::nullopt;
        }
        for (double value : manifest.envelope) {
            if (!std::isfinite(value)) return std::nullopt;
        }
        // The record keeps them as int; anything wider cannot be ours.
        if (manifest.stream < 0 || manifest.channel < 0 || manifest.stream > INT_MAX || manifest.channel > INT_MAX) {
            return std::nullopt;
        }
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(samplePath, error);
        // Four bytes per frame, so 1000 frames need exactly 4000 bytes; a truncated or longer file
        // is refused. The limit on frameCount above keeps this product from overflowing.
        if (error || size != static_cast<std::uintmax_t>(manifest.frameCount) * 4) return std::nullopt;

        PreparedAudio prepared;
        prepared.signature = current;
        prepared.envelope = manifest.envelope;
        prepared.pcm = AnalysisPCM(samplePath, sampleRate, manifest.frameCount);
        // The narrowing is lossless because both values were checked to lie between 0 and INT_MAX.
        prepared.selectedStream = static_cast<int>(manifest.stream);
        prepared.selectedChannel = static_cast<int>(manifest.channel);
        prepared.backend = manifest.backend;
        return prepared;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace brevlund::AnalysisSignalCache
