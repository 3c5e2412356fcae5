// A whole analysis run at the size of a real shoot, with a third of the
// cameras left to the recovery stage. Two recorders of 60 minutes (48 kHz
// stereo 16-bit WAV) and six cameras (48 kHz stereo AAC-LC in MP4) from three
// synthetic scenes of speech over music:
//   - four cameras of 20 minutes that each overlap one recorder;
//   - cam-a3 (12 minutes), which starts after its recorder has stopped and
//     shares sound only with cam-a2, so that only that partner camera can
//     place it;
//   - cam-u (15 minutes), from a scene that no recorder heard.
// The last two go into the recovery stage.
//
// Reports the cold run (empty cache), the warm run (a new engine on the same
// cache), the seconds of every stage of both, the time the ffmpeg program takes
// to decode the same files to mono 8 kHz floats one after the other, the
// direct comparisons of the recovery cameras alone (a run without recovery
// over the cold run's prepared files), and the peak memory of the process.
//
//   sync_bench [--work DIR] [--runs N]
//
// With --work the media are kept in DIR and reused by the next call; without
// it they are made in a temporary directory and removed afterwards. The media
// are made by a child process, so that the peak memory is the analysis' own.
// With --runs N every measurement is taken N times and the medians reported
// (the machine may be busy with other work).
//
// Targets: cold run within 1.5x the ffmpeg decode time; warm run at most 5 %
// of the cold run; peak memory under 1 GiB; the recovery stage no longer than
// the direct comparisons of the same cameras.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/MediaFiles.hpp"
#include "../tests/support/TestSignals.hpp"
#include "BenchSupport.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/media/MediaProcess.hpp"
#include "brevlund/platform/AllocatorArenas.hpp"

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// --- the shoot -----------------------------------------------------------------

constexpr double recorderSeconds = 3600;
// The first scene goes on after its recorder stops, for the cameras that
// stay longer.
constexpr double sceneSeconds[] = {4400, 3600, 900};
constexpr const char* mediaVersion = "2";

struct Camera {
    std::string name;
    int scene; // 0: the first recorder's, 1: the second's, 2: heard by no recorder
    testsignals::CameraTake take;
    bool recovered; // placed only through the recovery stage
};

std::vector<Camera> cameras() {
    using testsignals::CameraTake;
    return {
        {"cam-a1.mp4", 0,
         CameraTake{.offset = 300, .duration = 1200, .gainDB = -6, .snrDB = 20.0, .seed = 101}, false},
        // Its last five minutes lie beyond the first recorder.
        {"cam-a2.mp4", 0,
         CameraTake{.offset = 2700.25, .duration = 1200, .snrDB = 15.0, .echoDelay = 0.03, .seed = 102},
         false},
        // Starts after the first recorder has stopped; shares 250 s with cam-a2.
        {"cam-a3.mp4", 0, CameraTake{.offset = 3650, .duration = 720, .snrDB = 20.0, .seed = 105}, true},
        {"cam-b1.mp4", 1,
         CameraTake{.offset = 150.5, .rate = 1.00002, .duration = 1200, .snrDB = 20.0, .seed = 103}, false},
        {"cam-b2.mp4", 1,
         CameraTake{.offset = 2300, .duration = 1200, .snrDB = 12.0, .bandLimited = true, .seed = 104},
         false},
        {"cam-u.mp4", 2, CameraTake{.offset = 0, .duration = 900, .snrDB = 20.0, .seed = 106}, true},
    };
}

const char* const recorderNames[] = {"recorder-a.wav", "recorder-b.wav"};

std::vector<float> scene(int index) {
    const auto seed = static_cast<std::uint64_t>(1000 + 17 * index);
    std::vector<float> speech = testsignals::speechLike(sceneSeconds[index], seed);
    const std::vector<float> music = testsignals::musicLike(sceneSeconds[index], seed * 31 + 5);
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
    for (int s = 0; s < 3; ++s) {
        auto start = Clock::now();
        const std::vector<float> source = scene(s);
        say("  scene " + integerText(s + 1) + " synthesised in " + fixedText(secondsSince(start), 1) + " s");
        if (s < 2) {
            start = Clock::now();
            const auto recorded = static_cast<std::ptrdiff_t>(recorderSeconds * testsignals::sampleRate);
            encode(*ffmpeg, std::vector<float>(source.begin(), source.begin() + recorded),
                   directory / recorderNames[s]);
            say("  " + std::string(recorderNames[s]) + " written in " + fixedText(secondsSince(start), 1) +
                " s");
        }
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
    std::ofstream(directory / "complete") << mediaVersion << "\n";
    return 0;
}

bool mediaComplete(const fs::path& directory) {
    std::ifstream marker(directory / "complete");
    std::string version;
    return marker >> version && version == mediaVersion;
}

bool makeMedia(const fs::path& directory) {
    std::vector<std::string> arguments = {"--generate", directory.string()};
    return runQuietly("/proc/self/exe", arguments);
}

std::string verdict(bool met) {
    return met ? "met" : "NOT MET";
}

struct Measured {
    double seconds = 0;
    SyncRunReport report;
};

Measured timedRun(const fs::path& cache, const std::vector<fs::path>& cameraFiles,
                  const std::vector<fs::path>& recorderFiles, bool deepRecovery = true) {
    SyncSettings settings;
    settings.deepRecovery = deepRecovery;
    const auto start = Clock::now();
    Measured measured;
    {
        SyncEngine engine(cache, settings);
        measured.report = engine.run(cameraFiles, recorderFiles, {}, {}, {});
    }
    measured.seconds = secondsSince(start);
    return measured;
}

// The prepared files of a cache without its pair entries, linked rather than
// copied, so that a run over it prepares nothing and measures every pair.
void linkPreparedFiles(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    for (const auto& item : fs::directory_iterator(from)) {
        if (!item.path().filename().string().starts_with("pair-"))
            fs::create_hard_link(item.path(), to / item.path().filename());
    }
}

// Median seconds per stage over the runs.
std::map<std::string, double> medianStages(const std::vector<Measured>& runs) {
    std::map<std::string, std::vector<double>> all;
    for (const Measured& run : runs)
        for (const auto& [stage, seconds] : run.report.stageSeconds.value_or(std::map<std::string, double>{}))
            all[stage].push_back(seconds);
    std::map<std::string, double> out;
    for (const auto& [stage, values] : all)
        out[stage] = median(values);
    return out;
}

double stage(const std::map<std::string, double>& stages, const std::string& name) {
    auto it = stages.find(name);
    return it == stages.end() ? 0.0 : it->second;
}

} // namespace

int main(int argc, char** argv) {
    // As the application does.
    brevlund::platform::limitAllocatorArenas(static_cast<int>(std::thread::hardware_concurrency()));
    try {
        if (argc == 3 && std::string(argv[1]) == "--generate")
            return generate(argv[2]);

        std::optional<fs::path> keep;
        int runs = 1;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--work" && i + 1 < argc) {
                keep = fs::absolute(argv[++i]);
            } else if (argument == "--runs" && i + 1 < argc) {
                const auto n = parseInteger(argv[++i]);
                if (!n || *n < 1 || *n > 99)
                    throw std::invalid_argument("--runs takes a count from 1 to 99");
                runs = static_cast<int>(*n);
            } else {
                throw std::invalid_argument("usage: sync_bench [--work DIR] [--runs N]");
            }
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
        if (!mediaComplete(media)) {
            say("Making 2 recorders of 60 minutes and 6 cameras of 12 to 20 minutes in " + media.string());
            fs::remove_all(media);
            const auto start = Clock::now();
            if (!makeMedia(media))
                throw std::runtime_error("the media could not be made");
            say("  made in " + fixedText(secondsSince(start), 1) + " s");
        }

        std::vector<fs::path> cameraFiles, recorderFiles, recoveryCameras;
        for (const Camera& camera : cameras()) {
            cameraFiles.push_back(media / camera.name);
            if (camera.recovered)
                recoveryCameras.push_back(media / camera.name);
        }
        for (const char* name : recorderNames)
            recorderFiles.push_back(media / name);

        const fs::path cache = work / "cache";
        const fs::path directCache = work / "direct-cache";
        std::vector<double> decodes;
        std::vector<Measured> colds, warms, directs;
        for (int r = 0; r < runs; ++r) {
            // The ffmpeg program's decode of every file, one after the other.
            const fs::path decoded = work / "decoded.f32";
            auto start = Clock::now();
            for (const auto& list : {cameraFiles, recorderFiles}) {
                for (const fs::path& file : list) {
                    if (!runQuietly(*ffmpeg, {"-v", "error", "-nostdin", "-y", "-i", file.string(), "-ac",
                                              "1", "-ar", "8000", "-f", "f32le", decoded.string()}))
                        throw std::runtime_error("ffmpeg could not decode " + file.string());
                }
            }
            decodes.push_back(secondsSince(start));
            fs::remove(decoded);

            fs::remove_all(cache);
            colds.push_back(timedRun(cache, cameraFiles, recorderFiles));
            warms.push_back(timedRun(cache, cameraFiles, recorderFiles));
            // The direct comparisons of the recovery cameras, measured anew.
            linkPreparedFiles(cache, directCache);
            directs.push_back(timedRun(directCache, recoveryCameras, recorderFiles, false));
            fs::remove_all(directCache);
            say("run " + integerText(r + 1) + ": decode " + fixedText(decodes.back(), 3) + " s, cold " +
                fixedText(colds.back().seconds, 3) + " s, warm " + fixedText(warms.back().seconds, 3) + " s");
        }
        const double peak = peakMemoryBytes();
        const SyncRunReport& cold = colds.front().report;
        const SyncRunReport& warm = warms.front().report;

        say("Placements (first cold run):");
        bool placed = true;
        for (const Camera& camera : cameras()) {
            const auto found = cold.matches.find(FileURL::absoluteString(media / camera.name));
            const bool heard = camera.scene < 2;
            const SourceSyncMatch* best = nullptr;
            if (found != cold.matches.end()) {
                for (const SourceSyncMatch& match : found->second) {
                    if (match.decision.status == SyncStatus::synchronized) {
                        best = &match;
                        break;
                    }
                }
            }
            if (!best) {
                say("  " + camera.name + ": not synchronized" +
                    (heard ? "" : " (right: no recorder heard it)"));
                placed = placed && !heard;
                continue;
            }
            const bool right = heard && best->reference == media / recorderNames[camera.scene] &&
                               std::fabs(best->decision.model.offset - camera.take.offset) < 0.01 &&
                               best->decision.recovered == camera.recovered;
            placed = placed && right;
            say("  " + camera.name + ": " + best->reference.filename().string() + " synchronized at " +
                fixedText(best->decision.model.offset, 4) + " s (true " + fixedText(camera.take.offset, 4) +
                " s), confidence " + fixedText(best->decision.confidence, 3) +
                (best->decision.recovered ? ", recovered" : "") + (right ? "" : "  WRONG"));
        }
        for (const auto& [key, text] : cold.failures)
            say("  failure " + key + ": " + text);

        const auto coldStages = medianStages(colds);
        const auto warmStages = medianStages(warms);
        say("Stages, median seconds      cold      warm");
        for (const auto& [name, seconds] : coldStages)
            say("  " + name + std::string(std::max<std::size_t>(26, name.size() + 1) - name.size(), ' ') +
                fixedText(seconds, 3) + "  " + fixedText(stage(warmStages, name), 3));
        std::map<std::string, int> perStage;
        for (const SyncPairDiagnostic& pair : cold.diagnostics)
            ++perStage[pair.stage];
        std::string counts;
        for (const auto& [name, count] : perStage)
            counts += " " + name + " " + integerText(count);
        say("  comparisons:" + counts + "; pairs at once " +
            integerText(cold.maxPairConcurrency.value_or(0)));

        const double decodeSeconds = median(decodes);
        std::vector<double> coldSeconds, warmSeconds, shares;
        for (int r = 0; r < runs; ++r) {
            coldSeconds.push_back(colds[static_cast<std::size_t>(r)].seconds);
            warmSeconds.push_back(warms[static_cast<std::size_t>(r)].seconds);
            shares.push_back(warms[static_cast<std::size_t>(r)].seconds /
                             colds[static_cast<std::size_t>(r)].seconds);
        }
        const double coldMedian = median(coldSeconds);
        const double ratio = coldMedian / decodeSeconds;
        const double warmShare = median(shares);
        const double recoverySeconds = stage(coldStages, "recoveryIncludingAuxiliaryPreparation") -
                                       stage(coldStages, "auxiliaryPreparation");
        const double directOfThem = stage(medianStages(directs), "directComparisons");

        const std::string of = runs > 1 ? " (median of " + integerText(runs) + ")" : "";
        say("ffmpeg decode   " + fixedText(decodeSeconds, 3) + " s" + of);
        say("cold run        " + fixedText(coldMedian, 3) + " s  (" + fixedText(ratio, 2) +
            "x the decode; target <= 1.5x: " + verdict(ratio <= 1.5) + ")");
        say("warm run        " + fixedText(median(warmSeconds), 3) + " s  (" + fixedText(100 * warmShare, 2) +
            " % of the cold run; target <= 5 %: " + verdict(warmShare <= 0.05) + ")");
        say("recovery stage  " + fixedText(recoverySeconds, 3) + " s for " +
            integerText(static_cast<std::int64_t>(recoveryCameras.size())) +
            " cameras; their direct comparisons " + fixedText(directOfThem, 3) +
            " s (target: no longer: " + verdict(recoverySeconds <= directOfThem) + ")");
        say("peak memory     " + fixedText(peak / (1024.0 * 1024.0), 1) +
            " MiB  (target < 1024 MiB: " + verdict(peak < 1024.0 * 1024 * 1024) + ")");
        say("warm run hits   features " + integerText(warm.cacheHits) + "/8, pairs " +
            integerText(warm.pairCacheHits.value_or(0)) + "/" +
            integerText(static_cast<std::int64_t>(warm.diagnostics.size())));

        if (!keep)
            fs::remove_all(work);
        const bool met = ratio <= 1.5 && warmShare <= 0.05 && peak < 1024.0 * 1024 * 1024 &&
                         recoverySeconds <= directOfThem;
        return placed && met ? 0 : 1;
    } catch (...) {
        say("sync_bench: " + describe(std::current_exception()));
        return 2;
    }
}
