#pragma once
// Two independent synthetic scenes written as 8 kHz mono WAV files: the
// reference recordings R1 (scene A, 0–120 s) and R2 (scene B, 0–120 s), the
// cameras C1 (A, 10–40 s, noisy), C2 (B, 25.5–55.5 s, noisy, a name with a
// space) and C3 (A, 150–180 s: it overlaps no reference), and the additional
// file X (A, 100–200 s), which bridges C3 to R1. And a dialogue scene whose
// two references leave a gap that one camera alone fills.

#include <filesystem>
#include <string>
#include <vector>

#include "brevlund/audio/TestMedia.hpp"
#include "support/SeededRandom.hpp"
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

// A dialogue: two voices of fixed pitch taking turns of 4 to 12 s.
inline std::vector<float> dialogue(double seconds, std::uint64_t seed) {
    SeededRandom random(seed);
    const auto total = static_cast<std::size_t>(seconds * testsignals::sampleRate);
    std::vector<float> out;
    for (bool first = true; out.size() < total; first = !first) {
        const std::vector<float> turn =
            testsignals::speechLike(random.uniform(4, 12), random.next(), first ? 120 : 195);
        out.insert(out.end(), turn.begin(), turn.end());
    }
    out.resize(total);
    return out;
}

// A dialogue scene recorded by two references with a gap between them and
// three cameras: R1 hears 0–150 s, R2 210–330 s; camera A 60–170 s, camera B
// 190–300 s, and G 150–210 s, heard only in the gap, overlapping A and B by
// 20 s each. Only its partners can place G.
struct GapScene {
    fs::path r1, r2, a, g, b;

    std::vector<fs::path> cameras() const { return {a, g, b}; }
    std::vector<fs::path> references() const { return {r1, r2}; }
};

inline GapScene makeGapScene(const fs::path& directory) {
    fs::create_directories(directory);
    const std::vector<float> talk = dialogue(330, 71);
    const auto part = [&](double from, double to) {
        return std::vector<float>(talk.begin() + static_cast<long>(from * testsignals::sampleRate),
                                  talk.begin() + static_cast<long>(to * testsignals::sampleRate));
    };
    GapScene s{directory / "R1.wav", directory / "R2.wav", directory / "A.wav", directory / "G.wav",
               directory / "B.wav"};
    testmedia::writeWav(s.r1, testsignals::sampleRate, 1, part(0, 150));
    testmedia::writeWav(s.r2, testsignals::sampleRate, 1, part(210, 330));
    writeTake(s.a, talk, {.offset = 60, .duration = 110, .snrDB = 20.0, .seed = 31});
    writeTake(s.g, talk, {.offset = 150, .duration = 60, .snrDB = 20.0, .seed = 32});
    writeTake(s.b, talk, {.offset = 190, .duration = 110, .snrDB = 20.0, .seed = 33});
    return s;
}

} // namespace runscenes
