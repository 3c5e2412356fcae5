#pragma once
// Two independent synthetic scenes written as 8 kHz mono WAV files: the
// reference recordings R1 (scene A, 0–120 s) and R2 (scene B, 0–120 s), the
// cameras C1 (A, 10–40 s, noisy), C2 (B, 25.5–55.5 s, noisy, a name with a
// space) and C3 (A, 150–180 s: it overlaps no reference), and the additional
// file X (A, 100–200 s), which bridges C3 to R1.

#include <filesystem>
#include <string>
#include <vector>

#include "brevlund/audio/TestMedia.hpp"
#include "support/TestSignals.hpp"

namespace runscenes {

namespace fs = std::filesystem;

struct Scenes {
    fs::path r1, r2, c1, c2, c3, x;

    std::vector<fs::path> cameras() const { return {c1, c2, c3}; }
    std::vector<fs::path> references() const { return {r1, r2}; }
    std::vector<fs::path> additional() const { return {x}; }
};

// A scene: speech over quieter music, from one seed.
inline std::vector<float> scene(double seconds, std::uint64_t seed) {
    std::vector<float> speech = testsignals::speechLike(seconds, seed);
    const std::vector<float> music = testsignals::musicLike(seconds, seed * 31 + 5);
    for (std::size_t i = 0; i < speech.size() && i < music.size(); ++i)
        speech[i] += 0.5f * music[i];
    return speech;
}

inline void writeTake(const fs::path& file, const std::vector<float>& source,
                      const testsignals::CameraTake& take) {
    testmedia::writeWav(file, testsignals::sampleRate, 1, testsignals::cameraRecording(source, take));
}

// Writes the six files into `directory`.
inline Scenes makeScenes(const fs::path& directory) {
    fs::create_directories(directory);
    const std::vector<float> a = scene(200, 11);
    const std::vector<float> b = scene(120, 23);
    Scenes s;
    s.r1 = directory / "R1.wav";
    s.r2 = directory / "R2.wav";
    s.c1 = directory / "C1.wav";
    s.c2 = directory / "camera two.wav";
    s.c3 = directory / "C3.wav";
    s.x = directory / "X.wav";
    testmedia::writeWav(s.r1, testsignals::sampleRate, 1,
                        std::vector<float>(a.begin(), a.begin() + 120 * testsignals::sampleRate));
    testmedia::writeWav(s.r2, testsignals::sampleRate, 1, b);
    writeTake(s.c1, a, {.offset = 10, .duration = 30, .snrDB = 20.0, .seed = 3});
    writeTake(s.c2, b, {.offset = 25.5, .duration = 30, .snrDB = 20.0, .seed = 4});
    writeTake(s.c3, a, {.offset = 150, .duration = 30, .snrDB = std::nullopt, .seed = 5});
    writeTake(s.x, a, {.offset = 100, .duration = 100, .snrDB = std::nullopt, .seed = 6});
    return s;
}

} // namespace runscenes
