/*
 * Checks the decoder that works through the ffprobe and ffmpeg programs. The first tests fix the
 * exact command lines and the reading of the stream list. The channel choice is then run against
 * FakeTools, which stands in for both programs: a lookup finds ffprobe, a runner returns the
 * scripted list and the probe bytes, and the recorded calls show what was asked for. The last
 * tests run the real programs and are skipped when those are not there. Several tests read probe
 * arguments by position, so they depend on the order fixed in the command-line test.
 */
#include "brevlund/audio/FFmpegAudioDecoder.hpp"
#include "brevlund/audio/PlatformAudioDecoder.hpp"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "brevlund/audio/TestMedia.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace brevlund;
namespace ff = brevlund::FFmpegAudioDecoder;
using Arguments = std::vector<std::string>;

// The spaces are deliberate: the path has to arrive as one argument, without quotes or escapes.
const std::filesystem::path media = "/media/day one/cam A.mov";
const std::filesystem::path ffmpegTool = "/usr/bin/ffmpeg";
const std::filesystem::path ffprobeTool = "/usr/bin/ffprobe";

TEST(FFmpegCommandLines, AreTheExactArgumentVectors) {
    EXPECT_EQ(ff::streamListArguments(media),
              (Arguments{"-v", "error", "-show_entries", "stream=codec_type,channels:format=duration", "-of",
                         "json", "/media/day one/cam A.mov"}));
    // Audio stream 1 with 2 channels, read for 8 seconds from 52.25. The samples go to standard
    // output as 32-bit floats.
    EXPECT_EQ(
        ff::probeArguments(media, 1, 2, 52.25),
        (Arguments{"-v",  "error", "-nostdin", "-ss",       "52.25", "-i",    "/media/day one/cam A.mov",
                   "-t",  "8",     "-map",     "0:a:1",     "-vn",   "-ar",   "8000",
                   "-ac", "2",     "-c:a",     "pcm_f32le", "-f",    "f32le", "pipe:1"}));
    // The pan filter takes out channel 1 as c0=c1, and first_pts=0 makes the output begin at time
    // 0 even when the audio starts later. The time limit is 24 hours plus 0.000125 s, which is one
    // sample at 8000 Hz.
    EXPECT_EQ(ff::decodeArguments(media, 1, 1, "/cache/0A1B.f32"),
              (Arguments{"-v",
                         "error",
                         "-nostdin",
                         "-y",
                         "-i",
                         "/media/day one/cam A.mov",
                         "-map",
                         "0:a:1",
                         "-vn",
                         "-af",
                         "pan=mono|c0=c1,aresample=8000:async=1:first_pts=0",
                         "-ar",
                         "8000",
                         "-ac",
                         "1",
                         "-c:a",
                         "pcm_f32le",
                         "-f",
                         "f32le",
                         "-t",
                         "86400.000125",
                         "/cache/0A1B.f32"}));
    // Index 4 is the value after -ss. Whole seconds keep one decimal, and a small value must not
    // turn into exponent form such as 1e-04.
    EXPECT_EQ(ff::probeArguments(media, 0, 1, 0.0)[4], "0.0");
    EXPECT_EQ(ff::probeArguments(media, 0, 1, 26.0)[4], "26.0");
    EXPECT_EQ(ff::probeArguments(media, 0, 1, 0.0001)[4], "0.0001");
    // A symbolic link in the path is kept; the path is only made absolute and normal.
    EXPECT_EQ(ff::streamListArguments("/media/./link/../cam.mov").back(), "/media/cam.mov");
}

TEST(FFmpegStreamList, ChannelsCountOnlyAsPositiveIntegersAndDurationOnlyAsText) {
    // Each audio entry takes one place in the result, with or without a usable channel count, so a
    // position in the list is also the N of "0:a:N". The video entry and the stray string take
    // none.
    const auto list = ff::parseStreamList(R"({"streams":[
        {"codec_type":"video"},
        {"codec_type":"audio","channels":2},
        {"codec_type":"audio"},
        {"codec_type":"audio","channels":2.0},
        {"codec_type":"audio","channels":"2"},
        {"codec_type":"audio","channels":true},
        {"codec_type":"audio","channels":0},
        {"codec_type":"audio","channels":6},
        "junk"],
        "format":{"duration":"60.500000"}})");
    EXPECT_EQ(list.audioChannels, (std::vector<std::optional<int>>{2, {}, {}, {}, {}, {}, 6}));
    EXPECT_EQ(list.duration, 60.5);

    // A duration given as a number, or as text that is no number, counts as 0.0, the same as no
    // duration.
    EXPECT_EQ(ff::parseStreamList(R"({"format":{"duration":60.5}})").duration, 0.0);
    EXPECT_EQ(ff::parseStreamList(R"({"format":{"duration":"N/A"}})").duration, 0.0);
    // Text that is not JSON, an array at the top and a "streams" value that is no array all give
    // an empty list and no exception.
    EXPECT_TRUE(ff::parseStreamList("not json").audioChannels.empty());
    EXPECT_TRUE(ff::parseStreamList(R"([{"codec_type":"audio","channels":2}])").audioChannels.empty());
    EXPECT_TRUE(ff::parseStreamList(R"({"streams":{"codec_type":"audio"}})").audioChannels.empty());
}

// Probe output: `frames` interleaved frames with per-channel amplitudes.
std::string probeOutput(const std::vector<float>& amplitudes, int frames = 800) {
    std::vector<float> values;
    // With alternating signs both the peak and the RMS of a channel equal its amplitude, so the
    // louder channel is plain from the arguments.
    for (int i = 0; i < frames; ++i) {
        for (float a : amplitudes)
            values.push_back(i % 2 == 0 ? a : -a);
    }
    // The floats are copied byte for byte, 4 bytes each, which is the f32le layout on a
    // little-endian machine.
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// A scripted ffprobe and ffmpeg: records every call and answers from a table.
struct FakeTools {
    // The text "fail" is a signal to the runner to throw in place of returning a list.
    std::string streamList;
    std::function<std::string(const Arguments&)> probe;
    std::vector<Arguments> calls;
    bool haveProbe = true;

    ff::ToolLookup lookup() {
        // The lambda holds a pointer to this object, so the object must outlive the lookup. The
        // same goes for the runner below.
        return [this](std::string_view name) -> std::optional<std::filesystem::path> {
            if (name == "ffprobe" && haveProbe)
                return ffprobeTool;
            // The ffmpeg path is not looked up here; select() hands it over directly.
            return std::nullopt;
        };
    }
    ff::ToolRunner runner() {
        return [this](const std::filesystem::path& tool, const Arguments& arguments) {
            // The call is recorded before it is answered, so calls that throw are counted too.
            calls.push_back(arguments);
            if (tool == ffprobeTool) {
                if (streamList == "fail")
                    throw XMLExportError("ffprobe: broken");
                return streamList;
            }
            return probe(arguments);
        };
    }
    std::optional<ChannelChoice> select() {
        return ff::selectFFmpegChannel(media, ffmpegTool, lookup(), runner());
    }
    std::vector<std::string> probeStarts() const {
        std::vector<std::string> starts;
        for (const auto& call : calls) {
            // A probe command has 21 arguments and a stream list command has 7, so the length
            // tells them apart. If the probe command gains or loses an argument, this number must
            // follow, or the list of starts comes back empty.
            if (call.size() == 21)
                starts.push_back(call[4]);
        }
        return starts;
    }
};

TEST(FFmpegChannelChoice, ProbesThreeWindowsOfEachStreamAndPicksTheLouderChannel) {
    FakeTools tools;
    tools.streamList =
        R"({"streams":[{"codec_type":"audio","channels":2}],"format":{"duration":"60.000000"}})";
    tools.probe = [](const Arguments& a) {
        // The positions are those of the probe command: 8 is the window length, 10 the stream and
        // 15 the channel count.
        EXPECT_EQ(a[8], "8");
        EXPECT_EQ(a[10], "0:a:0");
        EXPECT_EQ(a[15], "2");
        return probeOutput({0.1f, 0.4f});
    };
    EXPECT_EQ(tools.select(), (ChannelChoice{0, 1}));
    // One stream list and three probes. For 60 s the last 8-second window starts at 52 and the
    // middle one at 26.
    EXPECT_EQ(tools.calls.size(), 4u);
    EXPECT_EQ(tools.calls[0], ff::streamListArguments(media));
    EXPECT_EQ(tools.probeStarts(), (std::vector<std::string>{"0.0", "26.0", "52.0"}));
}

TEST(FFmpegChannelChoice, Cases) {
    const auto loudRight = [](const Arguments&) { return probeOutput({0.1f, 0.4f}); };
    struct Case {
        const char* name;
        std::string streamList;
        std::function<std::string(const Arguments&)> probe;
        std::optional<ChannelChoice> expected;
        std::vector<std::string> starts;
        bool haveProbe = true;
    };
    // Each row gives the scripted tools, the expected choice and the expected probe starts.
    // Without a duration, or with one under 8 seconds, a single window at 0.0 is read. The output
    // "abc" has 3 bytes, less than one 4-byte float, so that probe counts for nothing.
    const Case cases[] = {
        {"no duration: one window at 0.0",
         R"({"streams":[{"codec_type":"audio","channels":2}]})",
         loudRight,
         ChannelChoice{0, 1},
         {"0.0"}},
        {"first stream without channels is skipped but keeps its number",
         R"({"streams":[{"codec_type":"audio"},{"codec_type":"audio","channels":1}],"format":{"duration":"4.0"}})",
         [](const Arguments& a) {
             // The stream without a channel count is not probed, yet it still holds number 0, so
             // the next one is mapped as 1.
             EXPECT_EQ(a[10], "0:a:1");
             return probeOutput({0.2f});
         },
         ChannelChoice{1, 0},
         {"0.0"}},
        {"video only: nothing",
         R"({"streams":[{"codec_type":"video"}],"format":{"duration":"10.0"}})",
         loudRight,
         std::nullopt,
         {}},
        {"one failing window: the others count",
         R"({"streams":[{"codec_type":"audio","channels":2}],"format":{"duration":"20.0"}})",
         [](const Arguments& a) -> std::string {
             // A duration of 20 s gives the starts 0.0, 6.0 and 12.0; only the middle window
             // fails.
             if (a[4] == "6.0")
                 throw XMLExportError("ffmpeg: bad window");
             // The last window alone would favour channel 1. Together the two good windows give an
             // RMS of about 0.36 for channel 0 and 0.16 for channel 1, so channel 0 shows that the
             // windows are combined.
             return probeOutput(a[4] == "0.0" ? std::vector<float>{0.5f, 0.1f}
                                              : std::vector<float>{0.1f, 0.2f});
         },
         ChannelChoice{0, 0},
         {"0.0", "6.0", "12.0"}},
        {"equal channels: the lower",
         R"({"streams":[{"codec_type":"audio","channels":2}]})",
         [](const Arguments&) {
             return probeOutput({0.3f, 0.3f});
         },
         ChannelChoice{0, 0},
         {"0.0"}},
        {"equal streams: the first",
         R"({"streams":[{"codec_type":"audio","channels":1},{"codec_type":"audio","channels":1}]})",
         [](const Arguments&) { return probeOutput({0.3f}); },
         ChannelChoice{0, 0},
         {"0.0", "0.0"}},
        {"every probe fails: nothing",
         R"({"streams":[{"codec_type":"audio","channels":2}]})",
         [](const Arguments&) -> std::string { throw XMLExportError("ffmpeg: no"); },
         std::nullopt,
         {"0.0"}},
        {"probes deliver no whole sample: nothing",
         R"({"streams":[{"codec_type":"audio","channels":2}]})",
         [](const Arguments&) { return std::string("abc"); },
         std::nullopt,
         {"0.0"}},
        {"ffprobe fails: nothing", "fail", loudRight, std::nullopt, {}},
        {"ffprobe prints no JSON object: nothing", "[]", loudRight, std::nullopt, {}},
        {"ffprobe missing: nothing, no program runs", "", loudRight, std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools tools;
        tools.streamList = c.streamList;
        tools.probe = c.probe;
        tools.haveProbe = c.haveProbe;
        EXPECT_EQ(tools.select(), c.expected);
        EXPECT_EQ(tools.probeStarts(), c.starts);
        // The list of starts is also empty when ffprobe runs and fails, so only the full call list
        // proves that nothing was started.
        if (!c.haveProbe) {
            EXPECT_TRUE(tools.calls.empty());
        }
    }
}

TEST(FFmpegChannelChoice, CancellationDuringAProbeStopsEverything) {
    FakeTools tools;
    tools.streamList =
        R"({"streams":[{"codec_type":"audio","channels":1},{"codec_type":"audio","channels":1}],
                          "format":{"duration":"30.0"}})";
    // Two streams of 30 s would allow six probes. The second one is cancelled, and a count that
    // stays at 2 shows that cancellation ends the work, unlike an XMLExportError, which only costs
    // its own window.
    int probes = 0;
    tools.probe = [&probes](const Arguments&) -> std::string {
        if (++probes == 2)
            throw CancellationError();
        return probeOutput({0.3f});
    };
    EXPECT_THROW(tools.select(), CancellationError);
    EXPECT_EQ(probes, 2);

    // A cancelled task starts no probe at all.
    FakeTools idle;
    idle.streamList = tools.streamList;
    idle.probe = [](const Arguments&) -> std::string {
        ADD_FAILURE() << "no probe may run";
        return {};
    };
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the scope opens, so the task is already cancelled when select()
    // begins.
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(idle.select(), CancellationError);
}

TEST(FFmpegDecode, PassesRunnerErrorsUp) {
    // Choosing a channel tolerates a failed probe, but decoding has no other source to fall back
    // on, so its error must reach the caller.
    const ff::ToolRunner failing = [](const std::filesystem::path&, const Arguments&) -> std::string {
        throw XMLExportError("ffmpeg: Invalid data found when processing input");
    };
    EXPECT_THROW(ff::decode(media, ffmpegTool, 0, 0, "/cache/x.f32", failing), XMLExportError);
}

// --- with the real programs ---------------------------------------------------

class FFmpegPrograms : public ::testing::Test {
  protected:
    void SetUp() override {
        // ffprobe has its own check because the helper asks only about ffmpeg; X_OK asks for
        // permission to execute.
        if (!testmedia::haveFFmpeg() || ::access(testmedia::ffprobeProgram.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the ffmpeg and ffprobe programs are needed";
        }
    }
    TempDir dir;
};

TEST_F(FFmpegPrograms, ChoosesAndDecodesTheLouderChannel) {
    const auto file = dir.path() / "stereo.wav";
    // Three seconds with the second channel four times as strong, so the right answer is stream 0,
    // channel 1.
    testmedia::writeWav(file, 44100, 2, testmedia::noise(21, 44100, 3.0, {0.1, 0.4}));
    const ff::ToolLookup lookup = [](std::string_view name) -> std::optional<std::filesystem::path> {
        return name == "ffprobe" ? std::optional(testmedia::ffprobeProgram) : std::nullopt;
    };
    // No runner is passed here, so the real programs do the work.
    const auto choice = ff::selectFFmpegChannel(file, testmedia::ffmpegProgram, lookup);
    EXPECT_EQ(choice, (ChannelChoice{0, 1}));
    const auto output = dir.path() / "out.f32";
    ff::decode(file, testmedia::ffmpegProgram, 0, 1, output);
    // 3 s at 8000 Hz are 24000 samples; resampling from 44100 Hz may shift the count slightly.
    EXPECT_NEAR(static_cast<double>(testmedia::readFloats(output).size()), 24000.0, 2.0);
}

// The best lag of b against a within ±maxLag by correlation.
int bestLag(const std::vector<float>& a, const std::vector<float>& b, int maxLag) {
    // A positive result means that b runs late, since a[i] is matched with b[i + lag].
    int best = 0;
    // The start value lies below any sum expected here, so the first lag is always taken, even
    // when its sum is 0 or negative.
    double bestValue = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0;
        // The first and last 1000 samples are left out, which keeps edge effects out of the sum.
        // Adding 1000 to i, and not subtracting it from the size, avoids an unsigned wrap when a
        // is short.
        for (std::size_t i = 1000; i + 1000 < a.size(); ++i) {
            // The index is signed because a negative lag can point before the start of b.
            const auto j = static_cast<std::ptrdiff_t>(i) + lag;
            if (j >= 0 && static_cast<std::size_t>(j) < b.size())
                sum += static_cast<double>(a[i]) * b[static_cast<std::size_t>(j)];
        }
        // Only a strictly larger sum replaces the best, so on a tie the lowest lag stays.
        if (sum > bestValue) {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

TEST_F(FFmpegPrograms, NativeAndFFmpegDecodesOfMpegTsAgree) {
    const auto wav = dir.path() / "noise.wav";
    const auto file = dir.path() / "clip.ts";
    testmedia::writeWav(wav, 48000, 1, testmedia::noise(22, 48000, 4.0, {0.4}));
    // AAC is lossy, so the two decodes are compared with each other and not with the original
    // noise.
    testmedia::ffmpeg({"-i", wav.string(), "-c:a", "aac", "-f", "mpegts", file.string()});
    const auto native = dir.path() / "native.f32", external = dir.path() / "ffmpeg.f32";
    EXPECT_EQ(PlatformAudioDecoder::extractNative(file, native), (ChannelChoice{0, 0}));
    ff::decode(file, testmedia::ffmpegProgram, 0, 0, external);
    const auto a = testmedia::readFloats(native), b = testmedia::readFloats(external);
    // The lengths must match exactly, while the content may be up to 2 samples apart, which is
    // 0.25 ms.
    EXPECT_EQ(a.size(), b.size());
    EXPECT_LE(std::abs(bestLag(a, b, 20)), 2);
}

} // namespace
