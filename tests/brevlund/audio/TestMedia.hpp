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

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// Runs a program to completion; true when it exits with status 0. Output is discarded.
inline bool runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ffmpeg -v error -nostdin -y ARGS; throws when it fails.
inline void ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (!runProgram(ffmpegProgram, all))
        throw std::runtime_error("ffmpeg failed to make a test file");
}

inline void putLE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// 16-bit PCM WAV of interleaved samples in [-1, 1].
inline void writeWav(const std::filesystem::path& path, int sampleRate, int channels,
                     const std::vector<float>& interleaved) {
    std::string data;
    data.reserve(interleaved.size() * 2);
    for (float v : interleaved) {
        double x = std::max(-1.0, std::min(1.0, static_cast<double>(v)));
        putLE(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0))), 2);
    }
    std::string out = "RIFF";
    putLE(out, 36 + data.size(), 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, static_cast<std::uint64_t>(channels), 2);
    putLE(out, static_cast<std::uint64_t>(sampleRate), 4);
    putLE(out, static_cast<std::uint64_t>(sampleRate) * static_cast<std::uint64_t>(channels) * 2, 4);
    putLE(out, static_cast<std::uint64_t>(channels) * 2, 2);
    putLE(out, 16, 2);
    out += "data";
    putLE(out, data.size(), 4);
    out += data;
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file)
        throw std::runtime_error("cannot write test WAV");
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
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

inline void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    if (!file)
        throw std::runtime_error("cannot write test floats");
}

} // namespace testmedia
