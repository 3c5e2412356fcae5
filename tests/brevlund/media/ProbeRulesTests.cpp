// The pure rules of probing: ffprobe's answer, its number reader, and the
// platform reader's facts turned into records.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>

#include "brevlund/core/Errors.hpp"
#include "brevlund/media/MediaProbe.hpp"
#include "brevlund/platform/MediaAssetInfo.hpp"

using namespace brevlund;
using namespace brevlund::MediaIndex;

namespace {

MediaFileSignature testSignature(const std::string& path = "/media/day 1/A001.mov") {
    MediaFileSignature signature;
    signature.canonicalPath = path;
    signature.size = 1000;
    signature.modificationTime = 1700000000.5;
    return signature;
}

// The record expected from ffprobe: defaults with the backend set, then edited.
IndexedMedia fromFFprobe(const std::function<void(IndexedMedia&)>& edit) {
    IndexedMedia media(testSignature());
    media.probeBackend = "ffprobe";
    edit(media);
    return media;
}

IndexedMedia fromPlatform(const std::function<void(IndexedMedia&)>& edit) {
    IndexedMedia media(testSignature());
    edit(media);
    return media;
}

class CommaLocale {
  public:
    CommaLocale() {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        saved_ = previous ? previous : "C";
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (active_)
            std::locale::global(std::locale("de_DE.UTF-8"));
    }
    ~CommaLocale() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, saved_.c_str());
    }
    bool active() const { return active_; }

  private:
    std::string saved_;
    bool active_ = false;
};

struct NumberCase {
    const char* text;
    std::optional<double> value; // NaN stands for "a value that is not a number"
};

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const NumberCase numberCases[] = {
    {"12.5", 12.5},
    {"+3", 3.0},
    {"-3", -3.0},
    {"1e3", 1000.0},
    {"1E-2", 0.01},
    {"inf", kInf},
    {"-Infinity", -kInf},
    {"nan", kNaN},
    {"NaN", kNaN},
    {".5", 0.5},
    {"5.", 5.0},
    {"0x10", 16.0},
    {"0x1p3", 8.0},
    {"1e999", kInf},
    {"-1e999", -kInf},
    {"1e-999", 0.0},
    {"48000", 48000.0},
    {"N/A", std::nullopt},
    {" 12", std::nullopt},
    {"12 ", std::nullopt},
    {"12 s", std::nullopt},
    {"", std::nullopt},
    {"+-3", std::nullopt},
    {"--3", std::nullopt},
    {"1,5", std::nullopt},
    {"0x", std::nullopt},
    {"e5", std::nullopt},
    {"1e", std::nullopt},
    {"+", std::nullopt},
    {"0x-1", std::nullopt},
    {"12.5.1", std::nullopt},
};

void expectNumberTable() {
    for (const auto& c : numberCases) {
        auto value = readNumberText(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value()) << "\"" << c.text << "\"";
        if (!value)
            continue;
        if (std::isnan(*c.value)) {
            EXPECT_TRUE(std::isnan(*value)) << c.text;
        } else {
            EXPECT_EQ(*value, *c.value) << c.text;
        }
    }
}

} // namespace

TEST(FFprobeNumber, TextsReadWholeInCNotation) {
    expectNumberTable();
}

TEST(FFprobeNumber, SameUnderACommaLocale) {
    CommaLocale locale;
    if (!locale.active())
        GTEST_SKIP() << "de_DE.UTF-8 locale unavailable";
    expectNumberTable();
    auto media = readFFprobeAnswer(
        R"({"format":{"duration":"12.5"},"streams":[{"codec_type":"video","avg_frame_rate":"30000/1001"}]})",
        testSignature());
    ASSERT_TRUE(media);
    EXPECT_EQ(media->duration, 12.5);
    EXPECT_EQ(media->fps, 30000.0 / 1001.0);
}

TEST(FFprobeNumber, JsonValues) {
    Json values = Json::parse(R"([2.5, 7, true, false, null, [1], {"a":1}, "44100"])");
    EXPECT_EQ(ffprobeNumber(&values[0]), 2.5);
    EXPECT_EQ(ffprobeNumber(&values[1]), 7.0);
    EXPECT_EQ(ffprobeNumber(&values[2]), 1.0);
    EXPECT_EQ(ffprobeNumber(&values[3]), 0.0);
    EXPECT_FALSE(ffprobeNumber(&values[4]));
    EXPECT_FALSE(ffprobeNumber(&values[5]));
    EXPECT_FALSE(ffprobeNumber(&values[6]));
    EXPECT_EQ(ffprobeNumber(&values[7]), 44100.0);
    EXPECT_FALSE(ffprobeNumber(nullptr));
}

TEST(FFprobeAnswer, ArgumentsAreExact) {
    EXPECT_EQ(ffprobeArguments("/m/a b.mov"),
              (std::vector<std::string>{"-v", "error", "-show_format", "-show_streams", "-of", "json",
                                        "/m/a b.mov"}));
}

TEST(FFprobeAnswer, InterpretationTable) {
    struct Case {
        const char* name;
        const char* answer;
        std::optional<IndexedMedia> expected; // no value: the ffprobe probe fails
    };
    const Case cases[] = {
        {"format duration wins over streams",
         R"({"format":{"duration":"12.5"},"streams":[{"codec_type":"audio","duration":"10.0"},{"codec_type":"audio","duration":"20.0"}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 12.5;
             m.audioStreamCount = 2;
         })},
        {"N/A format duration falls back to the longest stream",
         R"({"format":{"duration":"N/A"},"streams":[{"codec_type":"audio","duration":"10.0"},{"codec_type":"data","duration":"12.0"},{"codec_type":"audio","duration":"N/A"}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 12.0;
             m.audioStreamCount = 2;
         })},
        {"format duration as a JSON number",
         R"({"format":{"duration":7},"streams":[{"codec_type":"audio"}]})", fromFFprobe([](IndexedMedia& m) {
             m.duration = 7;
             m.audioStreamCount = 1;
         })},
        {"no duration anywhere", R"({"format":{},"streams":[{"codec_type":"audio","channels":2}]})",
         std::nullopt},
        {"infinite duration", R"({"format":{"duration":"inf"},"streams":[{"codec_type":"audio"}]})",
         std::nullopt},
        {"not-a-number duration", R"({"format":{"duration":"nan"},"streams":[{"codec_type":"audio"}]})",
         std::nullopt},
        {"negative duration", R"({"format":{"duration":"-3"},"streams":[{"codec_type":"audio"}]})",
         std::nullopt},
        {"audio streams as texts and numbers",
         R"({"format":{"duration":"3"},"streams":[
              {"codec_type":"audio","codec_name":"aac","channels":2,"sample_rate":"44100"},
              {"codec_type":"audio","codec_name":"pcm_s24le","channels":"6","sample_rate":48000}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 3;
             m.audioStreamCount = 2;
             m.channels = 8;
             m.sampleRate = 48000;
             m.audioCodec = "aac";
         })},
        {"channel counts truncate; unreadable ones count 0",
         R"({"format":{"duration":"3"},"streams":[
              {"codec_type":"audio","channels":"2.7","sample_rate":"44100.9"},
              {"codec_type":"audio","channels":"N/A","sample_rate":"nan"},
              {"codec_type":"audio","channels":1e300,"sample_rate":"inf"},
              {"codec_type":"audio","channels":true}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 3;
             m.audioStreamCount = 4;
             m.channels = 3;
             m.sampleRate = 44100;
         })},
        {"NTSC rate and first video codec",
         R"({"format":{"duration":"1"},"streams":[{"codec_type":"video","codec_name":"h264","avg_frame_rate":"30000/1001"},{"codec_type":"video","codec_name":"prores","avg_frame_rate":"25/1"}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 1;
             m.hasVideo = true;
             m.videoCodec = "h264";
             m.fps = 30000.0 / 1001.0;
         })},
        {"25/1", R"({"format":{"duration":"1"},"streams":[{"codec_type":"video","avg_frame_rate":"25/1"}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 1;
             m.hasVideo = true;
             m.fps = 25;
         })},
        {"0/0 leaves no rate but video",
         R"({"format":{"duration":"1"},"streams":[{"codec_type":"video","codec_name":"png","avg_frame_rate":"0/0"}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 1;
             m.hasVideo = true;
             m.videoCodec = "png";
         })},
        {"a later video stream supplies the rate",
         R"({"format":{"duration":"1"},"streams":[{"codec_type":"video","codec_name":"png","avg_frame_rate":"0/0"},{"codec_type":"video","codec_name":"h264","avg_frame_rate":"24/1"}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 1;
             m.hasVideo = true;
             m.videoCodec = "png";
             m.fps = 24;
         })},
        {"three numbers, a zero denominator, a negative rate",
         R"({"format":{"duration":"1"},"streams":[{"codec_type":"video","avg_frame_rate":"1/2/3"},{"codec_type":"video","avg_frame_rate":"25/0"},{"codec_type":"video","avg_frame_rate":"-25/1"},{"codec_type":"video","avg_frame_rate":"/x/50//2/"}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 1;
             m.hasVideo = true;
             m.fps = 25;
         })},
        {"tag precedence",
         R"({"format":{"duration":"2","tags":{"creation_time":"format-time","Make":"upper"}},"streams":[
              {"codec_type":"audio","tags":{"creation_time":"stream-time","make":"lower","model":"first","timecode":"01:00:00:00"}},
              {"codec_type":"data","tags":{"model":"second","com.apple.quicktime.model":"apple-model","TIMECODE":"02:00:00:00"}}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 2;
             m.audioStreamCount = 1;
             m.creationTime = "format-time";
             m.cameraMake = "upper";
             // "TIMECODE" sorts before "timecode", so it wins the lower-casing.
             m.cameraModel = "apple-model";
             m.embeddedTimecode = "02:00:00:00";
         })},
        {"QuickTime keys before plain ones",
         R"({"format":{"duration":"2","tags":{"make":"plain","com.apple.quicktime.make":"Brand","com.apple.quicktime.creationdate":"2024-01-02"}},"streams":[{"codec_type":"audio"}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 2;
             m.audioStreamCount = 1;
             m.cameraMake = "Brand";
             m.creationTime = "2024-01-02";
         })},
        {"format tags with a value that is no text are ignored",
         R"({"format":{"duration":"2","tags":{"make":"X","n":1}},"streams":[{"codec_type":"audio","tags":{"model":"Y","n":2}},{"codec_type":"audio","tags":{"model":"Z"}}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 2;
             m.audioStreamCount = 2;
             m.cameraModel = "Z";
         })},
        {"subtitles and data only",
         R"({"format":{"duration":"30"},"streams":[{"codec_type":"subtitle"},{"codec_type":"data"}]})",
         std::nullopt},
        {"a stream that is not an object voids the list",
         R"({"format":{"duration":"3"},"streams":[{"codec_type":"audio"},5]})", std::nullopt},
        {"streams of the wrong type", R"({"format":{"duration":"3"},"streams":{"codec_type":"audio"}})",
         std::nullopt},
        {"format of the wrong type", R"({"format":[1],"streams":[{"codec_type":"audio","duration":"4"}]})",
         fromFFprobe([](IndexedMedia& m) {
             m.duration = 4;
             m.audioStreamCount = 1;
         })},
        {"codec_type compared exactly",
         R"({"format":{"duration":"3"},"streams":[{"codec_type":"Audio"},{"codec_type":1}]})", std::nullopt},
        {"not JSON", "Invalid data found when processing input", std::nullopt},
        {"top level array", "[1,2]", std::nullopt},
        {"empty output", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto media = readFFprobeAnswer(c.answer, testSignature());
        ASSERT_EQ(media.has_value(), c.expected.has_value());
        if (media) {
            EXPECT_EQ(media->toJson(), c.expected->toJson());
        }
    }
}

TEST(FFprobeAnswer, TagKeysThatLowerCaseAlikeKeepTheFirstInSortedOrder) {
    // "MODEL" < "Model" < "model" in byte order; all three survive the merge.
    auto media = readFFprobeAnswer(
        R"({"format":{"duration":"1","tags":{"model":"c","Model":"b"}},"streams":[{"codec_type":"audio","tags":{"MODEL":"a"}}]})",
        testSignature());
    ASSERT_TRUE(media);
    EXPECT_EQ(media->cameraModel, "a");
}

namespace {

MediaStreamInfo audioStream(const char* codec, int channels, int rate) {
    MediaStreamInfo stream;
    stream.kind = MediaStreamKind::audio;
    stream.codecName = codec;
    stream.channels = channels;
    stream.sampleRate = rate;
    return stream;
}

MediaStreamInfo videoStream(const char* codec, MediaRational rate, bool attachedPicture = false) {
    MediaStreamInfo stream;
    stream.kind = MediaStreamKind::video;
    stream.codecName = codec;
    stream.averageFrameRate = rate;
    stream.attachedPicture = attachedPicture;
    return stream;
}

MediaStreamInfo subtitleStream() {
    MediaStreamInfo stream;
    stream.kind = MediaStreamKind::subtitle;
    stream.codecName = "subrip";
    return stream;
}

MediaAssetInfo asset(double duration, std::vector<MediaStreamInfo> streams) {
    MediaAssetInfo info;
    info.duration = duration;
    info.streams = std::move(streams);
    return info;
}

} // namespace

TEST(PlatformProbeRules, RecordTable) {
    struct Case {
        const char* name;
        MediaAssetInfo info;
        IndexedMedia expected;
    };
    const Case cases[] = {
        {"stereo WAV", asset(2, {audioStream("pcm_s16le", 2, 48000)}), fromPlatform([](IndexedMedia& m) {
             m.duration = 2;
             m.audioStreamCount = 1;
             m.channels = 2;
             m.sampleRate = 48000;
             m.audioCodec = "lpcm";
         })},
        {"tracks summed, highest rate, last track's code",
         asset(5, {videoStream("h264", {25, 1}), audioStream("aac", 2, 44100),
                   audioStream("pcm_s24le", 6, 48000), audioStream("mp3", 1, 22050)}),
         fromPlatform([](IndexedMedia& m) {
             m.duration = 5;
             m.hasVideo = true;
             m.fps = 25;
             m.audioStreamCount = 3;
             m.channels = 9;
             m.sampleRate = 48000;
             m.audioCodec = ".mp3";
         })},
        {"cover art is no video track",
         asset(3, {audioStream("aac", 2, 44100), videoStream("png", {0, 0}, true)}),
         fromPlatform([](IndexedMedia& m) {
             m.duration = 3;
             m.audioStreamCount = 1;
             m.channels = 2;
             m.sampleRate = 44100;
             m.audioCodec = "aac ";
         })},
        {"only the first video track's rate, and only a usable one",
         asset(1, {videoStream("mjpeg", {0, 0}), videoStream("h264", {24, 1})}),
         fromPlatform([](IndexedMedia& m) {
             m.duration = 1;
             m.hasVideo = true;
         })},
        {"NTSC rate", asset(1, {videoStream("h264", {30000, 1001})}), fromPlatform([](IndexedMedia& m) {
             m.duration = 1;
             m.hasVideo = true;
             m.fps = 30000.0 / 1001.0;
         })},
        {"an audio track of unknown codec describes nothing",
         asset(1, {audioStream("aac", 2, 48000), audioStream("none", 0, 0)}),
         fromPlatform([](IndexedMedia& m) {
             m.duration = 1;
             m.audioStreamCount = 2;
             m.channels = 2;
             m.sampleRate = 48000;
             m.audioCodec = "aac ";
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readPlatformAsset(c.info, testSignature()).toJson(), c.expected.toJson());
    }
}

TEST(PlatformProbeRules, InvalidAssetsAreUnsupported) {
    const MediaAssetInfo invalid[] = {
        asset(kNaN, {audioStream("aac", 2, 48000)}),
        asset(0, {audioStream("aac", 2, 48000)}),
        asset(kInf, {audioStream("aac", 2, 48000)}),
        asset(30, {}),
        asset(30, {subtitleStream()}),
        asset(30, {videoStream("png", {0, 0}, true)}),
    };
    for (const auto& info : invalid) {
        try {
            readPlatformAsset(info, testSignature());
            ADD_FAILURE() << "accepted an invalid asset";
        } catch (const XMLExportError& e) {
            EXPECT_STREQ(e.what(), "Container sau codec neacceptat: A001.mov");
        }
    }
}

TEST(PlatformProbeRules, AudioFormatCodes) {
    const std::pair<const char*, const char*> codes[] = {
        {"aac", "aac "}, {"mp3", ".mp3"},  {"pcm_s16le", "lpcm"}, {"pcm_f32be", "lpcm"}, {"alac", "alac"},
        {"ac3", "ac-3"}, {"eac3", "ec-3"}, {"flac", "flac"},      {"pcm_mulaw", "ulaw"}, {"vorbis", "vorbis"},
    };
    for (const auto& [codec, code] : codes)
        EXPECT_EQ(platformAudioFormatCode(codec), code) << codec;
}
