#pragma once
// Media for the audio tests, made on the spot: synthesised signals from a
// seeded generator of our own, written as WAV, and containers made with the
// ffmpeg program (run with an argument vector, no shell).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <iterator>

#include <unistd.h>

#include "support/MediaFiles.hpp"

namespace testmedia {

// splitmix64: the same numbers on every machine.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

  private:
    std::uint64_t state_;
};

inline const std::filesystem::path ffmpegProgram = "/usr/bin/ffmpeg";
inline const std::filesystem::path ffprobeProgram = "/usr/bin/ffprobe";

inline bool haveFFmpeg() {
    return ::access(ffmpegProgram.c_str(), X_OK) == 0;
}

using testfiles::runProgram;

// ffmpeg -v error -nostdin -y ARGS; throws when it fails.
inline void ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (!runProgram(ffmpegProgram, all))
        throw std::runtime_error("ffmpeg failed to make a test file");
}

using testfiles::putLE;
using testfiles::writeWav;

// An MPEG-TS stream of two AAC segments joined byte for byte: 2 s of mono,
// then 2 s of stereo. Its parts are left beside it.
inline void writeLayoutChangeStream(const std::filesystem::path& joined) {
    const std::filesystem::path first = joined.parent_path() / "mono.ts";
    const std::filesystem::path second = joined.parent_path() / "stereo.ts";
    ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=48000:d=2", "-c:a", "aac", "-f", "mpegts", first.string()});
    ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=48000:d=2,pan=stereo|c0=c0|c1=c0", "-c:a", "aac",
            "-output_ts_offset", "2", "-f", "mpegts", second.string()});
    std::ofstream out(joined, std::ios::binary);
    out << std::ifstream(first, std::ios::binary).rdbuf() << std::ifstream(second, std::ios::binary).rdbuf();
    if (!out)
        throw std::runtime_error("cannot write " + joined.string());
}

// Seeded noise, per channel scaled by gains (interleaved output).
inline std::vector<float> noise(std::uint64_t seed, int sampleRate, double seconds,
                                const std::vector<double>& gains) {
    Random random(seed);
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    const std::size_t channels = gains.size();
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            out[i * channels + c] = static_cast<float>(random.uniform() * gains[c]);
        }
    }
    return out;
}

// Raw little-endian floats of a file.
inline std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / 4);
    if (!values.empty()) // data() of an empty vector may be null
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

using testfiles::writeFloats;

using testfiles::writeClaimingWav;

inline void writeClaimingMatroska(const std::filesystem::path& path, double seconds) {
    testfiles::writeClaimingMatroska(ffmpegProgram, path, seconds);
}

} // namespace testmedia
