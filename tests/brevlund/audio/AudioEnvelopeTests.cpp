/*
 * Builds small media files, runs Audio::envelope on them and compares the result with values
 * worked out by hand. The fixture skips its tests when ffmpeg is not available and lends each one
 * a temporary directory. One envelope value stands for 80 samples at 8000 Hz, so the tests count
 * in steps of 10 ms.
 */
#include "brevlund/audio/Audio.hpp"

#include <cmath>
#include <stop_token>

#include <gtest/gtest.h>

#include "brevlund/audio/TestMedia.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace brevlund;

class WholeFileEnvelope : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testmedia::haveFFmpeg())
            GTEST_SKIP() << "the ffmpeg program is needed";
    }
    TempDir dir;
};

TEST_F(WholeFileEnvelope, IsTheDetrendedLogRmsOfTheMixedDownSamples) {
    // 8000 Hz needs no resampling, so the samples arrive as written (16-bit steps).
    const auto file = dir.path() / "levels.wav";
    // The sign flips with each sample, so the RMS of a block equals its level: 100 blocks of 80
    // samples, each tenth one loud.
    std::vector<float> samples;
    for (int block = 0; block < 100; ++block) {
        const float level = block % 10 == 0 ? 0.5f : 0.05f;
        for (int i = 0; i < 80; ++i)
            samples.push_back(i % 2 == 0 ? level : -level);
    }
    testmedia::writeWav(file, 8000, 1, samples);
    const std::vector<double> envelope = Audio::envelope(file);
    ASSERT_EQ(envelope.size(), 100u);
    // Block 0 is loud, so the baseline starts at its raw value and the first result is 0.
    double baseline = std::log(std::round(0.5 * 32767) / 32767);
    for (std::size_t k = 0; k < envelope.size(); ++k) {
        const double level = std::round((k % 10 == 0 ? 0.5 : 0.05) * 32767) / 32767;
        const double raw = std::log(level);
        // The baseline moves before it is subtracted. For block 1, raw is about -2.996 and the
        // baseline becomes 0.98 * -0.693 + 0.02 * -2.996 = -0.739, so -2.257 is expected.
        baseline = baseline * 0.98 + raw * 0.02;
        EXPECT_NEAR(envelope[k], raw - baseline, 1e-6) << k;
    }
}

TEST_F(WholeFileEnvelope, PadsTheFrontByTheFirstBuffersTime) {
    const auto file = dir.path() / "delayed.mov";
    // The offset applies to the input after it, so only the sine starts late and the video stays
    // at 0.
    testmedia::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-itsoffset", "0.5",
                       "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2", "-map", "0:v", "-map", "1:a", "-c:v",
                       "mpeg4", "-c:a", "pcm_s16le", file.string()});
    const std::vector<double> envelope = Audio::envelope(file);
    // 0.5 s of padding and 2 s of tone make 20000 samples, or 250 blocks.
    EXPECT_NEAR(static_cast<double>(envelope.size()), 250.0, 1.0);
    for (std::size_t k = 0; k < 50; ++k)
        EXPECT_NEAR(envelope[k], 0.0, 1e-9) << k; // silence against its baseline
    // The tone begins at index 50; looking one block later keeps a shift of a few samples from
    // mattering.
    EXPECT_GT(envelope[51], 1.0);
}

TEST_F(WholeFileEnvelope, FileWithoutAudioTrack) {
    const auto file = dir.path() / "video.mp4";
    testmedia::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", file.string()});
    try {
        Audio::envelope(file);
        FAIL() << "expected an error";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), "Quenlar");
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.what(), "File has no audio track: video.mp4");
    }
}

TEST_F(WholeFileEnvelope, Cancellation) {
    const auto file = dir.path() / "noise.wav";
    testmedia::writeWav(file, 8000, 1, testmedia::noise(41, 8000, 1.0, {0.3}));
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(Audio::envelope(file), CancellationError);
}

} // namespace
