// Time to prepare media files cold (decode, filter, cache) and warm (cache
// hit), beside the time of a plain ffmpeg decode of the same file to mono
// 8 kHz floats:
//
//   prepare_bench [--minutes N] [FILE...]
//
// With no files it generates a stereo 48 kHz WAV and an AAC .mp4 of N minutes
// (default 30) in a temporary directory. Targets: cold within 1.3x of ffmpeg,
// warm under 2% of cold.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/MediaFiles.hpp"
#include "BenchSupport.hpp"
#include "brevlund/audio/AudioAnalysisStore.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/media/MediaProcess.hpp"

namespace {

using benchsupport::Clock;
using benchsupport::say;
using benchsupport::secondsSince;

// Returns whether the program succeeded. The child's output is not captured; what keeps ffmpeg
// quiet is the "-v error" that the callers pass.
bool runQuietly(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    return testfiles::runProgram(program, arguments, testfiles::ChildOutput::inherited);
}

// All in seconds; warm is the mean of one call.
struct Timing {
    double cold = 0;
    double warm = 0;
    double ffmpeg = 0;
};

// Times the cold call, then the warm ones, then ffmpeg. The order matters, since the cold call
// fills the cache that the warm ones hit. Cold means an empty store cache; the system's own file
// cache is left as it is.
Timing measure(const std::filesystem::path& file, const std::filesystem::path& work,
               const std::filesystem::path& ffmpeg) {
    Timing timing;
    const auto cache = work / "cache";
    // The directory is shared by the files measured in turn, so it is emptied before the store is
    // opened on it.
    std::filesystem::remove_all(cache);
    brevlund::AudioAnalysisStore store(cache);
    auto start = Clock::now();
    const brevlund::PreparedAudio prepared = store.prepare(file);
    timing.cold = secondsSince(start);

    // A single cache hit is too short to time well, so twenty are timed together and averaged: 0.1
    // s in total means 5 ms a call.
    const int warmRuns = 20;
    start = Clock::now();
    for (int i = 0; i < warmRuns; ++i)
        store.prepare(file);
    timing.warm = secondsSince(start) / warmRuns;

    const auto out = work / "ffmpeg-out.f32";
    start = Clock::now();
    // Asks for the form the store prepares, mono at 8 kHz. The absolute path begins with a slash,
    // so a file name that starts with a dash is not read as an option. The time includes starting
    // the process and writing the output.
    if (!runQuietly(ffmpeg, {"-v", "error", "-nostdin", "-i", std::filesystem::absolute(file).string(), "-ac",
                             "1", "-ar", "8000", "-f", "f32le", "-y", out.string()})) {
        throw std::runtime_error("ffmpeg failed on " + file.string());
    }
    timing.ffmpeg = secondsSince(start);
    std::filesystem::remove(out);
    say(file.filename().string() + ": " + brevlund::integerText(prepared.pcm.frameCount) +
        " samples, backend " + prepared.backend);
    return timing;
}

} // namespace

int main(int argc, char** argv) {
    try {
        double minutes = 30;
        std::vector<std::filesystem::path> files;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--minutes" && i + 1 < argc) {
                const auto value = brevlund::parseDouble(argv[++i]);
                // Written as a negated comparison so that NaN is refused along with zero and
                // negative numbers.
                if (!value || !(*value > 0))
                    throw std::runtime_error("--minutes needs a positive number");
                minutes = *value;
            } else {
                // Once a file is named nothing is generated, and --minutes has no effect.
                files.emplace_back(argument);
            }
        }
        // Needed even when files are given, because each one is also decoded by ffmpeg. Looked up
        // before the work directory is made.
        const auto ffmpeg = brevlund::MediaProcess::executable("ffmpeg");
        if (!ffmpeg)
            throw std::runtime_error("the ffmpeg program is needed for the comparison");

        const std::filesystem::path work = benchsupport::newWorkDirectory("prepare-bench");

        if (files.empty()) {
            const auto wav = work / "stereo48k.wav";
            const auto mp4 = work / "stereo-aac.mp4";
            say("Generating " + brevlund::shortestText(minutes) + "-minute inputs in " + work.string());
            // Stereo 48 kHz, the right channel louder.
            testfiles::writeToneWav(wav, 48000, minutes * 60, 0.3, {{0.05, 0.02}, {0.3, 0.1}});
            // Encoded from the WAV just written, so both inputs carry the same sound and differ in
            // container and codec.
            if (!runQuietly(*ffmpeg, {"-v", "error", "-nostdin", "-y", "-i", wav.string(), "-c:a", "aac",
                                      "-b:a", "128k", mp4.string()})) {
                throw std::runtime_error("ffmpeg could not make the AAC file");
            }
            files = {wav, mp4};
        }

        for (const auto& file : files) {
            const Timing t = measure(file, work, *ffmpeg);
            say("  cold prepare  " + brevlund::fixedText(t.cold, 3) + " s");
            say("  warm prepare  " + brevlund::fixedText(t.warm * 1000, 3) + " ms");
            say("  ffmpeg decode " + brevlund::fixedText(t.ffmpeg, 3) + " s");
            // For example, 2.6 s cold against 2 s for ffmpeg gives 1.300, just at the target.
            say("  cold / ffmpeg " + brevlund::fixedText(t.cold / t.ffmpeg, 3) + " (target <= 1.3)");
            say("  warm / cold   " + brevlund::fixedText(100 * t.warm / t.cold, 4) + " % (target < 2 %)");
        }
        std::filesystem::remove_all(work);
        // The targets are printed for the reader and not checked: a slow result still exits with
        // 0.
        return 0;
    } catch (...) {
        // Errors from the arguments, ffmpeg or the store end up here as one line and exit status
        // 1.
        say("prepare_bench: " + brevlund::describe(std::current_exception()));
        return 1;
    }
}
