/*
 * Checks that media files open with the right track list and that their audio decodes to
 * floating-point samples at 8000 Hz. Tests make their input in a temporary directory, open it as a
 * MediaAsset and, in the main, read it through readAll. A reader is configured, started and then
 * asked for buffers until it returns none; its status afterwards tells running out apart from
 * cancellation or failure. Buffers carry their own presentation time and channel count, so a read
 * is checked against expected times and sizes or against another read of the same track.
 */
#include "brevlund/platform/MediaReader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <stop_token>

#include <gtest/gtest.h>

#include "brevlund/audio/TestMedia.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/platform/FileReadError.hpp"
#include "support/TempDir.hpp"

namespace {

using brevlund::platform::AudioBuffer;
using brevlund::platform::AudioTrackReader;
using brevlund::platform::MediaAsset;
using brevlund::platform::TimeRange;

// Buffers stay separate instead of being joined, because time, channel count and first channel
// belong to each buffer and the count can change within one track.
struct ReadResult {
    std::vector<AudioBuffer> buffers;
    AudioTrackReader::Status status{};
    // Values are interleaved, so a frame is one value per channel: a stereo buffer of 200 values
    // adds 100 frames. Dividing buffer by buffer keeps the sum right when the channel count
    // changes midway.
    std::size_t frames() const {
        std::size_t n = 0;
        for (const auto& b : buffers)
            n += b.values.size() / static_cast<std::size_t>(b.channels);
        return n;
    }
};

// An outputChannels of 0 keeps the stream's own channel count, and a negative onlyChannel leaves
// all channels in, since 0 is a valid channel. The channel choice is made before the reader
// starts.
ReadResult readAll(const MediaAsset& asset, int track, std::optional<TimeRange> range = std::nullopt,
                   int outputChannels = 0, int onlyChannel = -1) {
    AudioTrackReader reader(asset, track, range, outputChannels);
    if (onlyChannel >= 0)
        reader.keepOnlyChannel(onlyChannel);
    // Non-fatal, because gtest's ASSERT macros return without a value and so can't be used in a
    // function that returns a result.
    EXPECT_TRUE(reader.startReading());
    ReadResult result;
    while (auto buffer = reader.copyNextBuffer())
        result.buffers.push_back(std::move(*buffer));
    // An empty return ends the loop for completion and cancellation alike, so the status is taken
    // only after it.
    result.status = reader.status();
    return result;
}

class MediaReaderTest : public ::testing::Test {
  protected:
    // A skip raised in SetUp keeps the test body from running, including bodies that write only
    // WAV files.
    void SetUp() override {
        if (!testmedia::haveFFmpeg())
            GTEST_SKIP() << "the ffmpeg program is needed to make test media";
    }
    TempDir dir;
};

TEST_F(MediaReaderTest, ListsAudioStreamsInIndexOrderWithChannelsAndRates) {
    const auto file = dir.path() / "two tracks.mkv";
    // The video is mapped first, so the audio streams get indexes 1 and 2 while their positions in
    // audioTracks() are 0 and 1. The two numberings can't be confused without failing here.
    testmedia::ffmpeg({"-f",   "lavfi", "-i",         "testsrc=size=64x48:rate=10:duration=2",
                       "-f",   "lavfi", "-i",         "sine=f=440:r=48000:d=2",
                       "-f",   "lavfi", "-i",         "sine=f=220:r=44100:d=2,pan=stereo|c0=c0|c1=c0",
                       "-map", "0:v",   "-map",       "1:a",
                       "-map", "2:a",   "-c:v",       "mpeg4",
                       "-c:a", "flac",  file.string()});
    const MediaAsset asset = MediaAsset::open(file);
    ASSERT_EQ(asset.audioTracks().size(), 2u);
    EXPECT_EQ(asset.audioTracks()[0].streamIndex, 1);
    EXPECT_EQ(asset.audioTracks()[0].channels, 1);
    EXPECT_EQ(asset.audioTracks()[0].sampleRate, 48000);
    EXPECT_EQ(asset.audioTracks()[1].streamIndex, 2);
    EXPECT_EQ(asset.audioTracks()[1].channels, 2);
    EXPECT_EQ(asset.audioTracks()[1].sampleRate, 44100);
    EXPECT_NEAR(asset.duration(), 2.0, 0.05);

    // The channel count is kept and the whole track comes out at 8000 Hz.
    const ReadResult second = readAll(asset, 1);
    EXPECT_EQ(second.status, AudioTrackReader::Status::completed);
    ASSERT_FALSE(second.buffers.empty());
    for (const auto& b : second.buffers)
        EXPECT_EQ(b.channels, 2);
    // Two seconds at 44100 Hz are 88200 source frames, and 88200 * 8000 / 44100 = 16000 per
    // channel.
    EXPECT_NEAR(static_cast<double>(second.frames()), 16000.0, 2.0);
    EXPECT_NEAR(second.buffers.front().presentationTime, 0.0, 1e-9);

    // Mixed down on request.
    const ReadResult mono = readAll(asset, 1, std::nullopt, 1);
    for (const auto& b : mono.buffers)
        EXPECT_EQ(b.channels, 1);
}

TEST_F(MediaReaderTest, VideoOnlyFileHasNoAudioTracks) {
    const auto file = dir.path() / "video.mp4";
    testmedia::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", file.string()});
    // A file without audio still opens; the lack shows as an empty list and not as an exception.
    EXPECT_TRUE(MediaAsset::open(file).audioTracks().empty());
}

TEST_F(MediaReaderTest, TimeRangeReadStartsAtTheRangeAndMatchesTheWholeRead) {
    const auto file = dir.path() / "noise.wav";
    testmedia::writeWav(file, 48000, 1, testmedia::noise(7, 48000, 5.0, {0.5}));
    const MediaAsset asset = MediaAsset::open(file);
    ASSERT_EQ(asset.audioTracks().size(), 1u);

    // The range is a start and a length, so this covers seconds 2 to 3.
    const ReadResult window = readAll(asset, 0, TimeRange{2.0, 1.0});
    ASSERT_FALSE(window.buffers.empty());
    // The tolerance is half an output sample, 62.5 microseconds, so a start that is off by one
    // sample fails.
    EXPECT_NEAR(window.buffers.front().presentationTime, 2.0, 0.5 / 8000);
    EXPECT_NEAR(static_cast<double>(window.frames()), 8000.0, 1.0);

    const ReadResult whole = readAll(asset, 0);
    std::vector<float> all;
    for (const auto& b : whole.buffers)
        all.insert(all.end(), b.values.begin(), b.values.end());
    // The window ends at 3 s, which is sample 24000 of the whole read; the lookups below at 16000
    // + i rely on that many being there.
    ASSERT_GE(all.size(), 24000u);
    // Away from the window's edges the samples agree with the whole-file decode.
    std::vector<float> part;
    for (const auto& b : window.buffers)
        part.insert(part.end(), b.values.begin(), b.values.end());
    double worst = 0;
    // Leaves out 100 samples, 12.5 ms, at either end. Adding to i instead of subtracting from
    // size() keeps the unsigned bound from wrapping when the part is shorter than 100.
    for (std::size_t i = 100; i + 100 < part.size(); ++i) {
        // The window starts at 2.0 s * 8000 = sample 16000 of the whole read.
        worst = std::max(worst, std::fabs(static_cast<double>(part[i]) - all[16000 + i]));
    }
    EXPECT_LT(worst, 1e-3);
}

// Channel `channel` of each buffer of a whole read, as a read of that channel
// alone must give it: the same times, the same values bit for bit; buffers
// without the channel come whole.
void expectChannelAlone(const ReadResult& whole, const ReadResult& alone, int channel) {
    // A failed ASSERT leaves only this helper, but that is enough to keep the indexing below
    // within both lists.
    ASSERT_EQ(alone.buffers.size(), whole.buffers.size());
    for (std::size_t k = 0; k < whole.buffers.size(); ++k) {
        const AudioBuffer& w = whole.buffers[k];
        const AudioBuffer& a = alone.buffers[k];
        // Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal, and it doesn't
        // fail on identical NaNs.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a.presentationTime), std::bit_cast<std::uint64_t>(w.presentationTime));
        // Happens in the mono part of a stream that later turns stereo: channel 1 isn't there yet,
        // so firstChannel stays 0 and nothing is dropped.
        if (channel >= w.channels) {
            EXPECT_EQ(a.firstChannel, 0);
            EXPECT_EQ(a.channels, w.channels);
            EXPECT_EQ(a.values, w.values);
            continue;
        }
        ASSERT_EQ(a.channels, 1);
        EXPECT_EQ(a.firstChannel, channel);
        const auto stride = static_cast<std::size_t>(w.channels);
        ASSERT_EQ(a.values.size(), w.values.size() / stride);
        for (std::size_t i = 0; i < a.values.size(); ++i) {
            // Picks the channel out of the interleaved values: for channel 1 of stereo, sample 3
            // is compared with w.values[3 * 2 + 1], index 7.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a.values[i]),
                      std::bit_cast<std::uint32_t>(w.values[i * stride + static_cast<std::size_t>(channel)]))
                << "buffer " << k << " sample " << i;
        }
    }
}

TEST_F(MediaReaderTest, OneChannelAloneIsThatChannelOfTheWholeRead) {
    // Packed 16-bit and 32-bit PCM, planar AAC, and a stream that turns from
    // mono to stereo.
    const auto wav = dir.path() / "stereo.wav";
    testmedia::writeWav(wav, 48000, 2, testmedia::noise(21, 48000, 3.0, {0.2, 0.5}));
    const auto wide = dir.path() / "four.wav";
    // Each channel is the same noise at a different gain, so picking the wrong one gives different
    // values.
    testmedia::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=r=44100:d=2:seed=3", "-af",
                       "pan=4.0|c0=c0|c1=0.5*c0|c2=-1*c0|c3=0.25*c0", "-c:a", "pcm_s32le", wide.string()});
    const auto aac = dir.path() / "stereo.mp4";
    testmedia::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=r=48000:d=3:seed=5", "-af", "pan=stereo|c0=c0|c1=0.3*c0",
                       "-c:a", "aac", aac.string()});
    const auto joined = dir.path() / "joined.ts";
    testmedia::writeLayoutChangeStream(joined);
    // The joined stream is read for channel 1 only, which its mono part lacks, so both branches of
    // expectChannelAlone are reached.
    const struct {
        std::filesystem::path file;
        std::vector<int> channels;
    } cases[] = {{wav, {0, 1}}, {wide, {2, 3}}, {aac, {1}}, {joined, {1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const MediaAsset asset = MediaAsset::open(c.file);
        const ReadResult whole = readAll(asset, 0);
        // With no buffers at all the comparison of the whole reads below would pass without
        // checking anything.
        ASSERT_FALSE(whole.buffers.empty());
        for (int channel : c.channels) {
            expectChannelAlone(whole, readAll(asset, 0, std::nullopt, 0, channel), channel);
            // Choosing a channel must not shift a ranged read either; both reads cover 0.5 s to
            // 1.5 s.
            expectChannelAlone(readAll(asset, 0, TimeRange{0.5, 1.0}),
                               readAll(asset, 0, TimeRange{0.5, 1.0}, 0, channel), channel);
        }
    }
}

TEST_F(MediaReaderTest, TimesAreRebasedOnTheFileStartForMpegTs) {
    const auto file = dir.path() / "clip.ts";
    testmedia::ffmpeg(
        {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=3", "-c:a", "aac", "-f", "mpegts", file.string()});
    const MediaAsset asset = MediaAsset::open(file);
    ASSERT_EQ(asset.audioTracks().size(), 1u);
    const ReadResult whole = readAll(asset, 0);
    ASSERT_FALSE(whole.buffers.empty());
    // Raw timestamps start near 1.4 s; measured from the file's start they are 0.
    EXPECT_NEAR(whole.buffers.front().presentationTime, 0.0, 0.01);
    // AAC is coded in blocks of 1024 samples, about 21 ms at 48000 Hz, so the length can't be
    // expected to match 3 s exactly.
    EXPECT_NEAR(static_cast<double>(whole.frames()) / 8000, 3.0, 0.1);

    // The range is in rebased time too: a raw timestamp of 1.0 would lie before the first sample.
    const ReadResult window = readAll(asset, 0, TimeRange{1.0, 1.0});
    ASSERT_FALSE(window.buffers.empty());
    EXPECT_NEAR(window.buffers.front().presentationTime, 1.0, 0.5 / 8000);
}

TEST_F(MediaReaderTest, DelayedAudioKeepsItsPresentationTime) {
    const auto file = dir.path() / "delayed.mov";
    // -itsoffset applies to the input after it, so only the audio is delayed. The video still
    // starts at 0, which keeps the file's start there and leaves the audio at 0.5 s instead of
    // being rebased to 0.
    testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-itsoffset", "0.5",
                       "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2", "-map", "0:v", "-map", "1:a", "-c:v",
                       "mpeg4", "-c:a", "pcm_s16le", file.string()});
    const MediaAsset asset = MediaAsset::open(file);
    const ReadResult whole = readAll(asset, 0);
    ASSERT_FALSE(whole.buffers.empty());
    EXPECT_NEAR(whole.buffers.front().presentationTime, 0.5, 0.002);
}

TEST_F(MediaReaderTest, ResamplerFollowsALayoutChangeMidStream) {
    // Two MPEG-TS segments, mono then stereo, joined byte for byte.
    const auto joined = dir.path() / "joined.ts";
    testmedia::writeLayoutChangeStream(joined);
    const ReadResult whole = readAll(MediaAsset::open(joined), 0);
    ASSERT_FALSE(whole.buffers.empty());
    // No output channel count is asked for, so each buffer reports the layout of its own stretch
    // of the stream.
    EXPECT_EQ(whole.buffers.front().channels, 1);
    EXPECT_EQ(whole.buffers.back().channels, 2);
    const auto firstStereo = std::find_if(whole.buffers.begin(), whole.buffers.end(),
                                          [](const AudioBuffer& b) { return b.channels == 2; });
    EXPECT_NEAR(firstStereo->presentationTime, 2.0, 0.05);
}

TEST_F(MediaReaderTest, OpeningFailures) {
    const auto text = dir.path() / "notes.wav";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the file is opened.
    std::ofstream(text) << "not media at all, just some words that no demuxer should accept as audio";
    // A file that exists but holds no media and a path that doesn't exist are told apart by
    // exception type.
    EXPECT_THROW(MediaAsset::open(text), brevlund::FileReadError);
    EXPECT_THROW(MediaAsset::open(dir.path() / "missing.wav"), std::filesystem::filesystem_error);
}

TEST_F(MediaReaderTest, CancellationStopsTheReader) {
    const auto file = dir.path() / "noise.wav";
    testmedia::writeWav(file, 48000, 2, testmedia::noise(3, 48000, 2.0, {0.5, 0.5}));
    const MediaAsset asset = MediaAsset::open(file);
    std::stop_source stop;
    AudioTrackReader reader(asset, 0);
    ASSERT_TRUE(reader.startReading());
    // One buffer is read before the stop, which shows the reader was working and that the empty
    // result below comes from the cancellation.
    ASSERT_TRUE(reader.copyNextBuffer().has_value());
    {
        // The reader was built and started before this scope and is never handed the token, so
        // copyNextBuffer has to pick it up from the scope at the time of the call.
        brevlund::CancellationScope scope(stop.get_token());
        stop.request_stop();
        EXPECT_FALSE(reader.copyNextBuffer().has_value());
    }
    // The status outlasts the scope that carried the token.
    EXPECT_EQ(reader.status(), AudioTrackReader::Status::cancelled);

    // The same asset serves a new reader after the first was cancelled; here the reader is
    // cancelled directly, without a token.
    AudioTrackReader second(asset, 0);
    ASSERT_TRUE(second.startReading());
    second.cancelReading();
    EXPECT_FALSE(second.copyNextBuffer().has_value());
    EXPECT_EQ(second.status(), AudioTrackReader::Status::cancelled);
}

TEST_F(MediaReaderTest, ReaderWithoutDecoderFailsToStart) {
    // A track position that does not exist has no decoder to start.
    const auto file = dir.path() / "noise.wav";
    testmedia::writeWav(file, 8000, 1, testmedia::noise(5, 8000, 0.5, {0.5}));
    const MediaAsset asset = MediaAsset::open(file);
    // The file has one track, at position 0. Building a reader for position 3 doesn't throw; the
    // failure comes out of startReading, with the cause kept in error().
    AudioTrackReader reader(asset, 3);
    EXPECT_FALSE(reader.startReading());
    EXPECT_EQ(reader.status(), AudioTrackReader::Status::failed);
    EXPECT_TRUE(reader.error() != nullptr);
}

} // namespace
