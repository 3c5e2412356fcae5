// The bounds of audio preparation: a long real file still prepares, and
// headers beyond the bounds are refused at once.
//
//   bounds_bench [--hours N]
//
// Writes a mono 48 kHz 16-bit WAV of N hours (default 10) into a temporary
// directory and prepares it cold, saying the time and the peak memory of the
// process; then prepares a WAV whose header claims 1 Hz and a Matroska file
// whose header claims a day and a second, saying how long each refusal took
// and how many files the cache directory holds afterwards. Targets: the long
// file prepares (about 30 s and 420 MB for 10 hours before the bounds
// existed); each refusal takes well under a second and caches nothing.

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

std::size_t filesIn(const std::filesystem::path& directory) {
    std::size_t n = 0;
    if (std::filesystem::exists(directory)) {
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
            ++n;
    }
    return n;
}

void refuse(const std::filesystem::path& file, const std::filesystem::path& cache) {
    std::filesystem::remove_all(cache);
    brevlund::AudioAnalysisStore store(cache);
    const auto start = Clock::now();
    std::string outcome = "prepared (not refused)";
    try {
        store.prepare(file);
    } catch (const brevlund::RefusedAudioError& e) {
        outcome = e.what();
    }
    const double seconds = secondsSince(start);
    say(file.filename().string() + ": " + outcome);
    say("  refused in    " + brevlund::fixedText(seconds * 1000, 1) + " ms (target < 1000 ms)");
    say("  cache files   " + brevlund::integerText(static_cast<std::int64_t>(filesIn(cache))) +
        " (target 0)");
}

} // namespace

int main(int argc, char** argv) {
    try {
        double hours = 10;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--hours" && i + 1 < argc) {
                const auto value = brevlund::parseDouble(argv[++i]);
                if (!value || !(*value > 0) || !(*value < 24))
                    throw std::runtime_error("--hours needs a number above 0 and below 24");
                hours = *value;
            } else {
                throw std::runtime_error("unknown argument " + argument);
            }
        }
        const auto ffmpeg = brevlund::MediaProcess::executable("ffmpeg");
        if (!ffmpeg)
            throw std::runtime_error("the ffmpeg program is needed for the crafted Matroska header");

        const std::filesystem::path work = benchsupport::newWorkDirectory("bounds-bench");
        const auto cache = work / "cache";

        const auto longFile = work / "long take.wav";
        say("Writing a " + brevlund::shortestText(hours) + "-hour mono 48 kHz WAV in " + work.string());
        testfiles::writeToneWav(longFile, 48000, hours * 3600, 0.01, {{0.3, 0.05}});
        const double before = benchsupport::peakMemoryBytes();
        {
            brevlund::AudioAnalysisStore store(cache);
            const auto start = Clock::now();
            const brevlund::PreparedAudio prepared = store.prepare(longFile);
            const double seconds = secondsSince(start);
            say(longFile.filename().string() + ": " + brevlund::integerText(prepared.pcm.frameCount) +
                " samples (" + brevlund::fixedText(prepared.duration() / 3600, 3) + " h), backend " +
                prepared.backend);
            say("  cold prepare  " + brevlund::fixedText(seconds, 1) + " s");
            say("  peak memory   " + brevlund::fixedText(benchsupport::peakMemoryBytes() / 1048576, 0) +
                " MB (" + brevlund::fixedText(before / 1048576, 0) + " MB before preparing)");
        }
        std::filesystem::remove(longFile);

        const auto oneHertz = work / "one hertz.wav";
        testfiles::writeClaimingWav(oneHertz, 1);
        refuse(oneHertz, cache);
        const auto overlong = work / "a day and a second.mka";
        testfiles::writeClaimingMatroska(*ffmpeg, overlong, 86401);
        refuse(overlong, cache);

        std::filesystem::remove_all(work);
        return 0;
    } catch (...) {
        say("bounds_bench: " + brevlund::describe(std::current_exception()));
        return 1;
    }
}
