/*
 * Checks how windows of samples are read from a raw file of 4-byte floats, and when a stored pair
 * of sample file and manifest may replace a new decode. The reading tests use a file whose values
 * equal their indexes, so a value tells which sample was read. The reuse tests start from one
 * valid pair, damage it and expect a miss, not an exception. The last tests take the manifest text
 * alone, written and read back or malformed.
 */
#include "brevlund/audio/AnalysisPCM.hpp"
#include "brevlund/audio/AnalysisSignalCache.hpp"

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "brevlund/audio/TestMedia.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "support/TempDir.hpp"

namespace {

using brevlund::AnalysisPCM;
using brevlund::Json;
namespace cache = brevlund::AnalysisSignalCache;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A sample file whose sample i holds the value i.
std::filesystem::path rampFile(const std::filesystem::path& dir, std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(i);
    const auto path = dir / "ramp.f32";
    testmedia::writeFloats(path, values);
    return path;
}

// One window, in seconds, and what it must give. In a ramp file the value of the first sample is
// also its index; it is not compared when the window is empty.
struct ReadCase {
    const char* name;
    double start;
    double duration;
    std::size_t expectedCount;
    float expectedFirst;
};

TEST(AnalysisPCMRead, WindowsAreRoundedHalfAwayFromZeroAndClampedToTheFile) {
    TempDir dir;
    const AnalysisPCM pcm(rampFile(dir.path(), 8000), 8000, 8000);
    const ReadCase cases[] = {
        {"start past the end", 2.0, 0.5, 0, 0},
        {"window running past the end", 0.5, 10.0, 4000, 4000},
        {"half a sample rounds up", 0.0000625, 0.01, 80, 1},
        {"two and a half samples round to three", 0.0003125, 0.01, 80, 3},
        {"less than half a sample rounds down", 0.00005, 0.01, 80, 0},
        {"half a sample of duration is one sample", 0.0, 0.0000625, 1, 0},
        {"a duration under half a sample is empty", 0.0, 0.00005, 0, 0},
        {"huge duration is the whole file", 0.0, 1e300, 8000, 0},
        {"huge start is empty", 1e300, 1.0, 0, 0},
        {"last sample", 0.999875, 1.0, 1, 7999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto values = pcm.read(c.start, c.duration);
        ASSERT_EQ(values.size(), c.expectedCount);
        if (!values.empty()) {
            EXPECT_EQ(values.front(), c.expectedFirst);
            EXPECT_EQ(values.back(), c.expectedFirst + static_cast<float>(c.expectedCount - 1));
        }
    }
}

TEST(AnalysisPCMRead, InvalidArgumentsNeverTouchTheFile) {
    TempDir dir;
    // The file does not exist: any attempt to open it would throw.
    const AnalysisPCM pcm(dir.path() / "absent.f32", 8000, 8000);
    // The last pair holds ordinary numbers but starts at 2 s in a signal of 8000 / 8000 = 1 s, so
    // nothing is left to read.
    const std::pair<double, double> cases[] = {{-0.001, 1.0}, {0.0, 0.0}, {0.0, -1.0}, {nan, 1.0}, {0.0, nan},
                                               {inf, 1.0},    {0.0, inf}, {-inf, 1.0}, {2.0, 1.0}};
    for (const auto& [start, duration] : cases) {
        EXPECT_TRUE(pcm.read(start, duration).empty()) << start << " " << duration;
    }
    EXPECT_TRUE(AnalysisPCM(dir.path() / "absent.f32", 0, 8000).read(0, 1).empty());
    EXPECT_TRUE(AnalysisPCM(dir.path() / "absent.f32", 8000, 0).read(0, 1).empty());
    // The counterpart of the checks above: a valid window does open the absent file and throws, so
    // the empty results show that no open was tried.
    EXPECT_THROW(pcm.read(0, 1), std::system_error);
}

TEST(AnalysisPCMRead, TruncatedSampleFileThrowsOnlyForWindowsPastItsEnd) {
    TempDir dir;
    // The object is told 8000 frames while the file holds 7000. Clamping goes by the stated count,
    // so a window reaching sample 7199 is not shortened, and the shortage shows only in the read.
    const AnalysisPCM pcm(rampFile(dir.path(), 7000), 8000, 8000);
    EXPECT_EQ(pcm.read(0.0, 0.5).size(), 4000u);
    EXPECT_EQ(pcm.read(0.8, 0.0625).size(), 500u); // samples 6400 to 6899
    try {
        pcm.read(0.8, 0.1); // samples 6400 to 7199
        FAIL() << "a read past the end of the file must throw";
    } catch (const brevlund::XMLExportError& e) {
        EXPECT_STREQ(e.what(), "Cache audio incomplet; reia analiza.");
    }
}

TEST(AnalysisPCMValues, DurationsFollowTheFrameCount) {
    brevlund::PreparedAudio prepared;
    prepared.pcm = AnalysisPCM("x.f32", 8000, 12000);
    EXPECT_EQ(prepared.pcm.duration(), 1.5);
    EXPECT_EQ(prepared.duration(), 1.5);
}

// --- the reuse test -------------------------------------------------------

class CachedPairReuse : public ::testing::Test {
  protected:
    // Builds the valid pair: 8000 frames need a sample file of 32000 bytes and, at one envelope
    // value per 80 frames, 100 values. The source is written first because the signature is taken
    // from it, and the signature's key names both files.
    void SetUp() override {
        source = dir.path() / "source.wav";
        std::ofstream(source) << "media";
        signature = brevlund::MediaFileSignature::of(source);
        samples = cache::sampleFile(dir.path(), signature.cacheKey());
        manifest = cache::manifestFile(dir.path(), signature.cacheKey());
        testmedia::writeFloats(samples, std::vector<float>(8000, 0.25f));
        cache::Manifest m;
        m.signature = signature;
        m.frameCount = 8000;
        for (int i = 0; i < 100; ++i)
            m.envelope.push_back(0.125 * i - 3.0);
        m.stream = 1;
        m.channel = 0;
        m.backend = "AVFoundation";
        valid = Json::parse(cache::encodeManifest(m));
    }
    void writeManifest(const Json& json) { brevlund::writeFileAtomically(manifest, json.dump()); }

    TempDir dir;
    std::filesystem::path source, samples, manifest;
    brevlund::MediaFileSignature signature;
    Json valid;
};

TEST_F(CachedPairReuse, ValidPairIsReusedWithTheManifestsValues) {
    writeManifest(valid);
    const auto hit = cache::reuse(signature, manifest, samples);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->signature, signature);
    EXPECT_EQ(hit->pcm, AnalysisPCM(samples, 8000, 8000));
    EXPECT_EQ(hit->envelope.size(), 100u);
    EXPECT_EQ(hit->envelope[3], 0.125 * 3 - 3.0);
    EXPECT_EQ(hit->selectedStream, 1);
    EXPECT_EQ(hit->selectedChannel, 0);
    EXPECT_EQ(hit->backend, "AVFoundation");
}

TEST_F(CachedPairReuse, KeyOrderAndExtraKeysDoNotMatter) {
    std::string text = "{\"backend\":\"FFmpeg\",\"extra\":[1,2],\"channel\":0,\"stream\":1,\"envelope\":" +
                       valid["envelope"].dump() +
                       ",\"frameCount\":8000,\"signature\":" + valid["signature"].dump() + "}";
    brevlund::writeFileAtomically(manifest, text);
    const auto hit = cache::reuse(signature, manifest, samples);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->backend, "FFmpeg");
}

TEST_F(CachedPairReuse, EveryBrokenConditionIsAMiss) {
    // editManifest changes the document before it is written; editFiles acts on the disk
    // afterwards, so a case can delete or replace the manifest just written. A null entry means no
    // edit.
    struct Case {
        const char* name;
        std::function<void(Json&)> editManifest;
        std::function<void()> editFiles;
    };
    const auto none = [] {};
    // 2^61 frames of 4 bytes would be 2^63 bytes, one more than a signed 64-bit integer holds, so
    // the byte size must not be computed in one unchecked. 8000.0 equals the right count yet is
    // refused, because the type has to be an integer. The file cut to 31996 bytes still holds
    // whole floats, 7999 of them, so only the exact size gives it away.
    const Case cases[] = {
        {"signature path differs", [](Json& j) { j["signature"]["canonicalPath"] = "/elsewhere.wav"; }, none},
        {"signature size differs",
         [](Json& j) { j["signature"]["size"] = j["signature"]["size"].get<std::int64_t>() + 1; }, none},
        {"signature time differs only slightly",
         [](Json& j) {
             // Moves to the neighbouring double, about 0.00000024 away for a time near 1.7e9:
             // times are compared without tolerance.
             j["signature"]["modificationTime"] =
                 std::nextafter(j["signature"]["modificationTime"].get<double>(), 0.0);
         },
         none},
        {"analysis version differs", [](Json& j) { j["signature"]["analysisVersion"] = 5; }, none},
        {"frame count zero",
         [](Json& j) {
             // The envelope is emptied as well, since 0 / 80 is 0; with 100 values its length
             // would already be a reason for a miss.
             j["frameCount"] = 0;
             j["envelope"] = Json::array();
         },
         none},
        {"frame count at 2^61", [](Json& j) { j["frameCount"] = std::int64_t{1} << 61; }, none},
        {"frame count negative", [](Json& j) { j["frameCount"] = -80; }, none},
        {"frame count not an integer", [](Json& j) { j["frameCount"] = 8000.5; }, none},
        {"frame count as a float literal", [](Json& j) { j["frameCount"] = 8000.0; }, none},
        {"frame count as text", [](Json& j) { j["frameCount"] = "8000"; }, none},
        {"envelope one value too many", [](Json& j) { j["envelope"].push_back(0.0); }, none},
        {"envelope one value too few", [](Json& j) { j["envelope"].erase(j["envelope"].size() - 1); }, none},
        {"envelope value not a number", [](Json& j) { j["envelope"][5] = "x"; }, none},
        {"stream negative", [](Json& j) { j["stream"] = -1; }, none},
        {"channel negative", [](Json& j) { j["channel"] = -1; }, none},
        {"stream as a float", [](Json& j) { j["stream"] = 1.0; }, none},
        {"backend missing", [](Json& j) { j.erase("backend"); }, none},
        {"signature missing", [](Json& j) { j.erase("signature"); }, none},
        {"envelope not an array", [](Json& j) { j["envelope"] = 1; }, none},
        {"sample file one byte longer", nullptr, [&] { std::ofstream(samples, std::ios::app) << 'x'; }},
        {"sample file shorter", nullptr, [&] { std::filesystem::resize_file(samples, 31996); }},
        {"sample file missing", nullptr, [&] { std::filesystem::remove(samples); }},
        {"manifest missing", nullptr, [&] { std::filesystem::remove(manifest); }},
        {"manifest not JSON", nullptr,
         [&] { brevlund::writeFileAtomically(manifest, std::string_view("{\"frameCount\":")); }},
        {"manifest not an object", nullptr,
         [&] { brevlund::writeFileAtomically(manifest, std::string_view("[1]")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case did to the sample file; otherwise this case could miss for
        // that old reason.
        testmedia::writeFloats(samples, std::vector<float>(8000, 0.25f));
        Json edited = valid;
        if (c.editManifest)
            c.editManifest(edited);
        writeManifest(edited);
        if (c.editFiles)
            c.editFiles();
        // decodeManifest throws on malformed text, but reuse has to turn that, like a missing
        // file, into an empty result so that the caller can decode again.
        EXPECT_FALSE(cache::reuse(signature, manifest, samples).has_value());
    }
}

TEST_F(CachedPairReuse, NonFiniteEnvelopeValueIsAMiss) {
    std::string text = valid.dump();
    const std::string first = valid["envelope"][0].dump();
    // The bracket ties the search to the start of the array, and the + 1 keeps the bracket, so
    // only the first value, -3.0, is replaced. 1e999 is valid JSON but beyond the largest double.
    text.replace(text.find("[" + first) + 1, first.size(), "1e999");
    brevlund::writeFileAtomically(manifest, text);
    EXPECT_FALSE(cache::reuse(signature, manifest, samples).has_value());
}

// Equality after reading back needs enough digits in the text: -0.1 / 3 has no short decimal form,
// and some doubles need 17 significant digits.
TEST(CachedPairManifest, IntegersStayIntegersAndTimesReadBackExactly) {
    cache::Manifest m;
    m.signature.canonicalPath = "/media/a.wav";
    m.signature.size = 12;
    m.signature.modificationTime = 1700000000.123456789;
    m.frameCount = 160;
    m.envelope = {0.0, -0.1 / 3};
    m.stream = 2;
    m.channel = 1;
    m.backend = "FFmpeg (primul flux/canal; metadate indisponibile)";
    const std::string text = cache::encodeManifest(m);
    const Json json = Json::parse(text);
    EXPECT_TRUE(json["frameCount"].is_number_integer());
    EXPECT_TRUE(json["stream"].is_number_integer());
    EXPECT_TRUE(json["channel"].is_number_integer());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const cache::Manifest back = cache::decodeManifest(text);
    EXPECT_EQ(back.signature, m.signature);
    EXPECT_EQ(back.envelope, m.envelope);
    EXPECT_EQ(back.backend, m.backend);

    // JSON cannot express NaN, so encoding has to fail here and not produce a manifest that cannot
    // be read back.
    m.envelope[1] = nan;
    EXPECT_THROW(cache::encodeManifest(m), std::domain_error);
}

} // namespace

namespace {

TEST(CachedPairManifest, ReadsAnyValidJsonLayoutAndRejectsMalformedText) {
    const std::string signature =
        R"({"canonicalPath":"/m/a.wav","size":5,"modificationTime":1700000000.5,"analysisVersion":6})";
    // Puts the envelope text and extra keys verbatim into an otherwise valid manifest, so a case
    // can use spellings an encoder would not write. The extra text brings its own leading comma.
    const auto manifest = [&](const std::string& envelope, const std::string& extra = "") {
        return "{\"signature\":" + signature + ",\"frameCount\":160,\"envelope\":" + envelope +
               ",\"stream\":0,\"channel\":1,\"backend\":\"AVFoundation\"" + extra + "}";
    };
    // These texts spell the same values: -15e-1 and -1.5E0 are both -1.5, and a plain 0 is
    // accepted as a double. The unknown keys carry nesting and escapes, so passing over them takes
    // a real parse.
    const std::string good[] = {
        manifest("[0.0,-1.5]"),
        manifest("[0,-15e-1]"),
        manifest("[ 0.0 ,\n -1.5E0 ]"),
        manifest("[0.0,-1.5]", R"(,"note":{"a":[1,true,null,"x\"y\u00e9"],"b":{}},"n":-0.5e+3)"),
        "\n{ \"backend\" : \"AVFoundation\" , \"channel\" : 1 , \"stream\" : 0 , \"envelope\" : [ 0.0 , -1.5 "
        "] , "
        "\"frameCount\" : 160 , \"signature\" : " +
            signature + " }\n",
    };
    for (const auto& text : good) {
        SCOPED_TRACE(text);
        const cache::Manifest m = cache::decodeManifest(text);
        EXPECT_EQ(m.envelope, (std::vector<double>{0.0, -1.5}));
        EXPECT_EQ(m.frameCount, 160);
        EXPECT_EQ(m.channel, 1);
        EXPECT_EQ(m.signature.modificationTime, 1700000000.5);
    }
    // Among these are number forms that JSON forbids though C's strtod would take them, such as
    // .5, 01 and +1. 1e999 follows the grammar but not the range of a double, and [] is good JSON
    // of the wrong top-level type. Cutting at 40 characters ends the text inside the signature.
    const std::string bad[] = {
        manifest("[0.0,-1.5]") + "x",
        manifest("[0.0,-1.5,]"),
        manifest("[0.0 -1.5]"),
        manifest("[.5]"),
        manifest("[01]"),
        manifest("[+1]"),
        manifest("[1.]"),
        manifest("[1e]"),
        manifest("[\"1\"]"),
        manifest("[1e999]"),
        manifest("[0.0]", R"(,"x":tru)"),
        manifest("[0.0]", R"(,"x":"\q")"),
        manifest("[0.0]", ",\"x\":\"a\nb\""),
        manifest("[0.0]", R"(,"x":[1,2)"),
        manifest("[0.0]").substr(0, 40),
        "",
        "[]",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(cache::decodeManifest(text), brevlund::JsonFormatError);
    }
}

} // namespace
