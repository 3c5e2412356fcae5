#pragma once
// The cache file pair of one prepared file: "<cacheKey>.f32", the raw sample
// file, and "<cacheKey>.audio.json", its manifest; and the test that decides
// whether a cached pair can be reused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/audio/AnalysisPCM.hpp"
#include "brevlund/core/Json.hpp"
#include "brevlund/media/MediaFileSignature.hpp"

namespace brevlund::AnalysisSignalCache {

// Every cached signal has this rate; the manifest does not store it.
inline constexpr double sampleRate = 8000;

struct Manifest {
    MediaFileSignature signature;
    std::int64_t frameCount = 0;
    std::vector<double> envelope;
    std::int64_t stream = 0;
    std::int64_t channel = 0;
    std::string backend;
};

std::filesystem::path sampleFile(const std::filesystem::path& cacheDirectory, const std::string& cacheKey);
std::filesystem::path manifestFile(const std::filesystem::path& cacheDirectory, const std::string& cacheKey);

// Compact JSON with the six keys. A non-finite envelope value throws std::domain_error.
std::string encodeManifest(const Manifest& manifest);
// Strict: all six keys with their types, in any order; other keys ignored.
// Throws JsonFormatError.
Manifest decodeManifest(std::string_view text);

// The cached pair for the file's current signature, or no value when any part
// of it is missing, unreadable or inconsistent. Never throws.
std::optional<PreparedAudio> reuse(const MediaFileSignature& current,
                                   const std::filesystem::path& manifestFile,
                                   const std::filesystem::path& sampleFile) noexcept;

} // namespace brevlund::AnalysisSignalCache
