#pragma once
// The single-pair accuracy cases: synthetic reference recordings, the camera
// takes made from them, and what the decision must say about each. Shared by
// the accuracy tests and the accuracy benchmark so that both measure the same.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "MediaFiles.hpp"
#include "SinglePairRoad.hpp"
#include "TestSignals.hpp"

namespace accuracy {

using brevlund::SyncStatus;

enum class Content { speech, music, repeated, remix, ambience, effects, loops, riffs, cue };
enum class Camera { take, unrelated, silent };

// A synthesised recording: content, length, seed and an optional mains hum
// (the level of its 50-Hz fundamental; 0 for none). A remix plays the music of
// its seed in another timbre. Speech with a `voice` keeps one speaker of that
// pitch (Hz) throughout. The recording begins `from` seconds into the piece,
// so that a remix can be an excerpt that lines up with its original there.
struct Source {
    Content content = Content::speech;
    double seconds = 60;
    std::uint64_t seed = 1;
    double hum = 0;
    double voice = 0;
    double from = 0;
    friend auto operator<=>(const Source&, const Source&) = default;
};

// Where a case runs: in the test suite, or only in the accuracy benchmark's
// sweep (long recordings whose preparation takes too long for every build).
enum class Tier { suite, sweep };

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
    Source reference;
    Camera camera = Camera::take;
    testsignals::CameraTake take;
    Expectation expect;
    // What the camera hears when it is unrelated (its seconds are the take's
    // duration); and a hum of the camera's own, laid over a take.
    Source unrelated;
    double cameraHum = 0;
    // The camera's audio as its recorder stored it: AAC at this many
    // kilobits per second; 0 for none.
    int codecKbps = 0;
    Tier tier = Tier::suite;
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

inline constexpr double passageStart = 20, passageRepeat = 100, passageSeconds = 30;

// The short references of the first cases: 200 s of speech, 150 s of music,
// and 150 s of speech in which one 30-s passage occurs twice.
inline const Source speech200{Content::speech, 200, 101};
inline const Source music150{Content::music, 150, 202};
inline const Source repeated150{Content::repeated, 150, 303};

// Long references as real recorders make them: one per seed, shared by the
// cases that use it. A hum level of 0.03 puts the 50-Hz buzz about 14 dB
// below the speech's average power.
inline const Source speech20min{Content::speech, 1200, 1101};
inline const Source speech60min{Content::speech, 3600, 1102};
inline const Source music20min{Content::music, 1200, 1201};
inline const Source music30min{Content::music, 1800, 1202};
inline const Source humSpeech30min{Content::speech, 1800, 1301, 0.03};
// Recordings that resemble others without sharing a sample with them: one
// synthetic voice speaking throughout, and ambience beds.
inline const Source voice20min{Content::speech, 1200, 1111, 0, 130};
inline const Source voice30min{Content::speech, 1800, 1112, 0, 185};
inline const Source ambience20min{Content::ambience, 1200, 1401};
inline const Source ambience30min{Content::ambience, 1800, 1402};
// Music built from loops; a cue is one with long sections and a sparse melody.
inline const Source loopsA20min{Content::loops, 1200, 1501};
inline const Source loopsB20min{Content::loops, 1200, 1503};
inline const Source riffs20min{Content::riffs, 1200, 1502};
inline const Source cueA20min{Content::cue, 1200, 1601};
inline const Source cueB20min{Content::cue, 1200, 1604};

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
    const auto add = [&](std::string name, const Source& reference, const CameraTake& t, Expectation e) {
        Case c;
        c.name = std::move(name);
        c.reference = reference;
        c.take = t;
        c.expect = std::move(e);
        list.push_back(std::move(c));
        return &list.back();
    };

    add("clean speech, 90 s camera", speech200, take(37.25, 90), expect({sync}, 0.00025, true));
    add("clean music, 90 s camera", music150, take(21.5, 90), expect({sync}, 0.00025, true));
    {
        CameraTake t = take(61.125, 60);
        t.gainDB = -12;
        t.snrDB = 20;
        t.seed = 2;
        add("-12 dB gain, SNR 20 dB", speech200, t, expect({sync}, 0.0005));
    }
    {
        CameraTake t = take(12.75, 60);
        t.bandLimited = true;
        t.snrDB = 10;
        t.echoDelay = 0.023;
        t.seed = 3;
        add("band-limited, SNR 10 dB, echo", speech200, t, expect({sync}, 0.001));
        t.offset = 40;
        t.seed = 4;
        add("music band-limited, SNR 10 dB, echo", music150, t, expect({sync}, 0.001));
    }
    {
        CameraTake t = take(90.5, 60);
        t.snrDB = 0;
        t.seed = 5;
        add("SNR 0 dB", speech200, t, expect({sync, SyncStatus::probable}, 0.002));
    }
    add("negative offset -8.5 s", speech200, take(-8.5, 60), expect({sync}, 0.0005));
    add("fractional delay 0.37 sample", speech200, take(50 - 0.37 / testsignals::sampleRate, 60),
        expect({sync}, 0.5 / testsignals::sampleRate));
    // Under about 5 s of shared audio the refinement fits one probe only,
    // which is no confirmation of its own: the position is found but left for
    // review. Six seconds give two probes.
    add("4 s camera", speech200, take(40.25, 4), expect({SyncStatus::probable}, 0.0005));
    add("6 s camera", speech200, take(40.25, 6), expect({sync}, 0.0005));
    {
        CameraTake t = take(10, 180);
        t.rate = 1 + 100e-6;
        add("drift +100 ppm over 180 s", speech200, t, expect({sync}, 0.002, false, 100.0));
        t = take(45, 120);
        t.rate = 1 - 150e-6;
        add("drift -150 ppm over 120 s", speech200, t, expect({sync}, 0.002, false, -150.0));
        t = take(70, 60);
        t.rate = 1 + 20e-6;
        add("drift 20 ppm over 60 s", speech200, t, expect({sync}, 0.002, true));
    }
    const auto unrelated = [&](std::string name, const Source& reference, const Source& camera,
                               std::vector<SyncStatus> statuses, Tier tier) {
        Case* c = add(std::move(name), reference, take(0, camera.seconds), expect(std::move(statuses)));
        c->camera = Camera::unrelated;
        c->unrelated = camera;
        c->tier = tier;
    };
    // Chance fingerprint peaks of 60 s of dense speech gather 70 to 80 votes;
    // only the votes above the strongest rival count, and a lone phase probe
    // that fits by chance is no second family.
    unrelated("unrelated recording", speech200, Source{Content::speech, 60, 999},
              {SyncStatus::unmatched, SyncStatus::probable}, Tier::suite);
    add("camera = a passage that occurs twice", repeated150, take(passageStart, passageSeconds),
        expect({SyncStatus::ambiguous}));
    {
        Expectation silent = expect({SyncStatus::unmatched});
        silent.reason = "No method found enough shared audio";
        Case* c = add("silent camera", speech200, take(0, 60), silent);
        c->camera = Camera::silent;
    }

    // Long cameras against long references: 5, 10 and 20 minutes against 20
    // to 60 minutes, speech and music, with noise and clock drift of ±60 ppm.
    // Offsets are reference minus camera time at camera time 0.
    const auto related = [&](std::string name, const Source& reference, double offset, double minutes,
                             double ppm, std::optional<double> snr, bool bandLimited, Tier tier) {
        CameraTake t = take(offset, minutes * 60);
        t.rate = 1 + ppm * 1e-6;
        t.snrDB = snr;
        if (bandLimited) {
            t.bandLimited = true;
            t.echoDelay = 0.031;
        }
        t.seed = static_cast<std::uint64_t>(reference.seed * 10 + static_cast<std::uint64_t>(minutes));
        Expectation e = expect({sync}, 0.002, ppm == 0, ppm == 0 ? std::nullopt : std::optional<double>(ppm));
        Case* c = add(std::move(name), reference, t, e);
        c->tier = tier;
        return c;
    };
    related("long: speech 10 min, +60 ppm, SNR 10 dB / 20 min", speech20min, 421.75, 10, 60, 10, false,
            Tier::suite);
    related("long: music 5 min, -60 ppm / 20 min", music20min, 733.5, 5, -60, std::nullopt, false,
            Tier::suite);
    related("long: speech 5 min, clean / 20 min", speech20min, 312.4, 5, 0, std::nullopt, false, Tier::sweep);
    related("long: speech 20 min, -60 ppm, -30 s / 20 min", speech20min, -30.25, 20, -60, 20, false,
            Tier::sweep);
    related("long: speech 10 min, band-limited, echo, SNR 10 dB / 60 min", speech60min, 2250.125, 10, 0, 10,
            true, Tier::sweep);
    related("long: speech 20 min, -60 ppm, SNR 20 dB / 60 min", speech60min, 1503.5, 20, -60, 20, false,
            Tier::sweep);
    related("long: speech 5 min, +60 ppm, SNR 0 dB / 60 min", speech60min, 95.0, 5, 60, 0, false,
            Tier::sweep);
    related("long: music 5 min, clean / 30 min", music30min, 901.25, 5, 0, std::nullopt, false, Tier::sweep);
    related("long: music 10 min, +60 ppm, SNR 10 dB / 30 min", music30min, 120.5, 10, 60, 10, false,
            Tier::sweep);
    related("long: music 20 min, -60 ppm, band-limited, SNR 10 dB / 30 min", music30min, 555.0, 20, -60, 10,
            true, Tier::sweep);
    related("long: music 10 min, +60 ppm, SNR 20 dB / 20 min", music20min, 42.0, 10, 60, 20, false,
            Tier::sweep);
    {
        Case* c = related("long: hum speech 10 min, +60 ppm, SNR 20 dB / 30 min", humSpeech30min, 640.5, 10,
                          60, 20, false, Tier::sweep);
        c->cameraHum = 0.03;
    }

    // Unrelated long pairs over several seeds: the camera never heard the
    // reference, and must never be placed.
    const std::vector<SyncStatus> notPlaced = {SyncStatus::unmatched, SyncStatus::probable,
                                               SyncStatus::ambiguous};
    const struct {
        const char* name;
        Source reference;
        Source camera;
        Tier tier;
    } unrelatedPairs[] = {
        {"speech 5 min / speech 20 min", speech20min, {Content::speech, 300, 2001}, Tier::suite},
        {"music 5 min / music 20 min", music20min, {Content::music, 300, 3001}, Tier::suite},
        {"hum speech 5 min / hum speech 30 min",
         humSpeech30min,
         {Content::speech, 300, 4001, 0.03},
         Tier::suite},
        {"speech 10 min / speech 20 min", speech20min, {Content::speech, 600, 2002}, Tier::sweep},
        {"speech 10 min / speech 60 min", speech60min, {Content::speech, 600, 2003}, Tier::sweep},
        {"speech 20 min / speech 60 min", speech60min, {Content::speech, 1200, 2004}, Tier::sweep},
        {"music 10 min / music 20 min", music20min, {Content::music, 600, 3002}, Tier::sweep},
        {"music 5 min / music 30 min", music30min, {Content::music, 300, 3003}, Tier::sweep},
        {"music 20 min / music 30 min", music30min, {Content::music, 1200, 3004}, Tier::sweep},
        {"hum speech 10 min / hum speech 30 min",
         humSpeech30min,
         {Content::speech, 600, 4002, 0.03},
         Tier::sweep},
        {"hum speech 20 min / hum speech 30 min",
         humSpeech30min,
         {Content::speech, 1200, 4003, 0.03},
         Tier::sweep},
        {"speech 5 min / music 30 min", music30min, {Content::speech, 300, 2005}, Tier::sweep},
        // The hard ones: the same arrangement in another timbre, excerpts
        // lined up with the original where they start; the same voice saying
        // other words; sound effects, and another bed, against an ambience bed.
        {"remix 5 min, lined up at 400 s / music 20 min",
         music20min,
         {Content::remix, 300, 1201, 0, 0, 400},
         Tier::suite},
        {"same voice, other words 5 min / 20 min",
         voice20min,
         {Content::speech, 300, 2111, 0, 130},
         Tier::suite},
        {"effects 5 min / ambience 20 min", ambience20min, {Content::effects, 300, 2401}, Tier::suite},
        {"remix 10 min, lined up at 900 s / music 30 min",
         music30min,
         {Content::remix, 600, 1202, 0, 0, 900},
         Tier::sweep},
        {"remix 20 min, lined up at 0 s / music 20 min",
         music20min,
         {Content::remix, 1200, 1201},
         Tier::sweep},
        {"remix 5 min, lined up at 100 s / music 20 min, hum",
         music20min,
         {Content::remix, 300, 1201, 0.03, 0, 100},
         Tier::sweep},
        {"same voice, other words 10 min / 20 min",
         voice20min,
         {Content::speech, 600, 2112, 0, 130},
         Tier::sweep},
        {"same voice, other words 20 min / 30 min",
         voice30min,
         {Content::speech, 1200, 2113, 0, 185},
         Tier::sweep},
        {"same voice, other words 5 min / 30 min",
         voice30min,
         {Content::speech, 300, 2114, 0, 185},
         Tier::sweep},
        {"effects 10 min / ambience 20 min", ambience20min, {Content::effects, 600, 2402}, Tier::sweep},
        {"effects 20 min / ambience 30 min", ambience30min, {Content::effects, 1200, 2403}, Tier::sweep},
        {"ambience 5 min / ambience 30 min", ambience30min, {Content::ambience, 300, 2404}, Tier::sweep},
        {"ambience 10 min / ambience 20 min", ambience20min, {Content::ambience, 600, 2405}, Tier::sweep},
    };
    for (const auto& pair : unrelatedPairs)
        unrelated(std::string("unrelated long: ") + pair.name, pair.reference, pair.camera, notPlaced,
                  pair.tier);

    // Music built from loops, 20 minutes long: a game soundtrack's backing
    // under a melody, riffs under a voice, and a cue that plays one loop for
    // a minute or more under a sparse melody. Positions one loop away line
    // up with the camera nearly as well as the true one, and another part of
    // the same piece shares its loops with the reference.
    {
        const Source loops1 = loopsA20min, loops2 = loopsB20min, cue1 = cueA20min, cue2 = cueB20min;
        const auto looped = [&](std::string name, const Source& reference, double offset, double seconds,
                                double reverbTime, std::optional<double> snr, int codecKbps, double ppm,
                                Tier tier) {
            CameraTake t = take(offset, seconds);
            t.rate = 1 + ppm * 1e-6;
            t.snrDB = snr;
            t.reverbTime = reverbTime;
            t.reverbLevel = 1.2;
            t.seed = reference.seed + static_cast<std::uint64_t>(seconds);
            // Under two minutes the drift moves the camera by less than the
            // probes can tell apart; its offset is checked at the middle.
            Expectation e = ppm == 0 || seconds < 120 ? expect({sync}, 0.002 + std::abs(ppm) * 1e-6 * seconds / 2)
                                                     : expect({sync}, 0.002, false, ppm);
            e.ppmTolerance = 5;
            Case* c = add("looped: " + std::move(name), reference, t, e);
            c->codecKbps = codecKbps;
            c->tier = tier;
        };
        looped("soundtrack 60 s, reverb 2.5 s, SNR 5 dB / 20 min", loops1, 361.5, 60, 2.5, 5, 0, 0, Tier::suite);
        looped("soundtrack 60 s, SNR 0 dB, AAC 12 kb/s / 20 min", loops1, 572.25, 60, 0, 0, 12, 0, Tier::suite);
        looped("cue 5 min, -60 ppm, reverb, SNR -3 dB, AAC / 20 min", cue1, 700.75, 300, 2.5, -3, 12, -60,
               Tier::suite);
        looped("soundtrack 90 s, SNR 0 dB, AAC 16 kb/s / 20 min", loops2, 602.25, 90, 0, 0, 16, 0, Tier::sweep);
        looped("soundtrack 45 s, reverb 1.5 s, SNR 5 dB / 20 min", loops1, 346.5, 45, 1.5, 5, 0, 0, Tier::sweep);
        looped("soundtrack 45 s, SNR 0 dB, AAC 12 kb/s / 20 min", loops2, 557.25, 45, 0, 0, 12, 0, Tier::sweep);
        looped("riffs 60 s, reverb 2.5 s, SNR 5 dB / 20 min", riffs20min, 361.5, 60, 2.5, 5, 0, 0, Tier::sweep);
        looped("riffs 90 s, SNR 0 dB, AAC 12 kb/s / 20 min", riffs20min, 602.25, 90, 0, 0, 12, 0, Tier::sweep);
        looped("cue 60 s, -60 ppm, SNR 0 dB / 20 min", cue1, 700.75, 60, 0, 0, 0, -60, Tier::sweep);
        looped("cue 60 s, -60 ppm, reverb 1.5 s, SNR 10 dB / 20 min", cue2, 700.75, 60, 1.5, 10, 0, -60,
               Tier::sweep);
        looped("cue 60 s, -60 ppm, SNR 0 dB, AAC 16 kb/s / 20 min", cue2, 700.75, 60, 0, 0, 16, -60, Tier::sweep);
        looped("riffs 5 min, -60 ppm, SNR 0 dB / 20 min", riffs20min, 700.75, 300, 0, 0, 0, -60, Tier::sweep);

        // Other bars of the same piece: the reference's loops, in another order.
        const struct {
            const char* name;
            Source reference;
            double seconds;
            Tier tier;
        } otherBars[] = {
            {"soundtrack 5 min", loops2, 300, Tier::suite}, {"riffs 5 min", riffs20min, 300, Tier::suite},
            {"soundtrack 45 s", loops1, 45, Tier::sweep},   {"soundtrack 90 s", loops1, 90, Tier::sweep},
            {"riffs 45 s", riffs20min, 45, Tier::sweep},    {"cue 60 s", cue1, 60, Tier::sweep},
        };
        for (const auto& o : otherBars) {
            Source camera = o.reference;
            camera.seconds = o.seconds;
            camera.from = 1250;
            unrelated(std::string("unrelated looped: other bars, ") + o.name + " / 20 min", o.reference, camera,
                      notPlaced, o.tier);
        }
    }
    return list;
}

// The samples of a synthesised recording.
inline std::vector<float> synthesise(const Source& source) {
    std::vector<float> samples;
    const double seconds = source.from + source.seconds;
    switch (source.content) {
    case Content::speech:
        samples = testsignals::speechLike(seconds, source.seed, source.voice);
        break;
    case Content::music:
        samples = testsignals::musicLike(seconds, source.seed);
        break;
    case Content::remix:
        samples = testsignals::musicLike(seconds, source.seed, testsignals::Timbre::remix);
        break;
    case Content::loops:
        samples = testsignals::loopedMusic(seconds, source.seed, testsignals::LoopStyle::soundtrack);
        break;
    case Content::riffs:
        samples = testsignals::loopedMusic(seconds, source.seed, testsignals::LoopStyle::riffs);
        break;
    case Content::cue:
        samples = testsignals::loopedMusic(seconds, source.seed, testsignals::LoopStyle::longSections);
        break;
    case Content::ambience:
        samples = testsignals::ambienceBed(seconds, source.seed);
        break;
    case Content::effects:
        samples = testsignals::soundEffects(seconds, source.seed);
        break;
    case Content::repeated: {
        samples = testsignals::speechLike(seconds, source.seed);
        const auto passage = testsignals::speechLike(passageSeconds, 404);
        testsignals::placePassage(samples, passage, passageStart);
        testsignals::placePassage(samples, passage, passageRepeat);
        break;
    }
    }
    const auto skipped = static_cast<std::ptrdiff_t>(std::llround(source.from * testsignals::sampleRate));
    samples.erase(samples.begin(),
                  samples.begin() +
                      std::min<std::ptrdiff_t>(skipped, static_cast<std::ptrdiff_t>(samples.size())));
    if (source.hum > 0)
        testsignals::addHum(samples, source.hum, source.seed * 31 + 17);
    return samples;
}

// The reference recordings, each synthesised and prepared on first use and
// kept until released.
class References {
  public:
    explicit References(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::vector<float>& samples(const Source& s) { return entry(s).samples; }
    const singlepair::Recording& recording(const Source& s) {
        Entry& e = entry(s);
        if (!e.recording)
            e.recording = singlepair::prepare(e.samples, directory_, "reference-" + std::to_string(e.number));
        return *e.recording;
    }
    // Frees the samples, features and analysis file of a reference no case needs any more.
    void release(const Source& s) {
        const auto it = entries_.find(s);
        if (it == entries_.end())
            return;
        std::error_code ignored;
        std::filesystem::remove(directory_ / ("reference-" + std::to_string(it->second.number) + ".f32"),
                                ignored);
        entries_.erase(it);
    }

  private:
    struct Entry {
        int number = 0;
        std::vector<float> samples;
        std::optional<singlepair::Recording> recording;
    };

    Entry& entry(const Source& s) {
        auto [it, inserted] = entries_.try_emplace(s);
        if (inserted) {
            it->second.number = next_++;
            it->second.samples = synthesise(s);
        }
        return it->second;
    }

    std::filesystem::path directory_;
    std::map<Source, Entry> entries_;
    int next_ = 0;
};

struct Result {
    singlepair::Outcome outcome;
    double offsetError = std::numeric_limits<double>::quiet_NaN(); // decided offset minus the take's
    double seconds = 0; // preparing the camera, measuring the pair and deciding
};

inline std::vector<float> cameraSamples(const Case& c, References& references) {
    switch (c.camera) {
    case Camera::take: {
        std::vector<float> samples = testsignals::cameraRecording(references.samples(c.reference), c.take);
        if (c.cameraHum > 0)
            testsignals::addHum(samples, c.cameraHum, c.take.seed * 31 + 5);
        return samples;
    }
    case Camera::unrelated:
        return synthesise(c.unrelated);
    case Camera::silent:
        break;
    }
    return std::vector<float>(static_cast<std::size_t>(c.take.duration * testsignals::sampleRate), 0.0f);
}

// `samples` coded as AAC at `kbps` kilobits per second by ffmpeg's own
// encoder and decoded again, as long as they were: the MP4's edit list takes
// the coder's priming back off, so the sound does not move in time.
inline std::vector<float> throughLossyCodec(const std::vector<float>& samples, int kbps,
                                            const std::filesystem::path& directory) {
    const std::filesystem::path raw = directory / "codec-in.f32", coded = directory / "codec.m4a",
                                decoded = directory / "codec-out.f32";
    testfiles::writeFloats(raw, samples);
    const std::string rate = std::to_string(testsignals::sampleRate);
    if (!testfiles::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "f32le", "-ar", rate,
                                                   "-ac", "1", "-i", raw.string(), "-c:a", "aac", "-b:a",
                                                   std::to_string(kbps) + "k", coded.string()}) ||
        !testfiles::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-nostdin", "-y", "-i", coded.string(), "-f",
                                                   "f32le", "-ac", "1", "-ar", rate, decoded.string()}))
        throw std::runtime_error("ffmpeg could not code the camera's audio as AAC");
    std::ifstream file(decoded, std::ios::binary);
    std::vector<float> out(samples.size(), 0.0f);
    file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 4));
    if (file.gcount() < static_cast<std::streamsize>(out.size() * 4) - 4096)
        throw std::runtime_error("the AAC-coded camera audio came back short");
    return out;
}

// Runs one case; the references are prepared before the clock starts.
inline Result run(const Case& c, References& references, const std::filesystem::path& directory) {
    std::vector<float> samples = cameraSamples(c, references);
    if (c.codecKbps > 0)
        samples = throughLossyCodec(samples, c.codecKbps, directory);
    const singlepair::Recording& reference = references.recording(c.reference);
    const auto start = std::chrono::steady_clock::now();
    const singlepair::Recording camera = singlepair::prepare(samples, directory, "camera");
    Result result;
    result.outcome = singlepair::measure(camera, reference);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.offsetError = result.outcome.decision.model.offset - c.take.offset;
    return result;
}

} // namespace accuracy
