#pragma once
// One AudioFeatureSet in a compact little-endian file of its own, protected by
// a SHA-256 digest of everything before it:
//
//   "QNAF0001", version (u64 = 1), duration, envelopeRate, spectralRate,
//   quality, silenceFraction (f64 each), envelope (u64 count, f64 values),
//   band count (u64) and per band (u64 count, f32 values), landmark count (u64)
//   and per landmark (u32 hash, f64 time), window count (u64) and per window
//   (f64 start, duration, information), SHA-256 of all preceding bytes.
//
// No padding anywhere. Stateless: any number of files may be read and written
// at once; a reader sees a complete old or complete new file.

#include <filesystem>
#include <stdexcept>

#include "brevlund/features/FeatureRecords.hpp"

namespace brevlund::AudioFeatureCache {

// The one rejection of a feature file; callers do not learn which test failed.
class CacheError : public std::runtime_error {
  public:
    enum class Case { invalid };
    CacheError() : std::runtime_error("The feature cache file is invalid.") {}
    Case errorCase() const { return Case::invalid; }
};

// Reads and checks a feature file. Throws CacheError for any content that fails
// the digest, layout or value tests, and the file system's error
// (std::system_error) unchanged when the file cannot be read.
AudioFeatureSet load(const std::filesystem::path& location);

// The value tests every loaded set passes: version 1, finite positive rates and
// duration, finite values everywhere, silence fraction in [0, 1], landmark and
// window times not negative, window durations positive.
bool passesValueTests(const AudioFeatureSet& features);

// Writes the set atomically. Throws CacheError when its version is not 1
// (nothing is written) and the file system's error when the write fails.
// Applies none of the value tests of loading.
void store(const AudioFeatureSet& features, const std::filesystem::path& location);

} // namespace brevlund::AudioFeatureCache
