/*
 * Generates small media files with ffmpeg in a scratch directory, then checks the facts
 * XMLMedia::inspect reports about them or the error it throws. The fixture skips its tests when
 * the tools are absent, and a skip in SetUp also keeps the test body from running, so the bodies
 * call ffmpeg without checking for it. The lastPathComponent test works on plain paths and needs
 * no tools.
 */
#include <gtest/gtest.h>

#include <functional>

#include "FolderFixtures.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/platform/MediaAssetInfo.hpp"
#include "brevlund/timeline/XMLMedia.hpp"

using namespace brevlund;
namespace fs = std::filesystem;

namespace {

// One generated file and the facts expected of it. Where a stream is absent the fields still hold
// values: audio-only files expect no videoRate but 1920 by 1080, and the file without sound
// expects 0 channels but 48000 Hz.
struct InspectionCase {
    const char* label;
    const char* fileName;
    std::function<void(const fs::path&, const fs::path&)> make; // (file, scratch directory)
    std::optional<XMLFrameRate> videoRate;
    std::int64_t width;
    std::int64_t height;
    std::int64_t audioChannels;
    std::int64_t sampleRate;
    double duration;
};

class MediaInspection : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!folderfixtures::haveTools())
            GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempDir directory;
};

} // namespace

TEST_F(MediaInspection, ReportsTheFactsOfEachKindOfFile) {
    using folderfixtures::makeVideo;
    // Expected durations follow from the generator arguments: 30 frames at 30000/1001 fps last 30
    // * 1001 / 30000 = 1.001 s, and 24000 samples per channel at 48000 Hz last 0.5 s.
    const std::vector<InspectionCase> cases{
        {"25p H.264 with stereo AAC", "camera.mp4",
         [](const fs::path& file, const fs::path&) { makeVideo(file, "25", 1.0, true, "320x240"); },
         XMLFrameRate{25, false}, 320, 240, 2, 48000, 1.0},
        {"the same turned a quarter", "portrait.mp4",
         [](const fs::path& file, const fs::path& scratch) {
             // The upright video must exist before makeRotated reads it, under another name
             // because both lie in one directory. The quarter turn swaps the expected size from
             // 320x240 to 240x320.
             makeVideo(scratch / "upright.mp4", "25", 1.0, true, "320x240");
             folderfixtures::makeRotated(scratch / "upright.mp4", file, 90);
         },
         XMLFrameRate{25, false}, 240, 320, 2, 48000, 1.0},
        {"29.97 without sound", "ntsc.mp4",
         [](const fs::path& file, const fs::path&) { makeVideo(file, "30000/1001", 1.0, false, "64x48"); },
         XMLFrameRate{30, true}, 64, 48, 0, 48000, 1.001},
        {"two mono tracks at 44.1 kHz", "two-mono.mov",
         [](const fs::path& file, const fs::path&) {
             // Without both -map options ffmpeg would pick a single audio stream. Each sine source
             // is mono, so the expected 2 channels are the sum 1 + 1 over the tracks. ASSERT_TRUE
             // leaves only this lambda, not the test.
             ASSERT_TRUE(
                 mediafixtures::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-f",
                                           "lavfi", "-i", "sine=frequency=880:sample_rate=44100", "-t", "1",
                                           "-map", "0", "-map", "1", "-c:a", "pcm_s16le", file.string()}));
         },
         std::nullopt, 1920, 1080, 2, 44100, 1.0},
        {"stereo WAV", "recorder.wav",
         [](const fs::path& file, const fs::path&) { mediafixtures::writeWav(file, 2, 48000, 24000); },
         std::nullopt, 1920, 1080, 2, 48000, 0.5},
        {"mp3 with cover art", "song.mp3",
         [](const fs::path& file, const fs::path&) {
             // Cover art is stored as a video stream marked attached_pic. It must not count as
             // picture: the case expects no frame rate, and 1920x1080 instead of 64x64.
             ASSERT_TRUE(mediafixtures::runFFmpeg({"-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=frequency=440:sample_rate=44100",
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "color=c=red:size=64x64",
                                                   "-t",
                                                   "1",
                                                   "-map",
                                                   "0",
                                                   "-map",
                                                   "1:v",
                                                   "-frames:v",
                                                   "1",
                                                   "-c:a",
                                                   "libmp3lame",
                                                   "-c:v",
                                                   "png",
                                                   "-disposition:v:0",
                                                   "attached_pic",
                                                   file.string()}));
         },
         std::nullopt, 1920, 1080, 1, 44100, 1.0},
    };
    for (const InspectionCase& test : cases) {
        SCOPED_TRACE(test.label);
        fs::path file = directory.path() / test.fileName;
        test.make(file, directory.path());
        XMLMedia media = XMLMedia::inspect(file);
        EXPECT_EQ(media.url, file);
        EXPECT_EQ(media.videoRate, test.videoRate);
        EXPECT_EQ(media.width, test.width);
        EXPECT_EQ(media.height, test.height);
        EXPECT_EQ(media.audioChannels, test.audioChannels);
        EXPECT_EQ(media.sampleRate, test.sampleRate);
        // Containers round their durations to their own time scales.
        EXPECT_NEAR(media.duration, test.duration, 0.06);
    }
}

TEST_F(MediaInspection, RefusesWithTheFileName) {
    fs::path twelve = directory.path() / "twelve fps.mp4";
    folderfixtures::makeVideo(twelve, "12", 1.0, false, "64x48");
    fs::path empty = directory.path() / "empty.mp4";
    // A length of 0 gives a file that exists but holds no frames, so it is refused for its
    // duration and not as missing. The WAV with 0 samples does the same for audio.
    ASSERT_TRUE(mediafixtures::runFFmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0", "-c:v", "libx264", empty.string()}));
    fs::path silentWav = directory.path() / "no samples.wav";
    mediafixtures::writeWav(silentWav, 2, 48000, 0);

    const std::vector<std::pair<fs::path, std::string>> cases{
        {directory.path() / "gone" / "Take 1.mov", "File is no longer available: Take 1.mov"},
        {empty, "Invalid duration: empty.mp4"},
        {silentWav, "Invalid duration: no samples.wav"},
        {twelve,
         "Unsupported video frame rate in XML: 12.0 fps. Use a source with a supported constant frame "
         "rate."},
    };
    for (const auto& [file, text] : cases) {
        SCOPED_TRACE(file.filename().string());
        try {
            XMLMedia::inspect(file);
            ADD_FAILURE() << "inspected";
        } catch (const XMLExportError& error) {
            EXPECT_EQ(std::string(error.what()), text);
        }
    }
}

// The file exists and has a movie extension, so the refusal has to come from its content. Expected
// is MediaAssetError, not the XMLExportError of the test above.
TEST_F(MediaInspection, PassesUpTheLibraryErrorForAFileThatIsNotMedia) {
    fs::path file = directory.path() / "notes.mov";
    mediafixtures::writeText(file, "these are not moving pictures");
    EXPECT_THROW(XMLMedia::inspect(file), MediaAssetError);
}

// Unlike filename() of std::filesystem, which is empty after a trailing slash, this gives "cards"
// for "/media/cards/" and "/" for the root. The # must not be cut off as a URL fragment.
TEST(LastPathComponent, NamesTheLastComponentAsAURLDoes) {
    EXPECT_EQ(lastPathComponent("/media/Take #3.wav"), "Take #3.wav");
    EXPECT_EQ(lastPathComponent("/media/cards/"), "cards");
    EXPECT_EQ(lastPathComponent("/"), "/");
    EXPECT_EQ(lastPathComponent("clip.mov"), "clip.mov");
}
