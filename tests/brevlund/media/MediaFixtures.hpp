#pragma once
// Test media for the media index: WAV files synthesised here from a seeded
// generator of our own, and short files made with the ffmpeg program.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/MediaFiles.hpp"

namespace mediafixtures {

// A small linear congruential generator: the same numbers on every machine.
class SeededNoise {
  public:
    explicit SeededNoise(std::uint64_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    double next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / 4503599627370496.0 - 1.0;
    }

  private:
    std::uint64_t state_;
};

using testfiles::putLE;

// A 16-bit PCM WAV of seeded noise; frames may be 0 (a file with no duration).
inline void writeWav(const std::filesystem::path& path, int channels, int sampleRate, std::uint32_t frames,
                     std::uint64_t seed = 7) {
    std::string data;
    SeededNoise noise(seed);
    for (std::uint32_t i = 0; i < frames * static_cast<std::uint32_t>(channels); ++i) {
        auto sample = static_cast<std::int16_t>(noise.next() * 8000.0);
        putLE(data, static_cast<std::uint16_t>(sample), 2);
    }
    const std::string out = testfiles::wavHeader(sampleRate, channels, data.size()) + data;
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs /usr/bin/ffmpeg with an argument vector; true when it exits with 0.
inline bool runFFmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    return testfiles::runProgram("/usr/bin/ffmpeg", arguments, testfiles::ChildOutput::inherited);
}

inline bool haveFFmpeg() {
    return std::filesystem::exists("/usr/bin/ffmpeg");
}

} // namespace mediafixtures
