// A whole analysis run at the size of a real shoot: 4 cameras of 20 minutes
// (48 kHz stereo AAC-LC in MP4) and 2 recorders of 60 minutes (48 kHz stereo
// 16-bit WAV), made from two synthetic scenes. Reports the cold run (empty
// cache), the warm run (a new engine on the same cache), the time the ffmpeg
// program takes to decode the same files to mono 8 kHz floats, one after the
// other, and the peak memory of the process.
//
//   sync_bench [--work DIR]
//
// With --work the media are kept in DIR and reused by the next call; without
// it they are made in a temporary directory and removed afterwards. The media
// are made by a child process, so that the peak memory is the analysis' own.
//
// Targets: cold run within 2x the ffmpeg decode time; warm run under 5 % of
// the cold run; peak memory under 1 GiB.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/MediaFiles.hpp"
#include "../tests/support/TestSignals.hpp"
#include "BenchSupport.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/media/MediaProcess.hpp"

namespace fs = std::filesystem;
using namespace brevlund;

namespace {

using benchsupport::Clock;
using benchsupport::peakMemoryBytes;
using benchsupport::say;
using benchsupport::secondsSince;

bool runQuietly(const fs::path& program, const std::vector<std::string>& arguments) {
    return testfiles::runProgram(program, arguments, testfiles::ChildOutput::inherited);
}

// --- the shoot -----------------------------------------------------------------

constexpr double referenceSeconds = 3600;
constexpr double cameraSeconds = 1200;

struct Camera {
    std::string name;
    int scene; // 0: the first recorder's scene, 1: the second's
    testsignals::CameraTake take;
};

std::vector<Camera> cameras() {
    using testsignals::CameraTake;
    return {
        {"cam-a1.mp4", 0,
         CameraTake{.offset = 300, .duration = cameraSeconds, .gainDB = -6, .snrDB = 20.0, .seed = 101}},
        {"cam-a2.mp4", 0,
         CameraTake{
             .offset = 2000.25, .duration = cameraSeconds, .snrDB = 15.0, .echoDelay = 0.03, .seed = 102}},
        {"cam-b1.mp4", 1,
         CameraTake{.offset = 150.5, .rate = 1.00002, .duration = cameraSeconds, .snrDB = 20.0, .seed = 103}},
        {"cam-b2.mp4", 1,
         CameraTake{
             .offset = 2300, .duration = cameraSeconds, .snrDB = 12.0, .bandLimited = true, .seed = 104}},
    };
}

const char* const referenceNames[] = {"recorder-a.wav", "recorder-b.wav"};

std::vector<float> scene(std::uint64_t seed) {
    std::vector<float> speech = testsignals::speechLike(referenceSeconds, seed);
    const std::vector<float> music = testsignals::musicLike(referenceSeconds, seed * 31 + 5);
    for (std::size_t i = 0; i < speech.size() && i < music.size(); ++i)
        speech[i] += 0.5f * music[i];
    return speech;
}

// Encodes 8 kHz mono floats as 48 kHz stereo in the format the name asks for.
void encode(const fs::path& ffmpeg, const std::vector<float>& samples, const fs::path& destination) {
    const fs::path raw = destination.string() + ".f32";
    testfiles::writeFloats(raw, samples);
    std::vector<std::string> arguments = {
        "-v",  "error", "-nostdin", "-y",         "-f",  "f32le",           "-ar", "8000",
        "-ac", "1",     "-i",       raw.string(), "-af", "aresample=48000", "-ac", "2"};
    if (destination.extension() == ".wav") {
        arguments.insert(arguments.end(), {"-c:a", "pcm_s16le"});
    } else {
        // The encoder's fast coder without its optional tools: the decoder's
        // work is that of any AAC-LC stream, and the media are made in a
        // fraction of the default coder's time.
        arguments.insert(arguments.end(), {"-c:a", "aac", "-aac_coder", "fast", "-aac_pns", "0", "-aac_tns",
                                           "0", "-aac_is", "0", "-aac_ms", "0", "-b:a", "128k"});
    }
    arguments.push_back(destination.string());
    const bool ok = runQuietly(ffmpeg, arguments);
    fs::remove(raw);
    if (!ok)
        throw std::runtime_error("ffmpeg could not make " + destination.string());
}

int generate(const fs::path& directory) {
    const auto ffmpeg = MediaProcess::executable("ffmpeg");
    if (!ffmpeg)
        throw std::runtime_error("the ffmpeg program is needed to make the media");
    fs::create_directories(directory);
    for (int s = 0; s < 2; ++s) {
        auto start = Clock::now();
        const std::vector<float> source = scene(static_cast<std::uint64_t>(1000 + 17 * s));
        say("  scene " + integerText(s + 1) + " synthesised in " + fixedText(secondsSince(start), 1) + " s");
        start = Clock::now();
        encode(*ffmpeg, source, directory / referenceNames[s]);
        say("  " + std::string(referenceNames[s]) + " written in " + fixedText(secondsSince(start), 1) +
            " s");
        for (const Camera& camera : cameras()) {
            if (camera.scene != s)
                continue;
            start = Clock::now();
            const std::vector<float> recording = testsignals::cameraRecording(source, camera.take);
            const double heard = secondsSince(start);
            start = Clock::now();
            encode(*ffmpeg, recording, directory / camera.name);
            say("  " + camera.name + " heard in " + fixedText(heard, 1) + " s, encoded in " +
                fixedText(secondsSince(start), 1) + " s");
        }
    }
    std::ofstream(directory / "complete") << "1\n";
    return 0;
}

bool makeMedia(const fs::path& directory) {
    std::vector<std::string> arguments = {"--generate", directory.string()};
    return runQuietly("/proc/self/exe", arguments);
}

std::string verdict(bool met) {
    return met ? "met" : "NOT MET";
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--generate")
            return generate(argv[2]);

        std::optional<fs::path> keep;
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--work" && i + 1 < argc)
                keep = fs::absolute(argv[++i]);
            else
                throw std::invalid_argument("usage: sync_bench [--work DIR]");
        }
        const auto ffmpeg = MediaProcess::executable("ffmpeg");
        if (!ffmpeg)
            throw std::runtime_error("the ffmpeg program is needed for the comparison");

        fs::path work;
        if (keep) {
            work = *keep;
        } else {
            work = benchsupport::newWorkDirectory("sync-bench");
        }
        const fs::path media = work / "media";
        if (!fs::exists(media / "complete")) {
            say("Making 2 recorders of 60 minutes and 4 cameras of 20 minutes in " + media.string());
            const auto start = Clock::now();
            if (!makeMedia(media))
                throw std::runtime_error("the media could not be made");
            say("  made in " + fixedText(secondsSince(start), 1) + " s");
        }

        std::vector<fs::path> cameraFiles, referenceFiles;
        for (const Camera& camera : cameras())
            cameraFiles.push_back(media / camera.name);
        for (const char* name : referenceNames)
            referenceFiles.push_back(media / name);

        // The ffmpeg program's decode of every file, one after the other.
        const fs::path decoded = work / "decoded.f32";
        auto start = Clock::now();
        for (const auto& list : {cameraFiles, referenceFiles}) {
            for (const fs::path& file : list) {
                if (!runQuietly(*ffmpeg, {"-v", "error", "-nostdin", "-y", "-i", file.string(), "-ac", "1",
                                          "-ar", "8000", "-f", "f32le", decoded.string()}))
                    throw std::runtime_error("ffmpeg could not decode " + file.string());
            }
        }
        const double decodeSeconds = secondsSince(start);
        fs::remove(decoded);

        const fs::path cache = work / "cache";
        fs::remove_all(cache);
        start = Clock::now();
        SyncRunReport cold;
        {
            SyncEngine engine(cache, SyncSettings());
            cold = engine.run(cameraFiles, referenceFiles, {}, {}, {});
        }
        const double coldSeconds = secondsSince(start);

        start = Clock::now();
        SyncRunReport warm;
        {
            SyncEngine engine(cache, SyncSettings());
            warm = engine.run(cameraFiles, referenceFiles, {}, {}, {});
        }
        const double warmSeconds = secondsSince(start);
        const double peak = peakMemoryBytes();

        say("Placements (cold run):");
        bool placed = true;
        for (const Camera& camera : cameras()) {
            const auto& list = cold.matches.at(FileURL::absoluteString(media / camera.name));
            if (list.empty()) {
                say("  " + camera.name + ": no decision");
                placed = false;
                continue;
            }
            const SourceSyncMatch& best = list.front();
            const bool right = best.reference == media / referenceNames[camera.scene] &&
                               best.decision.status == SyncStatus::synchronized;
            placed = placed && right;
            say("  " + camera.name + ": " + best.reference.filename().string() + " " +
                std::string(syncStatusText(best.decision.status)) + " at " +
                fixedText(best.decision.model.offset, 4) + " s (true " + fixedText(camera.take.offset, 4) +
                " s), confidence " + fixedText(best.decision.confidence, 3));
        }
        for (const auto& [key, text] : cold.failures)
            say("  failure " + key + ": " + text);

        say("Stages of the cold run:");
        for (const auto& [stage, seconds] : cold.stageSeconds.value())
            say("  " + stage + " " + fixedText(seconds, 3) + " s");
        say("  pairs at once " + integerText(cold.maxPairConcurrency.value_or(0)));

        const double ratio = coldSeconds / decodeSeconds;
        const double warmShare = warmSeconds / coldSeconds;
        say("ffmpeg decode   " + fixedText(decodeSeconds, 3) + " s");
        say("cold run        " + fixedText(coldSeconds, 3) + " s  (" + fixedText(ratio, 2) +
            "x the decode; target <= 2x: " + verdict(ratio <= 2) + ")");
        say("warm run        " + fixedText(warmSeconds, 3) + " s  (" + fixedText(100 * warmShare, 2) +
            " % of the cold run; target < 5 %: " + verdict(warmShare < 0.05) + ")");
        say("peak memory     " + fixedText(peak / (1024.0 * 1024.0), 1) +
            " MiB  (target < 1024 MiB: " + verdict(peak < 1024.0 * 1024 * 1024) + ")");
        say("warm run hits   features " + integerText(warm.cacheHits) + "/6, pairs " +
            integerText(warm.pairCacheHits.value_or(0)) + "/" +
            integerText(static_cast<std::int64_t>(warm.diagnostics.size())));

        if (!keep)
            fs::remove_all(work);
        return placed && ratio <= 2 && warmShare < 0.05 && peak < 1024.0 * 1024 * 1024 ? 0 : 1;
    } catch (...) {
        say("sync_bench: " + describe(std::current_exception()));
        return 2;
    }
}
