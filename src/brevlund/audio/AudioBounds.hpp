#pragma once
// The bounds a stream must keep to be prepared at all. No camera or recorder
// records below 4000 Hz (the analysis signal itself is 8000 Hz), and no take
// lasts a day; a header beyond either is wrong or hostile, and believing it
// would resample a tiny file into gigabytes of signal. Both are checked from
// the stream's facts before decoding and again while the signal is written.

#include <cstdint>
#include <filesystem>

namespace brevlund::AudioBounds {

inline constexpr int minimumSampleRate = 4000;           // Hz
inline constexpr double maximumSeconds = 24.0 * 3600;    // of analysis signal
inline constexpr std::int64_t maximumFrames = 691200000; // maximumSeconds at 8000 Hz

// Throw RefusedAudioError naming the file's last path component. A rate of 0
// or less and a duration that is not a number mean "not stated" and pass:
// the reader finds what such a stream really holds, and the frame bound
// stops it.
void checkSampleRate(int sampleRate, const std::filesystem::path& file);
void checkDuration(double seconds, const std::filesystem::path& file);
void checkFrames(std::int64_t frames, const std::filesystem::path& file);

} // namespace brevlund::AudioBounds
