/*
 * Covers the native decoder from its parts up to whole files. Probe windows, channel scores and
 * the ranking decide which channel to take; SamplePlacer then puts that channel's samples at their
 * presentation time, filling holes with zeros and dropping overlaps. These parts are tested
 * without media, with a Recorder or a counter as the sink. The fixture at the end makes real files
 * with ffmpeg and runs PlatformAudioDecoder::extractNative on them, checking the choice, the
 * samples and the errors.
 */
#include "brevlund/audio/AudioBounds.hpp"
#include "brevlund/audio/ChannelChoice.hpp"
#include "brevlund/audio/PlatformAudioDecoder.hpp"
#include "brevlund/audio/SamplePlacement.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <stop_token>

#include <gtest/gtest.h>

#include "brevlund/audio/TestMedia.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/platform/FileReadError.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace brevlund;
// Stands for an unknown duration or a buffer without a time.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// --- probe windows and the score --------------------------------------------

TEST(ChannelScoring, ProbeStartsAreDeduplicatedAndAscending) {
    // The last window starts 8 seconds before the end and the middle one at half of that: 20 gives
    // 12 and 6. Up to 8 seconds all three fall on 0 and become one; an unknown duration also gives
    // just 0.
    const std::pair<double, std::vector<double>> cases[] = {
        {5, {0}},         {8, {0}},          {10, {0, 1, 2}}, {16, {0, 4, 8}},
        {20, {0, 6, 12}}, {60, {0, 26, 52}}, {0, {0}},        {nan, {0}},
    };
    for (const auto& [duration, expected] : cases) {
        EXPECT_EQ(ChannelScoring::probeStarts(duration), expected) << duration;
    }
}

TEST(ChannelScoring, CrestFactorIsLimitedToEight) {
    // The first argument is the sum of squares, so the wanted RMS is squared and multiplied by n.
    // The score is the peak, held to 8 times the RMS, so a single click in a quiet channel (0.08)
    // loses to steady sound (0.2).
    const std::int64_t n = 1000;
    // RMS 0.01, peak 1.0: 8 × RMS. RMS 0.05, peak 0.2: the peak.
    EXPECT_NEAR(ChannelScoring::score(0.01 * 0.01 * n, 1.0, n), 0.08, 1e-12);
    EXPECT_NEAR(ChannelScoring::score(0.05 * 0.05 * n, 0.2, n), 0.2, 1e-12);
    // Below the RMS floor the crest is measured against 1e-8.
    EXPECT_EQ(ChannelScoring::score(0, 0, n), 0.0);
}

TEST(ChannelRanking, StrictlyGreaterWinsAndTiesKeepTheEarlier) {
    // Turns lists per channel into frames, since the statistics take one value of each channel at
    // a time. The lists must be equally long, and there must be at least one.
    const auto statistics = [](std::vector<std::vector<float>> perChannel) {
        ChannelStatistics s;
        s.reset(static_cast<int>(perChannel.size()));
        for (std::size_t i = 0; i < perChannel[0].size(); ++i) {
            std::vector<float> frame;
            for (const auto& channel : perChannel)
                frame.push_back(channel[i]);
            s.add(frame);
        }
        return s;
    };
    {
        ChannelRanking ranking;
        // The three channels differ only in sign, so they score the same and the very first one
        // stays chosen.
        ranking.consider(0, statistics({{0.1f, -0.1f}, {0.1f, -0.1f}}));
        ranking.consider(1, statistics({{-0.1f, 0.1f}}));
        EXPECT_EQ(ranking.best(), (ChannelChoice{0, 0}));
    }
    {
        ChannelRanking ranking;
        ranking.consider(0, statistics({{0.1f, 0.1f}, {0.3f, -0.3f}}));
        EXPECT_EQ(ranking.best(), (ChannelChoice{0, 1}));
    }
    {
        ChannelRanking ranking; // only zeros: still chosen, score 0
        ranking.consider(0, statistics({{0.0f, 0.0f}}));
        EXPECT_EQ(ranking.best(), (ChannelChoice{0, 0}));
    }
    {
        ChannelRanking ranking; // non-finite values are not counted
        ChannelStatistics s;
        // reset sets the number of channels and comes before the first frame is added.
        s.reset(2);
        s.add(std::vector<float>{std::numeric_limits<float>::quiet_NaN(), 0.5f});
        EXPECT_EQ(s.count(0), 0);
        EXPECT_EQ(s.count(1), 1);
        // The result keeps the stream number it was given, 3. Channel 0 has no counted value, so
        // channel 1 is taken.
        ranking.consider(3, s);
        EXPECT_EQ(ranking.best(), (ChannelChoice{3, 1}));
        ChannelRanking empty;
        // Statistics without any channel leave the ranking with no choice, unlike the silent
        // channel above.
        empty.consider(0, ChannelStatistics());
        EXPECT_FALSE(empty.best().has_value());
    }
}

// --- placement by presentation time -----------------------------------------

struct Recorder {
    std::vector<float> samples;
    // The size of each write is kept so that a test can see how the output was split up.
    std::vector<std::size_t> writes;
    SamplePlacer placer(int channel, std::int64_t limit = 1'000'000'000) {
        return SamplePlacer(
            [this](std::span<const float> s) {
                // The span is copied at once, and the lambda points at this Recorder, which
                // therefore has to outlive the placer.
                writes.push_back(s.size());
                samples.insert(samples.end(), s.begin(), s.end());
            },
            channel, limit, "clip.mov");
    }
};

TEST(SamplePlacement, BuffersArePlacedByTheirTime) {
    Recorder out;
    SamplePlacer placer = out.placer(1);
    // Channel 1 counts up from 0 to 399, so each output value tells which input sample it was. A
    // -1 would mean that the wrong channel was read.
    std::vector<float> stereo;
    for (int i = 0; i < 400; ++i)
        stereo.insert(stereo.end(), {-1.0f, static_cast<float>(i)});

    placer.place(stereo, 2, 0.5); // 4000 zeros first
    // 0.5 s * 8000 = 4000 zeros, then the 400 samples.
    ASSERT_EQ(out.samples.size(), 4400u);
    EXPECT_EQ(out.samples[3999], 0.0f);
    EXPECT_EQ(out.samples[4000], 0.0f);
    EXPECT_EQ(out.samples[4001], 1.0f);

    placer.place(stereo, 2, (4400.0 - 100) / 8000); // overlaps the last 100 samples
    // The buffer starts at 4300 but 4400 samples are already written, so its first 100 are dropped
    // and 300 are added.
    ASSERT_EQ(out.samples.size(), 4700u);
    EXPECT_EQ(out.samples[4400], 100.0f);

    placer.place(stereo, 2, nan); // no time: appended
    ASSERT_EQ(out.samples.size(), 5100u);
    EXPECT_EQ(out.samples[4700], 0.0f);
    EXPECT_EQ(out.samples[5099], 399.0f);

    const std::vector<float> mono(50, 7.0f);
    placer.place(mono, 1, nan); // fewer channels than the chosen one: nothing
    EXPECT_EQ(out.samples.size(), 5100u);
    placer.place(stereo, 2, 5200.0 / 8000); // the hole is filled with zeros
    // The output ends at 5100 and the buffer starts at 5200: 100 zeros and 400 samples bring it to
    // 5600.
    ASSERT_EQ(out.samples.size(), 5600u);
    EXPECT_EQ(out.samples[5150], 0.0f);
    EXPECT_EQ(out.samples[5201], 1.0f);
    EXPECT_EQ(placer.written(), 5600);

    placer.place(stereo, 2, -3.0); // a negative time counts as 0: wholly behind
    EXPECT_EQ(out.samples.size(), 5600u);

    // The chosen channel delivered alone.
    placer.place(mono, 1, nan, 1);
    // Without the last argument the same mono buffer was dropped above. With 1 it counts as the
    // chosen channel, and its 50 samples are appended.
    ASSERT_EQ(out.samples.size(), 5650u);
    EXPECT_EQ(out.samples[5649], 7.0f);
    placer.place(mono, 1, nan, 2); // channels from the third on: nothing
    EXPECT_EQ(out.samples.size(), 5650u);
}

TEST(SamplePlacement, LongGapsAreWrittenInBoundedPieces) {
    Recorder out;
    SamplePlacer placer = out.placer(0);
    placer.place(std::vector<float>{1.0f}, 1, 200000.0 / 8000);
    // 200000 zeros are three pieces of 64000 and one of 8000; the sample itself follows in its own
    // write.
    EXPECT_EQ(out.writes, (std::vector<std::size_t>{64000, 64000, 64000, 8000, 1}));
}

TEST(SamplePlacement, GapsAndOutputsBeyondTheBoundAreCorrupt) {
    // The limit leaves room beyond the stated duration: 600 seconds more for a file of 10 s, twice
    // the length for one of 1000 s.
    EXPECT_EQ(SamplePlacer::limitFor(10), 610 * 8000);
    EXPECT_EQ(SamplePlacer::limitFor(1000), 2000 * 8000);
    const std::vector<float> block(1000, 0.5f);
    {
        Recorder out;
        SamplePlacer placer = out.placer(0, 8000);
        // The time is checked before any padding is written, so an absurd one cannot fill the disk
        // with zeros.
        EXPECT_THROW(placer.place(block, 1, 1e12), FileReadError);
        EXPECT_TRUE(out.samples.empty());
    }
    {
        Recorder out;
        SamplePlacer placer = out.placer(0, 8000);
        placer.place(block, 1, 0.0);
        placer.place(block, 1, 0.8);
        // 0.8 s is sample 6400, and 1000 more make 7400.
        EXPECT_EQ(placer.written(), 7400);
        EXPECT_THROW(placer.place(block, 1, nan), FileReadError); // 8400 samples > 8000
    }
    {
        Recorder out;
        SamplePlacer placer = out.placer(0, 8000);
        // 7000 + 1000 = 8000: reaching the limit is allowed, only passing it throws.
        placer.place(block, 1, 0.875); // exactly at the bound
        EXPECT_EQ(placer.written(), 8000);
    }
}

TEST(SamplePlacement, TheSignalIsHeldToADay) {
    std::int64_t received = 0;
    // The sink only counts, because a day at 8000 Hz is 691,200,000 samples. The limit for 30
    // hours lies above a day, so the bound of one day is met first and gives its own error type.
    SamplePlacer placer(
        [&received](std::span<const float> s) { received += static_cast<std::int64_t>(s.size()); }, 0,
        SamplePlacer::limitFor(30 * 3600.0), "long.wav");
    const std::vector<float> second(8000, 0.5f);
    // A buffer past the bound is refused before its gap is written.
    try {
        placer.place(second, 1, 86400.5);
        FAIL() << "expected a refusal";
    } catch (const RefusedAudioError& e) {
        EXPECT_STREQ(e.what(), "Audio longer than 24 hours cannot be analysed: long.wav");
    }
    EXPECT_EQ(received, 0);
    // Up to the bound is written; one sample more is refused.
    placer.place(second, 1, 86399.0);
    // The buffer starts one second before the end of the day and lasts one second, so it ends
    // exactly on the bound.
    EXPECT_EQ(placer.written(), AudioBounds::maximumFrames);
    EXPECT_THROW(placer.place(std::vector<float>{0.5f}, 1, nan), RefusedAudioError);
    EXPECT_EQ(received, AudioBounds::maximumFrames);
}

// --- decoding real files -----------------------------------------------------

class PlatformDecoder : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testmedia::haveFFmpeg())
            GTEST_SKIP() << "the ffmpeg program is needed to make test media";
    }
    std::vector<float> decode(const std::filesystem::path& source, ChannelChoice expected) {
        const auto output = dir.path() / "out.f32";
        // An output left by an earlier call is removed, so the samples read back can only come
        // from this one.
        std::filesystem::remove(output);
        // The expected pair is the audio stream, then the channel within it, both counted from 0.
        EXPECT_EQ(PlatformAudioDecoder::extractNative(source, output), expected);
        return testmedia::readFloats(output);
    }
    TempDir dir;
};

TEST_F(PlatformDecoder, ChoosesTheLouderChannelOfAStereoFile) {
    const auto file = dir.path() / "stereo.wav";
    testmedia::writeWav(file, 48000, 2, testmedia::noise(11, 48000, 3.0, {0.1, 0.4}));
    const auto samples = decode(file, {0, 1});
    EXPECT_NEAR(static_cast<double>(samples.size()), 24000.0, 2.0);
    // The limit of 0.07 below lies between the RMS of the loud and the quiet channel, so a decode
    // of the wrong one fails.
    double energy = 0;
    for (float v : samples)
        energy += static_cast<double>(v) * v;
    // Noise of the loud channel keeps a sixth of its band at 8 kHz: RMS about 0.094 (the quiet one 0.024).
    EXPECT_GT(std::sqrt(energy / static_cast<double>(samples.size())), 0.07);
}

TEST_F(PlatformDecoder, ChoosesTheLoudTrackOverASilentFirstTrack) {
    const auto quiet = dir.path() / "quiet.wav", loud = dir.path() / "loud.wav",
               file = dir.path() / "tracks.mkv";
    // A silent track can still be chosen, with score 0, so the second track has to win by its
    // higher score.
    testmedia::writeWav(quiet, 48000, 1, std::vector<float>(48000 * 2, 0.0f));
    testmedia::writeWav(loud, 48000, 1, testmedia::noise(12, 48000, 2.0, {0.3}));
    // FLAC is lossless, so the silent track stays exactly zero.
    testmedia::ffmpeg({"-i", quiet.string(), "-i", loud.string(), "-map", "0:a", "-map", "1:a", "-c:a",
                       "flac", file.string()});
    decode(file, {1, 0});
}

TEST_F(PlatformDecoder, DelayedAudioStartsWithZeros) {
    const auto file = dir.path() / "delayed.mov";
    testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-itsoffset", "0.5",
                       "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2", "-map", "0:v", "-map", "1:a", "-c:v",
                       "mpeg4", "-c:a", "pcm_s16le", file.string()});
    const auto samples = decode(file, {0, 0});
    ASSERT_GT(samples.size(), 4100u);
    // Counts the exact zeros at the start. The tone may itself begin with a zero, hence the small
    // tolerance around 4000.
    std::size_t leading = 0;
    while (leading < samples.size() && samples[leading] == 0.0f)
        ++leading;
    EXPECT_NEAR(static_cast<double>(leading), 4000.0, 2.0);
    // 4000 samples of padding and 16000 of tone.
    EXPECT_NEAR(static_cast<double>(samples.size()), 20000.0, 10.0);
}

TEST_F(PlatformDecoder, VideoOnlyFileHasNoAudio) {
    const auto file = dir.path() / "video only.mp4";
    testmedia::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", file.string()});
    // The message is checked along with the type; it names the file without its directory.
    try {
        PlatformAudioDecoder::extractNative(file, dir.path() / "out.f32");
        FAIL() << "expected an error";
    } catch (const XMLExportError& e) {
        EXPECT_STREQ(e.what(), "File contains no audio: video only.mp4");
    }
}

TEST_F(PlatformDecoder, ChannelCountChangeWithinAProbeIsCorrupt) {
    const auto joined = dir.path() / "joined.ts";
    // The channel count changes inside the stream, and values from both layouts cannot share one
    // set of channel statistics.
    testmedia::writeLayoutChangeStream(joined);
    try {
        PlatformAudioDecoder::extractNative(joined, dir.path() / "out.f32");
        FAIL() << "expected the corrupt-file error";
    } catch (const FileReadError& e) {
        EXPECT_EQ(e.code(), FileReadError::Code::fileReadCorruptFile);
        // The quotes and apostrophes in the message are typographic ones, written as escapes;
        // plain ASCII marks would not match.
        EXPECT_STREQ(e.what(),
                     "The file \u201Cjoined.ts\u201D couldn\u2019t be opened because it isn\u2019t in the "
                     "correct format.");
    }
}

TEST_F(PlatformDecoder, CancellationPassesUp) {
    const auto file = dir.path() / "mono.wav";
    // The file itself is an ordinary one with sound, so the exception can be put down to the stop
    // request.
    testmedia::writeWav(file, 8000, 1, testmedia::noise(13, 8000, 1.0, {0.3}));
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(PlatformAudioDecoder::extractNative(file, dir.path() / "out.f32"), CancellationError);
}

} // namespace
