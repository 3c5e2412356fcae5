// Probing real files made by the tests: through ffprobe, through the platform
// reader when ffprobe is absent or fails, and through a whole scan.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/media/MediaFixtures.hpp"
#include "brevlund/media/MediaIndex.hpp"
#include "brevlund/media/MediaProbe.hpp"
#include "brevlund/media/MediaProcess.hpp"
#include "brevlund/platform/MediaAssetInfo.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
using namespace brevlund::MediaIndex;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Makes executable(name) search only the given directory for the life of the guard.
class ToolDirectory {
  public:
    explicit ToolDirectory(const fs::path& directory) {
        // The one-element list takes the place of the default tool directories, so a tool that is
        // installed elsewhere on the machine is not found while the guard lives.
        MediaProcess::overrideToolDirectories(std::vector<fs::path>{directory});
    }
    // Clears the override instead of putting back an earlier one, so two guards must not overlap:
    // the end of the inner one would end the outer one's effect too.
    ~ToolDirectory() { MediaProcess::overrideToolDirectories(std::nullopt); }
};

void writeScript(const fs::path& path, const std::string& text) {
    // The stream is a temporary and closes at the end of this statement. The script is therefore
    // fully written, and no longer open for writing, before a test starts it; Linux refuses to
    // execute a file that is open for writing.
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// Returns an empty string when the file cannot be opened, so a script that never wrote its output
// shows up as a failed comparison.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The media every test here reads, made once.
class MediaFiles : public ::testing::Test {
  protected:
    // Runs once before the first test of the fixture. The plain files are written directly; the
    // other four come from ffmpeg runs joined by &&, so the first failing run ends the chain,
    // leaves made_ false and has every test skipped.
    static void SetUpTestSuite() {
        directory_ = new TempDir();
        fs::path d = root();
        namespace mf = mediafixtures;
        // 24000 frames at 48000 Hz last 0.5 s, the duration that the audio cases below expect.
        mf::writeWav(d / "stereo.wav", 2, 48000, 24000);
        // Zero frames give a well-formed header with no playing time, which leads to the
        // refused-container error and not to a reader error.
        mf::writeWav(d / "empty.wav", 1, 48000, 0);
        mf::writeText(d / "notes.txt", "These are notes, not media.\n");
        mf::writeText(d / "subs.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
        // Returning here leaves made_ false, so without ffmpeg the tests are skipped and do not
        // fail.
        if (!mf::haveFFmpeg())
            return;
        // The first run makes one second of 25 fps video with a stereo track at 48000 Hz and a 5.1
        // track at 44100 Hz. The two tracks differ in both channels and rate so that the tests can
        // tell a sum over the tracks from the value of the first one.
        made_ = mf::runFFmpeg({"-f",
                               "lavfi",
                               "-i",
                               "color=c=gray:s=64x36:r=25:d=1",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=f=440:r=48000:d=1",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=f=330:r=44100:d=1",
                               "-filter_complex",
                               "[1]aformat=channel_layouts=stereo[a];[2]aformat=channel_layouts=5.1[b]",
                               "-map",
                               "0:v",
                               "-map",
                               "[a]",
                               "-map",
                               "[b]",
                               "-c:v",
                               "mpeg4",
                               "-c:a",
                               "aac",
                               "-b:a",
                               "64k",
                               "-timecode",
                               "01:02:03:04",
                               "-metadata",
                               "creation_time=2024-05-06T07:08:09.000000Z",
                               "-metadata",
                               "com.apple.quicktime.make=Brevcam",
                               "-metadata",
                               "com.apple.quicktime.model=BC 1",
                               "-movflags",
                               "use_metadata_tags",
                               (d / "camera.mov").string()}) &&
                mf::runFFmpeg({"-f",
                               "lavfi",
                               "-i",
                               "sine=r=44100:d=0.5",
                               "-f",
                               "lavfi",
                               "-i",
                               "color=c=red:s=16x16:d=0.04",
                               "-map",
                               "0",
                               "-map",
                               "1",
                               "-frames:v",
                               "1",
                               "-c:a",
                               "aac",
                               "-c:v",
                               "png",
                               "-disposition:v",
                               "attached_pic",
                               (d / "cover.m4a").string()}) &&
                mf::runFFmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x36:r=30000/1001:d=0.5", "-c:v",
                               "mpeg4", (d / "upright.mp4").string()}) &&
                // The display matrix is written only when the stream is copied.
                mf::runFFmpeg({"-i", (d / "upright.mp4").string(), "-c", "copy", "-metadata:s:v:0",
                               "rotate=90", (d / "rotated.mp4").string()});
    }
    static void TearDownTestSuite() {
        delete directory_;
        directory_ = nullptr;
    }
    // A skip raised in SetUp keeps the test body from running, so the bodies may rely on the media
    // being there.
    void SetUp() override {
        if (!made_)
            GTEST_SKIP() << "the ffmpeg program could not make the test media";
    }

    // Symbolic links in the temporary path are resolved, because the signatures and scan results
    // carry canonical paths and are compared with paths built from this one.
    static fs::path root() { return fs::canonical(directory_->path()); }
    static MediaFileSignature signatureOf(const char* name) { return MediaFileSignature::of(root() / name); }

    // A directory without ffprobe, so that the platform reader probes.
    TempDir noTools;

  private:
    // A plain pointer ties the directory's life to SetUpTestSuite and TearDownTestSuite, so the
    // files are removed when the suite ends and not during static destruction.
    static inline TempDir* directory_ = nullptr;
    static inline bool made_ = false;
};

} // namespace

// No ToolDirectory guard is set here, so ffprobe is looked up in the default directories and has
// to be installed there.
TEST_F(MediaFiles, CameraFileThroughFFprobe) {
    IndexedMedia media = inspect(signatureOf("camera.mov"));
    EXPECT_EQ(media.probeBackend, "ffprobe");
    // AAC stores whole frames of 1024 samples. One second at 48000 Hz is 46.875 frames, so the
    // stored length need not be exactly 1 s.
    EXPECT_NEAR(media.duration, 1.0, 0.05);
    EXPECT_EQ(media.audioStreamCount, 2);
    // Channels are summed over both audio streams: 2 for stereo plus 6 for 5.1.
    EXPECT_EQ(media.channels, 8);
    // The rate is that of the first audio stream; the second one has 44100 Hz.
    EXPECT_EQ(media.sampleRate, 48000);
    EXPECT_EQ(media.fps, 25.0);
    EXPECT_TRUE(media.hasVideo);
    EXPECT_EQ(media.videoCodec, "mpeg4");
    EXPECT_EQ(media.audioCodec, "aac");
    EXPECT_EQ(media.creationTime, "2024-05-06T07:08:09.000000Z");
    EXPECT_EQ(media.embeddedTimecode, "01:02:03:04");
    EXPECT_EQ(media.cameraMake, "Brevcam");
    EXPECT_EQ(media.cameraModel, "BC 1");
    EXPECT_FALSE(media.error);
}

TEST_F(MediaFiles, CameraFileThroughThePlatformReader) {
    // The guard has to exist before inspect is called, because the empty directory is what makes
    // the ffprobe lookup fail.
    ToolDirectory tools(noTools.path());
    IndexedMedia media = inspect(signatureOf("camera.mov"));
    EXPECT_EQ(media.probeBackend, "AVFoundation");
    EXPECT_NEAR(media.duration, 1.0, 0.05);
    EXPECT_EQ(media.audioStreamCount, 2);
    EXPECT_EQ(media.channels, 8);
    EXPECT_EQ(media.sampleRate, 48000);
    EXPECT_EQ(media.fps, 25.0);
    EXPECT_TRUE(media.hasVideo);
    // The platform reader reports four-character codes, so "aac" is filled up with a blank.
    // ffprobe's name for the same codec has none.
    EXPECT_EQ(media.audioCodec, "aac ");
    // Only ffprobe reads the codec name of the video and the tags.
    EXPECT_FALSE(media.videoCodec);
    EXPECT_FALSE(media.creationTime);
    EXPECT_FALSE(media.embeddedTimecode);
    EXPECT_FALSE(media.cameraMake);
    EXPECT_FALSE(media.cameraModel);
}

TEST_F(MediaFiles, AudioFilesThroughBothBackends) {
    struct Case {
        const char* file;
        bool ffprobe;
        const char* audioCodec;
        std::int64_t channels, sampleRate;
        double duration;
        bool hasVideo;
    };
    // Each file appears once per backend, because the codec names differ ("pcm_s16le" against
    // "lpcm") while channels, rate and duration have to agree.
    const Case cases[] = {
        {"stereo.wav", true, "pcm_s16le", 2, 48000, 0.5, false},
        {"stereo.wav", false, "lpcm", 2, 48000, 0.5, false},
        // Cover art is a video stream to ffprobe, but no video track to the platform.
        {"cover.m4a", true, "aac", 1, 44100, 0.5, true},
        {"cover.m4a", false, "aac ", 1, 44100, 0.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.ffprobe ? " ffprobe" : " platform"));
        // The optional sets the guard for the platform cases only. It is destroyed at the end of
        // each round, so the next ffprobe case searches the default directories again.
        std::optional<ToolDirectory> tools;
        if (!c.ffprobe)
            tools.emplace(noTools.path());
        IndexedMedia media = inspect(signatureOf(c.file));
        EXPECT_EQ(media.probeBackend, c.ffprobe ? "ffprobe" : "AVFoundation");
        EXPECT_EQ(media.audioCodec, c.audioCodec);
        EXPECT_EQ(media.audioStreamCount, 1);
        EXPECT_EQ(media.channels, c.channels);
        EXPECT_EQ(media.sampleRate, c.sampleRate);
        EXPECT_NEAR(media.duration, c.duration, 0.05);
        EXPECT_EQ(media.hasVideo, c.hasVideo);
        // No frame rate is reported in any case, not even for the cover art that ffprobe counts as
        // video.
        EXPECT_FALSE(media.fps);
    }
}

TEST_F(MediaFiles, UnreadableFiles) {
    // Both rounds expect the same errors. With ffprobe installed, an unusable answer from it still
    // leads on to the platform reader, whose verdict is the one that surfaces.
    for (bool ffprobe : {true, false}) {
        SCOPED_TRACE(ffprobe ? "ffprobe installed" : "no ffprobe");
        std::optional<ToolDirectory> tools;
        if (!ffprobe)
            tools.emplace(noTools.path());
        // Opened, but no positive duration or no audio or video track.
        for (const char* name : {"empty.wav", "subs.srt"}) {
            try {
                inspect(signatureOf(name));
                // Reached only if inspect returned. ADD_FAILURE does not end the test, so the
                // remaining names are still tried.
                ADD_FAILURE() << name << " was accepted";
            } catch (const XMLExportError& e) {
                EXPECT_EQ(e.message(), std::string("Container sau codec neacceptat: ") + name);
            }
        }
        // Not media at all: the platform reader's own error.
        try {
            inspect(signatureOf("notes.txt"));
            ADD_FAILURE() << "notes.txt was accepted";
        } catch (const MediaAssetError& e) {
            // Only the file name is looked for, so the test does not depend on the wording of the
            // reader's message.
            EXPECT_NE(std::string(e.what()).find("notes.txt"), std::string::npos) << e.what();
        }
    }
}

TEST_F(MediaFiles, FFprobeRunsWithExactArgumentsAndItsFailuresFallThrough) {
    TempDir tools;
    fs::path arguments = tools.path() / "arguments";
    struct Case {
        const char* name;
        std::string script;
    };
    // Four ways for ffprobe to give no usable record: success with empty output, a failing exit
    // status, output that is not JSON, and valid JSON with zero duration and no streams. Each has
    // to end at the platform reader.
    const Case cases[] = {
        {"records its arguments, answers nothing",
         "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + arguments.string() + "'\n"},
        {"fails", "#!/bin/sh\necho broken >&2\nexit 1\n"},
        {"answers no JSON", "#!/bin/sh\necho 'not json'\n"},
        {"answers an invalid record", "#!/bin/sh\necho '{\"format\":{\"duration\":\"0\"},\"streams\":[]}'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round overwrites the same ffprobe file. The arguments file is written by the first
        // script alone, so it is still intact for the check after the loop.
        writeScript(tools.path() / "ffprobe", c.script);
        ToolDirectory directory(tools.path());
        IndexedMedia media = inspect(signatureOf("stereo.wav"));
        EXPECT_EQ(media.probeBackend, "AVFoundation");
        EXPECT_EQ(media.channels, 2);
    }
    std::string path = (root() / "stereo.wav").string();
    // The script prints one argument per line, so comparing the whole text fixes their number and
    // order as well, with the absolute path last.
    EXPECT_EQ(readFile(arguments), "-v\nerror\n-show_format\n-show_streams\n-of\njson\n" + path + "\n");
}

TEST_F(MediaFiles, CancellationDuringFFprobeIsNotAFallback) {
    TempDir tools;
    fs::path started = tools.path() / "started";
    // The script creates the marker first and then replaces itself with sleep. The waiting process
    // thus keeps the tool's own process id, and without a cancellation it would run for 30 s.
    writeScript(tools.path() / "ffprobe", "#!/bin/sh\n: > '" + started.string() + "'\nexec sleep 30\n");
    ToolDirectory directory(tools.path());
    std::stop_source stop;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> returned{false};
    // An exception leaving the thread function would end the whole test program, so everything is
    // caught. An unexpected one leaves both flags false, and the check on cancelled then fails.
    std::thread probe([&] {
        CancellationScope scope(stop.get_token());
        try {
            inspect(signatureOf("stereo.wav"));
            returned = true;
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (...) {
        }
    });
    // Waits at most 2000 times 5 ms, about 10 s, for the marker, so that the stop arrives while
    // ffprobe is running and not before it starts.
    for (int i = 0; i < 2000 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(5ms);
    stop.request_stop();
    probe.join();
    EXPECT_TRUE(cancelled);
    // A stop taken for an ordinary ffprobe failure could let the platform reader deliver a record,
    // and inspect would then return normally.
    EXPECT_FALSE(returned);
}

TEST_F(MediaFiles, ScanProbesRealFilesOnceAndKeepsTheirBackend) {
    TempDir cacheHome;
    // The cache sits in a temporary directory of its own, outside the scanned root, so its files
    // cannot turn up in the walk.
    fs::path cache = cacheHome.path() / "Analysis-v06";
    // notes.txt is passed explicitly because the walk picks files by extension. subs.srt is not
    // passed and so is absent from the names below.
    MediaIndexSnapshot first = scan({root()}, {root() / "notes.txt"}, cache);
    std::vector<std::string> names;
    for (const auto& entry : first.entries)
        names.push_back(entry.filename());
    EXPECT_EQ(names, (std::vector<std::string>{"camera.mov", "cover.m4a", "empty.wav", "notes.txt",
                                               "rotated.mp4", "stereo.wav", "upright.mp4"}));
    // Fatal, because the next lines index both issues.
    ASSERT_EQ(first.issues.size(), 2u);
    EXPECT_EQ(first.issues[0],
              (MediaScanIssue{(root() / "empty.wav").string(), "Container sau codec neacceptat: empty.wav"}));
    EXPECT_EQ(first.issues[1].path, (root() / "notes.txt").string());
    // Index 2 is empty.wav in the list above. A file that fails still gets an entry, with its
    // error, zero duration and the backend that was tried last.
    IndexedMedia failed = first.entries[2];
    EXPECT_EQ(failed.error, "Container sau codec neacceptat: empty.wav");
    EXPECT_EQ(failed.duration, 0);
    EXPECT_EQ(failed.probeBackend, "AVFoundation");
    EXPECT_EQ(first.entries[0].probeBackend, "ffprobe");

    // Without ffprobe, cached records keep the backend they were probed with.
    ToolDirectory tools(noTools.path());
    MediaIndexSnapshot second = scan({root()}, {root() / "notes.txt"}, cache);
    // Cached records such as camera.mov still say "ffprobe". The two failures are probed again,
    // and they match because the platform reader had the last word on them in the first scan too.
    EXPECT_EQ(second, first);
}

TEST_F(MediaFiles, AssetInfoFacts) {
    MediaAssetInfo camera = readMediaAssetInfo(root() / "camera.mov");
    // One video stream, two audio streams and the timecode track that the -timecode option added.
    ASSERT_EQ(camera.streams.size(), 4u);
    EXPECT_EQ(camera.streams[0].kind, MediaStreamKind::video);
    EXPECT_EQ(camera.streams[1].kind, MediaStreamKind::audio);
    EXPECT_EQ(camera.streams[2].kind, MediaStreamKind::audio);
    EXPECT_EQ(camera.streams[3].kind, MediaStreamKind::data); // the timecode track
    // 5.1 means five full channels and one low-frequency channel, so 6.
    EXPECT_EQ(camera.streams[2].channels, 6);
    EXPECT_EQ(camera.streams[2].sampleRate, 44100);
    EXPECT_EQ(camera.streams[0].averageFrameRate.positiveValue(), 25.0);
    EXPECT_EQ(camera.videoTracks().size(), 1u);
    EXPECT_EQ(camera.audioTracks().size(), 2u);

    MediaAssetInfo upright = readMediaAssetInfo(root() / "upright.mp4");
    MediaAssetInfo rotated = readMediaAssetInfo(root() / "rotated.mp4");
    // Fatal checks, because the first track is dereferenced below.
    ASSERT_EQ(upright.videoTracks().size(), 1u);
    ASSERT_EQ(rotated.videoTracks().size(), 1u);
    EXPECT_EQ(upright.videoTracks()[0]->displaySize(), (std::pair<double, double>{64, 36}));
    // A quarter turn swaps the sides, so 64 by 36 is shown as 36 by 64.
    EXPECT_EQ(rotated.videoTracks()[0]->displaySize(), (std::pair<double, double>{36, 64}));
    // The sign depends on which direction counts as positive; the test asks only for a quarter
    // turn.
    EXPECT_EQ(std::abs(rotated.videoTracks()[0]->rotationDegrees), 90.0);
    // 30000/1001 is about 29.97 and has no exact binary form, hence the small tolerance.
    EXPECT_NEAR(*upright.videoTracks()[0]->averageFrameRate.positiveValue(), 30000.0 / 1001.0, 1e-9);

    MediaAssetInfo cover = readMediaAssetInfo(root() / "cover.m4a");
    // Cover art stays in the stream list, marked as an attached picture, but videoTracks leaves it
    // out.
    EXPECT_TRUE(cover.videoTracks().empty());
    ASSERT_EQ(cover.streams.size(), 2u);
    EXPECT_TRUE(cover.streams[1].attachedPicture);
}

TEST_F(MediaFiles, AssetInfoOpensLocalFilesOnly) {
    TempDir d;
    // A name that reads like a protocol is still a local file.
    fs::copy_file(root() / "stereo.wav", d.path() / "http:clip.wav");
    EXPECT_EQ(readMediaAssetInfo(d.path() / "http:clip.wav").audioTracks().size(), 1u);
    // A playlist may not reach any other protocol.
    mediafixtures::writeText(
        d.path() / "list.m3u8",
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n");
    // Accepts any exception type, since only the refusal matters and not which layer reports it.
    EXPECT_ANY_THROW(readMediaAssetInfo(d.path() / "list.m3u8"));
    // A missing file is a file system error, unlike a file that opens but cannot be read as media.
    EXPECT_THROW(readMediaAssetInfo(d.path() / "missing.wav"), fs::filesystem_error);

    std::stop_source stop;
    stop.request_stop();
    // The scope lasts to the end of the test and its token is already stopped, so this check has
    // to stay last: a read placed after it would run under the stopped token too.
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(readMediaAssetInfo(root() / "stereo.wav"), CancellationError);
}
