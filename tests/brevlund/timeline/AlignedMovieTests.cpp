#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stop_token>

#include "FolderFixtures.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/platform/MediaAssetInfo.hpp"
#include "brevlund/timeline/Exporter.hpp"

using namespace brevlund;
namespace fs = std::filesystem;
using folderfixtures::number;

namespace {

constexpr int sampleRate = 48000;
// One AAC frame: the tolerance for audio and video starting together.
constexpr double audioFrame = 1024.0 / sampleRate;

// A 16-bit stereo WAV that is silent except for a short burst at `burstAt` seconds.
void writeBurstWav(const fs::path& path, double seconds, double burstAt) {
    auto frames = static_cast<std::uint32_t>(seconds * sampleRate);
    auto burstStart = static_cast<std::uint32_t>(burstAt * sampleRate);
    std::string data;
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::int16_t value = (i >= burstStart && i < burstStart + 480) ? ((i / 24) % 2 ? 20000 : -20000) : 0;
        for (int channel = 0; channel < 2; ++channel)
            mediafixtures::putLE(data, static_cast<std::uint16_t>(value), 2);
    }
    mediafixtures::writeText(path, testfiles::wavHeader(sampleRate, 2, data.size()) + data);
}

// The first moment at which the movie's decoded sound is loud, in seconds.
double firstLoudMoment(const fs::path& movie) {
    std::string pcm =
        MediaProcess::run("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", movie.string(), "-map", "0:a",
                                              "-ac", "1", "-f", "s16le", "pipe:1"});
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        std::int16_t value = 0;
        std::memcpy(&value, pcm.data() + i, 2);
        if (std::abs(value) > 10000)
            return static_cast<double>(i / 2) / sampleRate;
    }
    return -1;
}

// The checksum of one decoded picture of a file (the n-th as presented).
std::string pictureHash(const fs::path& file, int n) {
    std::string output =
        MediaProcess::run("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", file.string(), "-map", "0:v",
                                              "-vf", "select=eq(n\\," + std::to_string(n) + ")", "-frames:v",
                                              "1", "-f", "framemd5", "-"});
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    std::string hash = output.substr(output.rfind(',') + 1);
    EXPECT_EQ(hash.size(), 33u) << output; // a space and 32 hexadecimal digits
    return hash;
}

std::vector<fs::path> hiddenFiles(const fs::path& directory) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind(".Quenlar-", 0) == 0)
            found.push_back(entry.path());
    }
    return found;
}

class AlignedMovie : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!folderfixtures::haveTools())
            GTEST_SKIP() << "ffmpeg is not installed";
        camera = directory.path() / "camera.mp4";
        recorder = directory.path() / "recorder.wav";
        // Key frames once a second, so that most starts fall inside a group of pictures.
        ASSERT_TRUE(mediafixtures::runFFmpeg(
            {"-f",           "lavfi",     "-i",       "testsrc2=size=160x120:rate=25",
             "-f",           "lavfi",     "-i",       "sine=frequency=300:sample_rate=48000",
             "-t",           "4",         "-c:v",     "libx264",
             "-preset",      "ultrafast", "-g",       "25",
             "-bf",          "2",         "-pix_fmt", "yuv420p",
             "-c:a",         "aac",       "-ac",      "2",
             camera.string()}));
        writeBurstWav(recorder, 6, 2.0);
    }

    int errorCode(const fs::path& cameraFile, const fs::path& recorderFile, double offset) {
        try {
            Exporter::movie(cameraFile, recorderFile, offset, directory.path() / "out.mov");
        } catch (const DomainError& error) {
            EXPECT_EQ(error.domain(), "Quenlar");
            return error.code();
        }
        return 0;
    }

    TempDir directory;
    fs::path camera;
    fs::path recorder;
};

} // namespace

TEST_F(AlignedMovie, CopiesPictureAndSoundOverTheirOverlap) {
    struct Case {
        double offset;
        double burstAt;   // in the recorder
        double duration;  // of the overlap
        double heardAt;   // where the burst lands in the movie
        int firstPicture; // the camera picture that the movie shows first
    };
    // The camera lasts 4 s at 25 frames per second, the recorder 6 s. Offset
    // 0.5: camera 0-4 s with recorder 0.5-4.5 s. Offset -1.6: camera 1.6-4 s
    // with recorder 0-2.4 s, starting inside a group of pictures. Offset 4.5:
    // camera 0-1.5 s with recorder 4.5-6 s, ending inside one.
    const std::vector<Case> cases{
        {0.5, 2.0, 4.0, 1.5, 0}, {-1.6, 2.0, 2.4, 2.0, 40}, {4.5, 5.0, 1.5, 0.5, 0}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.offset);
        writeBurstWav(recorder, 6, test.burstAt);
        fs::path movie = directory.path() / "aligned.mov";
        Exporter::movie(camera, recorder, test.offset, movie);

        Json probe = folderfixtures::probe(movie);
        ASSERT_EQ(probe["streams"].size(), 2u);
        const Json& video = probe["streams"][0];
        const Json& audio = probe["streams"][1];
        EXPECT_EQ(video["codec_name"], "h264");
        EXPECT_EQ(audio["codec_name"], "pcm_s16le");
        EXPECT_EQ(audio["sample_rate"], "48000");
        EXPECT_NEAR(number(video["start_time"]), number(audio["start_time"]), audioFrame);
        EXPECT_NEAR(number(audio["start_time"]), 0.0, audioFrame);
        // The edit lists present exactly the overlap, whatever whole packets the copy holds.
        EXPECT_NEAR(number(video["duration"]), test.duration, 0.001);
        EXPECT_NEAR(number(audio["duration"]), test.duration, 0.001);
        EXPECT_NEAR(number(probe["format"]["duration"]), test.duration, 0.001);
        EXPECT_NEAR(firstLoudMoment(movie), test.heardAt, 0.002);
        EXPECT_EQ(pictureHash(movie, 0), pictureHash(camera, test.firstPicture));
        EXPECT_TRUE(hiddenFiles(directory.path()).empty());
    }
}

TEST_F(AlignedMovie, KeepsTheDisplayTransformOfThePicture) {
    fs::path rotated = directory.path() / "portrait.mp4";
    folderfixtures::makeRotated(camera, rotated, 90);
    fs::path movie = directory.path() / "portrait.mov";
    Exporter::movie(rotated, recorder, 0, movie);
    MediaAssetInfo info = readMediaAssetInfo(movie);
    ASSERT_EQ(info.videoTracks().size(), 1u);
    auto [width, height] = info.videoTracks().front()->displaySize();
    EXPECT_DOUBLE_EQ(width, 120);
    EXPECT_DOUBLE_EQ(height, 160);
}

TEST_F(AlignedMovie, RefusesMissingTracksAndOffsetsWithoutOverlap) {
    fs::path silentCamera = directory.path() / "silent.mp4";
    folderfixtures::makeVideo(silentCamera, "25", 1, false, "64x48");
    EXPECT_EQ(errorCode(recorder, recorder, 0), Exporter::missingTracksCode);   // no camera video
    EXPECT_EQ(errorCode(camera, silentCamera, 0), Exporter::missingTracksCode); // no recorder audio
    EXPECT_EQ(errorCode(camera, recorder, 6), Exporter::noOverlapCode);         // recorder ends at the start
    EXPECT_EQ(errorCode(camera, recorder, -4), Exporter::noOverlapCode);        // camera ends at the start
    EXPECT_EQ(errorCode(camera, recorder, std::nan("")), Exporter::noOverlapCode);
    try {
        Exporter::movie(camera, recorder, 6, directory.path() / "out.mov");
    } catch (const DomainError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The selected offset does not create overlap between the files.");
    }
    try {
        Exporter::movie(recorder, recorder, 0, directory.path() / "out.mov");
    } catch (const DomainError& error) {
        EXPECT_EQ(std::string(error.what()), "MOV export requires camera video and recorder audio.");
    }
    EXPECT_FALSE(fs::exists(directory.path() / "out.mov"));
}

TEST_F(AlignedMovie, ReplacesTheDestinationOnlyWhenTheExportCompletes) {
    fs::path destination = directory.path() / "existing.mov";
    mediafixtures::writeText(destination, "previous");

    // A sound the movie format cannot hold fails after the temporary file was made.
    fs::path flac = directory.path() / "recorder.flac";
    ASSERT_TRUE(mediafixtures::runFFmpeg({"-i", recorder.string(), "-c:a", "flac", flac.string()}));
    EXPECT_THROW(Exporter::movie(camera, flac, 0, destination), MediaAssetError);
    EXPECT_EQ(readWholeFile(destination), "previous");
    EXPECT_TRUE(hiddenFiles(directory.path()).empty());

    // A cancelled task ends with the cancellation and leaves everything as it was.
    std::stop_source stop;
    stop.request_stop();
    {
        CancellationScope scope(stop.get_token());
        EXPECT_THROW(Exporter::movie(camera, recorder, 0, destination), CancellationError);
    }
    EXPECT_EQ(readWholeFile(destination), "previous");
    EXPECT_TRUE(hiddenFiles(directory.path()).empty());

    Exporter::movie(camera, recorder, 0, destination);
    EXPECT_EQ(folderfixtures::probe(destination)["streams"].size(), 2u);
    EXPECT_TRUE(hiddenFiles(directory.path()).empty());

    // A missing file passes up the file system's error.
    EXPECT_THROW(Exporter::movie(directory.path() / "gone.mp4", recorder, 0, destination),
                 std::filesystem::filesystem_error);
}
