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

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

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

inline void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16-bit PCM WAV of seeded noise; frames may be 0 (a file with no duration).
inline void writeWav(const std::filesystem::path& path, int channels, int sampleRate, std::uint32_t frames,
                     std::uint64_t seed = 7) {
    std::string data;
    SeededNoise noise(seed);
    for (std::uint32_t i = 0; i < frames * static_cast<std::uint32_t>(channels); ++i) {
        auto sample = static_cast<std::int16_t>(noise.next() * 8000.0);
        putLE(data, static_cast<std::uint16_t>(sample), 2);
    }
    std::string out = "RIFF";
    putLE(out, static_cast<std::uint32_t>(36 + data.size()), 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, static_cast<std::uint32_t>(channels), 2);
    putLE(out, static_cast<std::uint32_t>(sampleRate), 4);
    putLE(out, static_cast<std::uint32_t>(sampleRate * channels * 2), 4);
    putLE(out, static_cast<std::uint32_t>(channels * 2), 2);
    putLE(out, 16, 2);
    out += "data";
    putLE(out, static_cast<std::uint32_t>(data.size()), 4);
    out += data;
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs /usr/bin/ffmpeg with an argument vector; true when it exits with 0.
inline bool runFFmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool haveFFmpeg() {
    return std::filesystem::exists("/usr/bin/ffmpeg");
}

} // namespace mediafixtures
