#pragma once
// The single-pair accuracy cases: synthetic reference recordings, the camera
// takes made from them, and what the decision must say about each. Shared by
// the accuracy tests and the accuracy benchmark so that both measure the same.

#include <array>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SinglePairRoad.hpp"
#include "TestSignals.hpp"

namespace accuracy {

using brevlund::SyncStatus;

enum class Source { speech, music, repeated };
enum class Camera { take, unrelated, silent };

struct Expectation {
    std::vector<SyncStatus> statuses;
    double offsetTolerance = -1; // seconds, against the take's offset; negative: not checked
    bool rateExactlyOne = false;
    std::optional<double> ppm; // expected drift, checked within ppmTolerance
    double ppmTolerance = 10;
    std::string reason; // a reason the decision must carry; empty: none required
};

struct Case {
    std::string name;
    Source source = Source::speech;
    Camera camera = Camera::take;
    testsignals::CameraTake take;
    Expectation expect;
};

inline Expectation expect(std::vector<SyncStatus> statuses, double offsetTolerance = -1,
                          bool rateExactlyOne = false, std::optional<double> ppm = std::nullopt) {
    Expectation e;
    e.statuses = std::move(statuses);
    e.offsetTolerance = offsetTolerance;
    e.rateExactlyOne = rateExactlyOne;
    e.ppm = ppm;
    return e;
}

inline constexpr double referenceSeconds = 200;
inline constexpr double passageStart = 20, passageRepeat = 100, passageSeconds = 30;

inline std::vector<Case> cases() {
    using testsignals::CameraTake;
    const auto take = [](double offset, double duration) {
        CameraTake t;
        t.offset = offset;
        t.duration = duration;
        return t;
    };
    const SyncStatus sync = SyncStatus::synchronized;
    std::vector<Case> list;

    list.push_back({"clean speech, 90 s camera", Source::speech, Camera::take, take(37.25, 90),
                    expect({sync}, 0.00025, true)});
    list.push_back({"clean music, 90 s camera", Source::music, Camera::take, take(21.5, 90),
                    expect({sync}, 0.00025, true)});
    {
        CameraTake t = take(61.125, 60);
        t.gainDB = -12;
        t.snrDB = 20;
        t.seed = 2;
        list.push_back({"-12 dB gain, SNR 20 dB", Source::speech, Camera::take, t, expect({sync}, 0.0005)});
    }
    {
        CameraTake t = take(12.75, 60);
        t.bandLimited = true;
        t.snrDB = 10;
        t.echoDelay = 0.023;
        t.seed = 3;
        list.push_back(
            {"band-limited, SNR 10 dB, echo", Source::speech, Camera::take, t, expect({sync}, 0.001)});
        t.offset = 40;
        t.seed = 4;
        list.push_back(
            {"music band-limited, SNR 10 dB, echo", Source::music, Camera::take, t, expect({sync}, 0.001)});
    }
    {
        CameraTake t = take(90.5, 60);
        t.snrDB = 0;
        t.seed = 5;
        list.push_back(
            {"SNR 0 dB", Source::speech, Camera::take, t, expect({sync, SyncStatus::probable}, 0.002)});
    }
    list.push_back(
        {"negative offset -8.5 s", Source::speech, Camera::take, take(-8.5, 60), expect({sync}, 0.0005)});
    list.push_back({"fractional delay 0.37 sample", Source::speech, Camera::take,
                    take(50 - 0.37 / testsignals::sampleRate, 60),
                    expect({sync}, 0.5 / testsignals::sampleRate)});
    {
        CameraTake t = take(10, 180);
        t.rate = 1 + 100e-6;
        list.push_back({"drift +100 ppm over 180 s", Source::speech, Camera::take, t,
                        expect({sync}, 0.002, false, 100.0)});
        t = take(45, 120);
        t.rate = 1 - 150e-6;
        list.push_back({"drift -150 ppm over 120 s", Source::speech, Camera::take, t,
                        expect({sync}, 0.002, false, -150.0)});
        t = take(70, 60);
        t.rate = 1 + 20e-6;
        list.push_back(
            {"drift 20 ppm over 60 s", Source::speech, Camera::take, t, expect({sync}, 0.002, true)});
    }
    {
        CameraTake t = take(0, 60);
        t.seed = 999;
        // Chance fingerprint peaks of 60 s of dense speech gather 70 to 80
        // votes; only the votes above the strongest rival count.
        Expectation unrelated = expect({SyncStatus::unmatched, SyncStatus::probable});
        list.push_back({"unrelated recording", Source::speech, Camera::unrelated, t, unrelated});
    }
    list.push_back({"camera = a passage that occurs twice", Source::repeated, Camera::take,
                    take(passageStart, passageSeconds), expect({SyncStatus::ambiguous})});
    Expectation silent = expect({SyncStatus::unmatched});
    silent.reason = "No method found enough shared audio";
    list.push_back({"silent camera", Source::speech, Camera::silent, take(0, 60), silent});
    return list;
}

// The reference recordings, each synthesised and prepared on first use.
class References {
  public:
    explicit References(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::vector<float>& samples(Source s) { return entry(s).samples; }
    const singlepair::Recording& recording(Source s) {
        Entry& e = entry(s);
        if (!e.recording)
            e.recording = singlepair::prepare(e.samples, directory_, "reference-" + std::to_string(int(s)));
        return *e.recording;
    }

  private:
    struct Entry {
        std::vector<float> samples;
        std::optional<singlepair::Recording> recording;
    };

    Entry& entry(Source s) {
        Entry& e = entries_[static_cast<std::size_t>(s)];
        if (e.samples.empty()) {
            switch (s) {
            case Source::speech:
                e.samples = testsignals::speechLike(referenceSeconds, 101);
                break;
            case Source::music:
                e.samples = testsignals::musicLike(referenceSeconds * 0.75, 202);
                break;
            case Source::repeated: {
                e.samples = testsignals::speechLike(150, 303);
                const auto passage = testsignals::speechLike(passageSeconds, 404);
                testsignals::placePassage(e.samples, passage, passageStart);
                testsignals::placePassage(e.samples, passage, passageRepeat);
                break;
            }
            }
        }
        return e;
    }

    std::filesystem::path directory_;
    std::array<Entry, 3> entries_;
};

struct Result {
    singlepair::Outcome outcome;
    double offsetError = std::numeric_limits<double>::quiet_NaN(); // decided offset minus the take's
    double seconds = 0; // preparing the camera, measuring the pair and deciding
};

inline std::vector<float> cameraSamples(const Case& c, References& references) {
    switch (c.camera) {
    case Camera::take:
        return testsignals::cameraRecording(references.samples(c.source), c.take);
    case Camera::unrelated:
        return testsignals::speechLike(c.take.duration, c.take.seed);
    case Camera::silent:
        break;
    }
    return std::vector<float>(static_cast<std::size_t>(c.take.duration * testsignals::sampleRate), 0.0f);
}

// Runs one case; the references are prepared before the clock starts.
inline Result run(const Case& c, References& references, const std::filesystem::path& directory) {
    const std::vector<float> samples = cameraSamples(c, references);
    const singlepair::Recording& reference = references.recording(c.source);
    const auto start = std::chrono::steady_clock::now();
    const singlepair::Recording camera = singlepair::prepare(samples, directory, "camera");
    Result result;
    result.outcome = singlepair::measure(camera, reference);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.offsetError = result.outcome.decision.model.offset - c.take.offset;
    return result;
}

} // namespace accuracy
