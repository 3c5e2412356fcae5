#pragma once
// Test and benchmark media written on the spot: 16-bit PCM WAV files, raw
// little-endian floats, and programs such as ffmpeg run to completion with an
// argument vector (no shell).

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testfiles {

inline void putLE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 44-byte header of a 16-bit PCM WAV whose sample data is `dataBytes` long.
inline std::string wavHeader(int sampleRate, int channels, std::uint64_t dataBytes) {
    const auto rate = static_cast<std::uint64_t>(sampleRate);
    const auto count = static_cast<std::uint64_t>(channels);
    std::string out = "RIFF";
    putLE(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, count, 2);
    putLE(out, rate, 4);
    putLE(out, rate * count * 2, 4);
    putLE(out, count * 2, 2);
    putLE(out, 16, 2);
    out += "data";
    putLE(out, dataBytes, 4);
    return out;
}

// The whole file: interleaved samples in [-1, 1], clamped and rounded to 16 bits.
inline std::string wavBytes(int sampleRate, int channels, const std::vector<float>& interleaved) {
    std::string data;
    data.reserve(interleaved.size() * 2);
    for (float v : interleaved) {
        const double x = std::clamp(static_cast<double>(v), -1.0, 1.0);
        putLE(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0))), 2);
    }
    return wavHeader(sampleRate, channels, data.size()) + data;
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

inline void writeWav(const std::filesystem::path& path, int sampleRate, int channels,
                     const std::vector<float>& interleaved) {
    writeBytes(path, wavBytes(sampleRate, channels, interleaved));
}

inline void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

enum class ChildOutput { discarded, inherited };

// Runs a program to completion with its input from /dev/null; true when it
// exits with status 0.
inline bool runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       ChildOutput output = ChildOutput::discarded) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output == ChildOutput::discarded)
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

// Long 16-bit WAV media written in blocks, so that hours cost no memory: a
// 440 Hz tone whose loudness swells at `swellHz`, under seeded noise (one
// value per frame); channel c mixes them as gains[c] = {tone, noise}.
inline void writeToneWav(const std::filesystem::path& path, int sampleRate, double seconds, double swellHz,
                         const std::vector<std::pair<double, double>>& gains) {
    const auto rate = static_cast<std::uint64_t>(sampleRate);
    const auto frames = static_cast<std::uint64_t>(seconds * static_cast<double>(rate));
    std::ofstream out(path, std::ios::binary);
    const std::string header =
        wavHeader(sampleRate, static_cast<int>(gains.size()), frames * gains.size() * 2);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::uint64_t state = 12345;
    std::vector<std::int16_t> block;
    const double twoPi = 6.283185307179586;
    for (std::uint64_t i = 0; i < frames; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
        const double t = static_cast<double>(i) / static_cast<double>(rate);
        const double tone = std::sin(twoPi * 440 * t) * (0.5 + 0.5 * std::sin(twoPi * swellHz * t));
        for (const auto& [toneGain, noiseGain] : gains)
            block.push_back(
                static_cast<std::int16_t>(std::lround((toneGain * tone + noiseGain * noise) * 32767)));
        if (block.size() >= 1 << 16 || i + 1 == frames) {
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 2));
            block.clear();
        }
    }
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A WAV whose header claims mono 16-bit at `sampleRate` Hz and a 1 MB data
// chunk, followed by only 4000 bytes of silence.
inline void writeClaimingWav(const std::filesystem::path& path, int sampleRate) {
    std::string bytes = wavHeader(sampleRate, 1, 1'000'000);
    bytes.append(4000, '\0');
    writeBytes(path, bytes);
}

// A Matroska file holding 0.1 s of 8 kHz audio, made by `ffmpeg`, whose header
// states a duration of `seconds`: the Duration element of its segment
// information (ID 44 89, an 8-byte big-endian float in milliseconds) is rewritten.
inline void writeClaimingMatroska(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                                  double seconds) {
    if (!runProgram(ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=r=8000:d=0.1",
                             "-c:a", "pcm_s16le", "-write_crc32", "0", path.string()}))
        throw std::runtime_error("ffmpeg could not make " + path.string());
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t at = bytes.find(std::string("\x44\x89\x88", 3));
    if (at == std::string::npos || at + 11 > bytes.size())
        throw std::runtime_error("no duration element in " + path.string());
    const auto bits = std::bit_cast<std::uint64_t>(seconds * 1000);
    for (int i = 0; i < 8; ++i)
        bytes[at + 3 + static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
    writeBytes(path, bytes);
}

} // namespace testfiles
