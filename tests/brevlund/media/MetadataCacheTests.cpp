// IndexedMedia's JSON form and the metadata cache entry per file.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/media/MediaFixtures.hpp"
#include "brevlund/media/MediaMetadataCache.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
using namespace brevlund::MediaIndex;
namespace fs = std::filesystem;

namespace {

// A prober that counts its calls and returns a recognisable record.
struct CountingProber {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    MediaProber prober() const {
        return [calls = calls](const MediaFileSignature& signature) {
            ++*calls;
            IndexedMedia media(signature);
            media.duration = 42;
            media.audioStreamCount = 1;
            media.channels = 2;
            media.sampleRate = 48000;
            media.probeBackend = "ffprobe";
            return media;
        };
    }
};

std::vector<std::string> entriesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(directory))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class MetadataCache : public ::testing::Test {
  protected:
    void SetUp() override {
        file = dir.path() / "clip.wav";
        mediafixtures::writeText(file, "not really audio");
        cache = dir.path() / "cache";
        fs::create_directory(cache);
        signature = MediaFileSignature::of(file);
        entry = metadataEntryPath(cache, signature);
    }
    TempDir dir;
    fs::path file, cache, entry;
    MediaFileSignature signature;
};

} // namespace

TEST(IndexedMediaJson, OptionalFieldsWithoutValueAreLeftOut) {
    IndexedMedia media(MediaFileSignature{"/m/a.wav", 10, 1.25, 6});
    media.duration = 2.5;
    media.audioCodec = ""; // an empty text is a value
    Json json = media.toJson();
    for (const char* key :
         {"fps", "videoCodec", "creationTime", "embeddedTimecode", "cameraMake", "cameraModel", "error"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    EXPECT_EQ(json.at("audioCodec"), "");
    EXPECT_EQ(json.at("probeBackend"), "AVFoundation");
    EXPECT_EQ(json.at("signature").at("modificationTime"), 1.25);
    EXPECT_EQ(IndexedMedia::fromJson(json), media);
}

TEST(IndexedMediaJson, FullRecordRoundTrips) {
    IndexedMedia media(MediaFileSignature{"/m/ä b.mov", 123456789, 1700000000.123456, 6});
    media.duration = 0.1 + 0.2;
    media.audioStreamCount = 2;
    media.channels = 8;
    media.sampleRate = 48000;
    media.fps = 30000.0 / 1001.0;
    media.videoCodec = "h264";
    media.audioCodec = "aac";
    media.creationTime = "2024-05-06T07:08:09.000000Z";
    media.embeddedTimecode = "01:02:03:04";
    media.cameraMake = "Brevcam";
    media.cameraModel = "BC 1";
    media.hasVideo = true;
    media.probeBackend = "ffprobe";
    media.error = "broken";
    EXPECT_EQ(IndexedMedia::fromJson(json::parse(json::dump(media.toJson()))), media);

    MediaIndexSnapshot snapshot{{media, IndexedMedia(media.signature)}, {{"/m/x", "gone"}}, {}};
    EXPECT_EQ(MediaIndexSnapshot::fromJson(json::parse(json::dump(snapshot.toJson()))), snapshot);
    EXPECT_FALSE(snapshot.toJson().contains("cacheNotes"));
    snapshot.cacheNotes = {"a note"};
    EXPECT_EQ(MediaIndexSnapshot::fromJson(json::parse(json::dump(snapshot.toJson()))), snapshot);
}

TEST(IndexedMediaJson, StrictReading) {
    IndexedMedia media(MediaFileSignature{"/m/a.wav", 10, 1.0, 6});
    const Json valid = media.toJson();
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        bool readable;
    };
    const Case cases[] = {
        {"as written", [](Json&) {}, true},
        {"null optional",
         [](Json& j) {
             j["fps"] = nullptr;
             j["error"] = nullptr;
         },
         true},
        {"missing duration", [](Json& j) { j.erase("duration"); }, false},
        {"missing probeBackend", [](Json& j) { j.erase("probeBackend"); }, false},
        {"duration as text", [](Json& j) { j["duration"] = "12"; }, false},
        {"fractional channel count", [](Json& j) { j["channels"] = 2.5; }, false},
        {"boolean as number", [](Json& j) { j["sampleRate"] = true; }, false},
        {"number as boolean", [](Json& j) { j["hasVideo"] = 1; }, false},
        {"fps as text", [](Json& j) { j["fps"] = "25"; }, false},
        {"signature without a key", [](Json& j) { j["signature"].erase("size"); }, false},
        {"unknown keys ignored", [](Json& j) { j["extra"] = 1; }, true},
    };
    for (const auto& c : cases) {
        Json json = valid;
        c.edit(json);
        if (c.readable) {
            EXPECT_NO_THROW(IndexedMedia::fromJson(json)) << c.name;
        } else {
            EXPECT_THROW(IndexedMedia::fromJson(json), JsonFormatError) << c.name;
        }
    }
    Json zeroRate = valid;
    zeroRate["fps"] = 0;
    EXPECT_FALSE(IndexedMedia::fromJson(zeroRate).fps);
    EXPECT_THROW(IndexedMedia::fromJson(Json::array()), JsonFormatError);
}

TEST_F(MetadataCache, EntryStates) {
    auto recordJson = [&](const std::function<void(IndexedMedia&)>& edit) {
        IndexedMedia media(signature);
        media.duration = 7;
        media.audioStreamCount = 1;
        media.probeBackend = "ffprobe";
        edit(media);
        return json::dump(media.toJson());
    };
    struct Case {
        const char* name;
        std::optional<std::string> entryText; // no value: no entry
        bool probed;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, true},
        {"valid", recordJson([](IndexedMedia&) {}), false},
        {"valid with error", recordJson([](IndexedMedia& m) { m.error = "earlier failure"; }), true},
        {"other signature", recordJson([](IndexedMedia& m) { m.signature.size += 1; }), true},
        {"other analysis version", recordJson([](IndexedMedia& m) { m.signature.analysisVersion = 5; }),
         true},
        {"bad JSON", std::string("{\"signature\":"), true},
        {"missing key",
         [&] {
             Json j = json::parse(recordJson([](IndexedMedia&) {}));
             j.erase("duration");
             return json::dump(j);
         }(),
         true},
        {"null optional",
         [&] {
             Json j = json::parse(recordJson([](IndexedMedia&) {}));
             j["fps"] = nullptr;
             j["videoCodec"] = nullptr;
             return json::dump(j);
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(entry);
        if (c.entryText)
            writeFileAtomically(entry, *c.entryText);
        CountingProber fake;
        IndexedMedia media = cachedInspection(file, cache, fake.prober());
        EXPECT_EQ(*fake.calls, c.probed ? 1 : 0);
        EXPECT_EQ(media.duration, c.probed ? 42 : 7);
        EXPECT_EQ(media.probeBackend, "ffprobe");
        EXPECT_FALSE(media.fps);
        EXPECT_EQ(media.signature, signature);
        // Whatever was there, the entry now holds the returned record.
        EXPECT_EQ(IndexedMedia::fromJson(json::parse(readWholeFile(entry))), media);
    }
}

TEST_F(MetadataCache, FailedProbeIsRecordedAndProbedAgain) {
    int calls = 0;
    MediaProber failing = [&](const MediaFileSignature&) -> IndexedMedia {
        ++calls;
        throw XMLExportError("Container sau codec neacceptat: clip.wav");
    };
    IndexedMedia media = cachedInspection(file, cache, failing);
    IndexedMedia expected(signature);
    expected.error = "Container sau codec neacceptat: clip.wav";
    EXPECT_EQ(media, expected);
    EXPECT_EQ(media.probeBackend, "AVFoundation");
    Json stored = json::parse(readWholeFile(entry));
    EXPECT_EQ(stored.at("error"), "Container sau codec neacceptat: clip.wav");
    EXPECT_EQ(stored.at("duration"), 0);

    // Never reused: every call probes again, and a success replaces the entry.
    cachedInspection(file, cache, failing);
    EXPECT_EQ(calls, 2);
    CountingProber fake;
    EXPECT_EQ(cachedInspection(file, cache, fake.prober()).duration, 42);
    EXPECT_FALSE(json::parse(readWholeFile(entry)).contains("error"));
    EXPECT_EQ(cachedInspection(file, cache, fake.prober()).duration, 42);
    EXPECT_EQ(*fake.calls, 1);
}

TEST_F(MetadataCache, ErrorTextIsTheUserFacingDescription) {
    MediaProber failing = [](const MediaFileSignature&) -> IndexedMedia {
        throw std::filesystem::filesystem_error("open", "/m/x.wav",
                                                std::make_error_code(std::errc::permission_denied));
    };
    IndexedMedia media = cachedInspection(file, cache, failing);
    EXPECT_EQ(media.error, describe(std::make_exception_ptr(std::filesystem::filesystem_error(
                               "open", "/m/x.wav", std::make_error_code(std::errc::permission_denied)))));
}

TEST_F(MetadataCache, CancellationWritesNothing) {
    MediaProber cancelled = [](const MediaFileSignature&) -> IndexedMedia { throw CancellationError{}; };
    EXPECT_THROW(cachedInspection(file, cache, cancelled), CancellationError);
    EXPECT_FALSE(fs::exists(entry));

    // Cancelled while the probe ran, although the probe itself returned.
    std::stop_source source;
    CancellationScope scope(source.get_token());
    CountingProber fake;
    MediaProber cancelDuring = [&](const MediaFileSignature& s) {
        source.request_stop();
        return fake.prober()(s);
    };
    EXPECT_THROW(cachedInspection(file, cache, cancelDuring), CancellationError);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(entriesIn(cache).empty());

    // Already cancelled: not even the signature is taken.
    EXPECT_THROW(cachedInspection(dir.path() / "missing.wav", cache, fake.prober()), CancellationError);
    EXPECT_EQ(*fake.calls, 1);
}

TEST_F(MetadataCache, UnwritableCacheStillReturnsTheRecord) {
    CountingProber fake;
    CacheNotes notes;
    IndexedMedia media = cachedInspection(file, dir.path() / "no such directory", fake.prober(), &notes);
    EXPECT_EQ(media.duration, 42);
    EXPECT_FALSE(fs::exists(dir.path() / "no such directory"));
    ASSERT_EQ(notes.lines().size(), 1u);
    EXPECT_NE(notes.lines()[0].find("no such directory"), std::string::npos);
}

TEST_F(MetadataCache, SignatureErrorsPassUp) {
    CountingProber fake;
    EXPECT_THROW(cachedInspection(dir.path() / "missing.wav", cache, fake.prober()), fs::filesystem_error);
    fs::create_directory(dir.path() / "folder.mov");
    try {
        cachedInspection(dir.path() / "folder.mov", cache, fake.prober());
        ADD_FAILURE() << "a folder was inspected";
    } catch (const XMLExportError& e) {
        EXPECT_EQ(e.message(), "Not a media file: " + fs::canonical(dir.path() / "folder.mov").string());
    }
    EXPECT_EQ(*fake.calls, 0);
    EXPECT_TRUE(entriesIn(cache).empty());
}

TEST_F(MetadataCache, ChangedFileGetsANewEntryAndTheOldOneStays) {
    CountingProber fake;
    cachedInspection(file, cache, fake.prober());
    std::string first = entry.filename().string();
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    cachedInspection(file, cache, fake.prober());
    EXPECT_EQ(*fake.calls, 2);
    std::string second = metadataEntryPath(cache, MediaFileSignature::of(file)).filename().string();
    EXPECT_NE(first, second);
    std::vector<std::string> expected{first, second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entriesIn(cache), expected);
}
