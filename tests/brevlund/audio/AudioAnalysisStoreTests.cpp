/*
 * Runs the store's prepare on small media files and checks the cached pair it leaves, the fallback
 * from the platform decoder to ffmpeg, and what remains on disk after a failure. Hooks replace
 * single stages: extractNative decodes, executable looks up a program and run starts it; a stage
 * left unset keeps its real behaviour. The fixture counts decoder runs and cache entries, because
 * a hit and a rebuild return equal results and differ only there.
 */
#include "brevlund/audio/AudioAnalysisStore.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <stop_token>

#include <gtest/gtest.h>

#include "brevlund/audio/AnalysisSignalCache.hpp"
#include "brevlund/audio/AudioBounds.hpp"
#include "brevlund/audio/PlatformAudioDecoder.hpp"
#include "brevlund/audio/TestMedia.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/Uuid.hpp"
#include "brevlund/platform/FileReadError.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace brevlund;
using Hooks = AudioAnalysisStore::Hooks;

class AnalysisStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testmedia::haveFFmpeg())
            GTEST_SKIP() << "the ffmpeg program is needed";
        media = dir.path() / "media";
        cache = dir.path() / "cache" / "Analysis-v06";
        std::filesystem::create_directories(media);
    }

    // The two channels get noise at 0.05 and 0.3. The tests expect channel 1, the one with the
    // larger figure, except where the choice falls back to the first channel. Two seconds become
    // about 16000 frames at 8000 a second.
    std::filesystem::path stereoWav(const std::string& name, double seconds = 2.0) {
        const auto file = media / name;
        testmedia::writeWav(file, 48000, 2, testmedia::noise(31, 48000, seconds, {0.05, 0.3}));
        return file;
    }

    // The platform decoder, counting its runs.
    Hooks countingNative() {
        Hooks hooks;
        hooks.extractNative = [this](const std::filesystem::path& s, const std::filesystem::path& d) {
            ++nativeRuns;
            return PlatformAudioDecoder::extractNative(s, d);
        };
        return hooks;
    }

    // Temporary "<UUID>.f32" files left in the cache directory.
    std::vector<std::string> temporaries() const {
        // The whole name must match, upper-case hex in groups of 8, 4, 4, 4 and 12, which keeps
        // finished sample files, named by their cache key, out of the list.
        static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.f32");
        std::vector<std::string> found;
        if (!std::filesystem::exists(cache))
            return found;
        for (const auto& entry : std::filesystem::directory_iterator(cache)) {
            const std::string name = entry.path().filename().string();
            if (std::regex_match(name, uuid))
                found.push_back(name);
        }
        return found;
    }

    // Counts every entry, temporaries included, so 2 means one finished pair and nothing beside
    // it. A cache never created counts as 0, because iterating a missing directory would throw.
    std::size_t fileCount() const {
        if (!std::filesystem::exists(cache))
            return 0;
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cache))
            ++n;
        return n;
    }

    TempDir dir;
    std::filesystem::path media, cache;
    std::atomic<int> nativeRuns{0};
};

TEST_F(AnalysisStore, DecodesOnceAndThenReusesTheCachedPair) {
    const auto file = stereoWav("take 1.wav");
    AudioAnalysisStore store(cache, countingNative());
    const PreparedAudio first = store.prepare(file);
    EXPECT_EQ(nativeRuns, 1);
    EXPECT_EQ(first.backend, "AVFoundation");
    EXPECT_EQ(first.selectedStream, 0);
    EXPECT_EQ(first.selectedChannel, 1);
    EXPECT_NEAR(static_cast<double>(first.pcm.frameCount), 16000.0, 2.0);
    EXPECT_EQ(first.pcm.sampleRate, 8000);
    // One envelope value for each 80 frames, with any rest dropped: 16000 frames give 200 values,
    // 15999 give 199.
    EXPECT_EQ(static_cast<std::int64_t>(first.envelope.size()), first.pcm.frameCount / 80);
    EXPECT_EQ(first.signature, MediaFileSignature::of(file));
    const std::string key = first.signature.cacheKey();
    EXPECT_EQ(first.pcm.url, cache / (key + ".f32"));
    EXPECT_EQ(std::filesystem::file_size(first.pcm.url),
              static_cast<std::uintmax_t>(first.pcm.frameCount) * 4);
    EXPECT_TRUE(std::filesystem::exists(cache / (key + ".audio.json")));
    EXPECT_EQ(fileCount(), 2u);
    EXPECT_EQ(first.pcm.read(0.5, 0.25).size(), 2000u);

    // The unchanged run count shows the hit; the equality below shows that the manifest brings
    // back envelope, backend and channel choice unaltered.
    const PreparedAudio second = store.prepare(file);
    EXPECT_EQ(nativeRuns, 1);
    EXPECT_EQ(second, first);

    // A hit returns even when the task is cancelled.
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    EXPECT_EQ(store.prepare(file), first);
}

TEST_F(AnalysisStore, BrokenOrStalePairsAreRebuilt) {
    const auto file = stereoWav("take 2.wav");
    AudioAnalysisStore store(cache, countingNative());
    const PreparedAudio first = store.prepare(file);
    const std::string key = first.signature.cacheKey();

    std::filesystem::remove(cache / (key + ".audio.json"));
    EXPECT_EQ(store.prepare(file), first);
    EXPECT_EQ(nativeRuns, 2);

    // With one more byte the size is no longer frameCount * 4, so the pair is a miss. The rebuild
    // replaces it under the same names, which keeps the file count at 2.
    std::ofstream(first.pcm.url, std::ios::app) << 'x';
    EXPECT_EQ(store.prepare(file), first);
    EXPECT_EQ(nativeRuns, 3);
    EXPECT_EQ(fileCount(), 2u);

    // A new modification time is a new key; the old pair stays.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    const PreparedAudio touched = store.prepare(file);
    EXPECT_EQ(nativeRuns, 4);
    EXPECT_NE(touched.signature.cacheKey(), key);
    EXPECT_EQ(fileCount(), 4u);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(AnalysisStore, FallbackWhenThePlatformDecoderFails) {
    const auto file = stereoWav("unreadable.wav");
    // ffmpeg and ffprobe say which programs the lookup finds. A case without an error text must
    // prepare with the given backend and choice; otherwise the message is compared.
    struct Case {
        const char* name;
        bool ffmpeg;
        bool ffprobe;
        std::string backend;
        ChannelChoice choice;
        std::string error;
    };
    // With both programs the choice is channel 1, as with the platform decoder. With ffmpeg alone
    // it is the first stream and channel, and the backend text records that. With neither, the
    // platform decoder's own reason follows the advice to install FFmpeg.
    const Case cases[] = {
        {"ffmpeg and ffprobe", true, true, "FFmpeg", {0, 1}, ""},
        {"ffmpeg only", true, false, "FFmpeg (primul flux/canal; metadate indisponibile)", {0, 0}, ""},
        {"neither",
         false,
         false,
         "",
         {},
         "Audio could not be decoded by AVFoundation: unreadable.wav. Install FFmpeg "
         "for this container/codec. The file \u201Cunreadable.wav\u201D couldn\u2019t "
         "be opened because it isn\u2019t in the correct format."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one source and so one key; without this the second case would reuse the
        // pair made by the first.
        std::filesystem::remove_all(cache);
        Hooks hooks;
        hooks.extractNative = [](const std::filesystem::path& source,
                                 const std::filesystem::path& destination) -> ChannelChoice {
            // The decoder fails after writing something, so the store must neither take the
            // half-written destination for audio nor leave it behind.
            std::ofstream(destination) << "partial";
            throw FileReadError::corruptFile(source);
        };
        hooks.executable = [&c](std::string_view name) -> std::optional<std::filesystem::path> {
            if (name == "ffmpeg" && c.ffmpeg)
                return testmedia::ffmpegProgram;
            if (name == "ffprobe" && c.ffprobe)
                return testmedia::ffprobeProgram;
            return std::nullopt;
        };
        AudioAnalysisStore store(cache, hooks);
        if (c.error.empty()) {
            const PreparedAudio prepared = store.prepare(file);
            EXPECT_EQ(prepared.backend, c.backend);
            EXPECT_EQ(prepared.selectedStream, c.choice.stream);
            EXPECT_EQ(prepared.selectedChannel, c.choice.channel);
            EXPECT_NEAR(static_cast<double>(prepared.pcm.frameCount), 16000.0, 2.0);
            // The cached pair records the fallback.
            const auto reused = AnalysisSignalCache::reuse(
                prepared.signature, cache / (prepared.signature.cacheKey() + ".audio.json"),
                prepared.pcm.url);
            ASSERT_TRUE(reused.has_value());
            EXPECT_EQ(reused->backend, c.backend);
        } else {
            try {
                store.prepare(file);
                ADD_FAILURE() << "expected an error";
            } catch (const XMLExportError& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
        EXPECT_TRUE(temporaries().empty());
    }
}

// One failure of the platform decoder ends in two ways: with ffmpeg at hand, ffmpeg's error is
// reported; without it, the advice to install FFmpeg is followed by the decoder's reason, that the
// file has no audio.
TEST_F(AnalysisStore, VideoOnlyFileFallsBackToFFmpegWhichFails) {
    const auto file = media / "video.mp4";
    testmedia::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", file.string()});
    {
        Hooks hooks;
        hooks.executable = [](std::string_view name) -> std::optional<std::filesystem::path> {
            if (name == "ffmpeg")
                return testmedia::ffmpegProgram;
            return std::nullopt;
        };
        AudioAnalysisStore store(cache, hooks);
        try {
            store.prepare(file);
            FAIL() << "expected the ffmpeg error";
        } catch (const XMLExportError& e) {
            // rfind limited to position 0 can match only at the start, so this compares the prefix
            // and leaves the rest of the message open.
            EXPECT_EQ(std::string(e.what()).rfind("ffmpeg: ", 0), 0u) << e.what();
        }
    }
    {
        Hooks hooks;
        hooks.executable = [](std::string_view) { return std::optional<std::filesystem::path>(); };
        AudioAnalysisStore store(cache, hooks);
        try {
            store.prepare(file);
            FAIL() << "expected an error";
        } catch (const XMLExportError& e) {
            EXPECT_STREQ(e.what(),
                         "Audio could not be decoded by AVFoundation: video.mp4. Install FFmpeg for this "
                         "container/codec. File contains no audio: video.mp4");
        }
    }
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(AnalysisStore, CancellationLeavesNothingAndNeverFallsBack) {
    const auto file = stereoWav("cancelled.wav");
    // The platform decoder is stopped part-way; one way it says so is a
    // cancellation, another a read failure of the stopped reader.
    const std::function<void()> failures[] = {[] { throw CancellationError(); },
                                              [] { throw FileReadError::unknown("cancelled.wav"); }};
    for (const auto& fail : failures) {
        std::stop_source stop;
        bool looked = false;
        Hooks hooks;
        hooks.extractNative = [&](const std::filesystem::path& source,
                                  const std::filesystem::path& destination) -> ChannelChoice {
            // Decoding in full first means that a temporary sample file exists when the stop
            // arrives, so the checks below cover its removal.
            PlatformAudioDecoder::extractNative(source, destination);
            // The stop comes before the throw because a read error alone would start the fallback,
            // as the corrupt file does above. With the token stopped, either exception has to end
            // as CancellationError.
            stop.request_stop();
            fail();
            return {};
        };
        hooks.executable = [&looked](std::string_view) -> std::optional<std::filesystem::path> {
            looked = true;
            return testmedia::ffmpegProgram;
        };
        AudioAnalysisStore store(cache, hooks);
        CancellationScope scope(stop.get_token());
        EXPECT_THROW(store.prepare(file), CancellationError);
        EXPECT_FALSE(looked);
        EXPECT_TRUE(temporaries().empty());
        EXPECT_EQ(fileCount(), 0u);
    }

    // Cancelled inside the real decoder.
    std::stop_source stop;
    Hooks hooks;
    hooks.extractNative = [&stop](const std::filesystem::path& s, const std::filesystem::path& d) {
        // Requested only once prepare has reached the decoder, so a check at the start of prepare
        // cannot be what ends this run.
        stop.request_stop();
        return PlatformAudioDecoder::extractNative(s, d);
    };
    AudioAnalysisStore store(cache, hooks);
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(store.prepare(file), CancellationError);
    EXPECT_EQ(fileCount(), 0u);
}

TEST_F(AnalysisStore, SourceChangedDuringAnalysis) {
    const auto file = stereoWav("moving.wav");
    Hooks hooks;
    hooks.extractNative = [&file](const std::filesystem::path& s, const std::filesystem::path& d) {
        const ChannelChoice choice = PlatformAudioDecoder::extractNative(s, d);
        // Appended after the decode, so the samples are complete and the change shows only in the
        // source's signature, whose size is now 4 bytes larger. The result is refused, since its
        // signature no longer describes the file.
        std::ofstream(file, std::ios::app) << "more";
        return choice;
    };
    AudioAnalysisStore store(cache, hooks);
    try {
        store.prepare(file);
        FAIL() << "expected an error";
    } catch (const XMLExportError& e) {
        EXPECT_STREQ(e.what(), "Source changed during analysis: moving.wav");
    }
    EXPECT_EQ(fileCount(), 0u);
}

TEST_F(AnalysisStore, DecoderOutputBelowOneSampleIsNoDecodableAudio) {
    const auto file = stereoWav("empty.wav");
    // A float takes 4 bytes, so the 3 bytes of abc hold no whole frame. The hook returns normally,
    // which leaves the store to find the lack of audio from the output itself.
    for (const std::string output : {"", "abc"}) {
        Hooks hooks;
        hooks.extractNative = [&output](const std::filesystem::path&, const std::filesystem::path& d) {
            std::ofstream(d) << output;
            return ChannelChoice{};
        };
        AudioAnalysisStore store(cache, hooks);
        try {
            store.prepare(file);
            FAIL() << "expected an error";
        } catch (const XMLExportError& e) {
            EXPECT_STREQ(e.what(), "No decodable audio: empty.wav");
        }
        EXPECT_TRUE(temporaries().empty());
    }
}

TEST_F(AnalysisStore, FileSystemErrorsOfTheSourcePassUp) {
    AudioAnalysisStore store(cache);
    EXPECT_THROW(store.prepare(media / "missing.wav"), std::filesystem::filesystem_error);
}

// --- streams out of bounds ---------------------------------------------------

TEST_F(AnalysisStore, StreamsOutOfBoundsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        std::string error; // empty: prepared
    };
    // Each limit is tried on both sides: 3999 and 4000 Hz, then 86401 and 86400 seconds, a day
    // being 24 * 3600 = 86400. The limits themselves are allowed.
    const Case cases[] = {
        {"one hertz.wav", [](const auto& f) { testmedia::writeClaimingWav(f, 1); },
         "Audio sample rate of 1 Hz is below 4000 Hz and cannot be analysed: one hertz.wav"},
        {"3999 Hz.wav", [](const auto& f) { testmedia::writeClaimingWav(f, 3999); },
         "Audio sample rate of 3999 Hz is below 4000 Hz and cannot be analysed: 3999 Hz.wav"},
        {"4000 Hz.wav",
         [](const auto& f) { testmedia::writeWav(f, 4000, 1, testmedia::noise(5, 4000, 1.0, {0.3})); }, ""},
        {"a day and a second.mka", [](const auto& f) { testmedia::writeClaimingMatroska(f, 86401); },
         "Audio longer than 24 hours cannot be analysed: a day and a second.mka"},
        {"a day.mka", [](const auto& f) { testmedia::writeClaimingMatroska(f, 86400); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cache);
        const auto file = media / c.name;
        c.make(file);
        bool fallback = false;
        Hooks hooks;
        hooks.executable = [&fallback](std::string_view) -> std::optional<std::filesystem::path> {
            fallback = true;
            return testmedia::ffmpegProgram;
        };
        AudioAnalysisStore store(cache, hooks);
        if (c.error.empty()) {
            const PreparedAudio prepared = store.prepare(file);
            EXPECT_GT(prepared.pcm.frameCount, 700);
            EXPECT_EQ(prepared.backend, "AVFoundation");
            continue;
        }
        try {
            store.prepare(file);
            ADD_FAILURE() << "expected a refusal";
        } catch (const RefusedAudioError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // A refusal is final. A corrupt file goes on to ffmpeg, but here not even the lookup may
        // happen, or ffmpeg could decode the stream that was just refused.
        EXPECT_FALSE(fallback);
        EXPECT_EQ(fileCount(), 0u);
    }
}

TEST_F(AnalysisStore, TheFallbackDecoderIsHeldToTheSameLength) {
    const auto file = stereoWav("endless.wav");
    Hooks hooks;
    hooks.extractNative = [](const std::filesystem::path& source,
                             const std::filesystem::path&) -> ChannelChoice {
        throw FileReadError::corruptFile(source);
    };
    hooks.executable = [](std::string_view name) -> std::optional<std::filesystem::path> {
        if (name == "ffmpeg")
            return testmedia::ffmpegProgram;
        return std::nullopt;
    };
    std::vector<std::string> decodeArguments;
    // Takes the place of starting ffmpeg and keeps the arguments for the checks below; the last
    // one is the output path. The lookup finds no ffprobe, so the arguments kept are those of the
    // decode.
    hooks.run = [&](const std::filesystem::path&, const std::vector<std::string>& arguments) {
        decodeArguments = arguments;
        // ffmpeg stops one sample past a day; a sparse file stands for its output.
        std::ofstream(arguments.back(), std::ios::app).close();
        std::filesystem::resize_file(arguments.back(),
                                     static_cast<std::uintmax_t>(AudioBounds::maximumFrames + 1) * 4);
        return std::string();
    };
    AudioAnalysisStore store(cache, hooks);
    try {
        store.prepare(file);
        FAIL() << "expected a refusal";
    } catch (const RefusedAudioError& e) {
        EXPECT_STREQ(e.what(), "Audio longer than 24 hours cannot be analysed: endless.wav");
    }
    ASSERT_GE(decodeArguments.size(), 3u);
    EXPECT_EQ(decodeArguments[decodeArguments.size() - 3], "-t");
    // A day plus one sample, 1 / 8000 = 0.000125 s. The extra sample tells a longer source from
    // one of exactly a day: cut at 86400 s, both would give the same frame count and the longer
    // one would pass as complete.
    EXPECT_EQ(decodeArguments[decodeArguments.size() - 2], "86400.000125");
    EXPECT_EQ(fileCount(), 0u);
}

// --- unusable cache locations --------------------------------------------------

TEST_F(AnalysisStore, AnUnusableCacheLocationIsAMissAndTheFileIsPreparedUncached) {
    const auto file = stereoWav("take 5.wav");
    // A run in a usable cache supplies the values to compare with and the key that names the
    // blocked paths. It does not use the counting hook, so nativeRuns is still 0 afterwards.
    const PreparedAudio clean = AudioAnalysisStore(dir.path() / "clean cache").prepare(file);
    const std::string key = clean.signature.cacheKey();
    const auto plainFile = dir.path() / "plain file";
    std::ofstream(plainFile) << "x";

    struct Case {
        const char* name;
        std::filesystem::path cacheDirectory;
        std::filesystem::path blocked; // made a directory; empty: none
        bool signalCached;
    };
    // In the first and third cases the samples find no place in the cache and stay uncached. In
    // the second the sample file gets its name but no manifest can join it, so the next run misses
    // all the same. The third fails because a directory cannot be created below a regular file.
    const Case cases[] = {
        {"a directory in place of the sample file", cache, cache / (key + ".f32"), false},
        {"a directory in place of the manifest", cache, cache / (key + ".audio.json"), true},
        {"a cache directory that cannot be created", plainFile / "cache", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cache);
        // The entry inside keeps the directory from being empty, so neither a rename over it nor a
        // plain remove can clear the way.
        if (!c.blocked.empty())
            std::filesystem::create_directories(c.blocked / "inside");
        AudioAnalysisStore store(c.cacheDirectory, countingNative());
        // The decoder count has to rise with each run, as nothing can be reused. It is set back to
        // 0 after each case so that it matches the run number again.
        for (int run = 1; run <= 2; ++run) {
            const PreparedAudio prepared = store.prepare(file);
            EXPECT_EQ(nativeRuns, run);
            EXPECT_EQ(prepared.envelope, clean.envelope);
            EXPECT_EQ(prepared.pcm.frameCount, clean.pcm.frameCount);
            EXPECT_EQ(prepared.backend, clean.backend);
            EXPECT_EQ(prepared.selectedChannel, clean.selectedChannel);
            EXPECT_EQ(prepared.pcm.read(0.5, 0.25), clean.pcm.read(0.5, 0.25));
            EXPECT_EQ(prepared.pcm.uncached != nullptr, !c.signalCached);
            // An uncached signal has no name left to lose or to leak.
            EXPECT_EQ(std::filesystem::is_regular_file(prepared.pcm.url), c.signalCached);
        }
        // Both runs meet the same obstacle, yet a single note is kept, and it has to name the path
        // concerned.
        ASSERT_EQ(store.notes().lines().size(), 1u);
        const auto subject = c.blocked.empty() ? c.cacheDirectory : c.blocked;
        EXPECT_NE(store.notes().lines()[0].find(subject.string()), std::string::npos)
            << store.notes().lines()[0];
        if (!c.blocked.empty()) {
            EXPECT_TRUE(std::filesystem::exists(c.blocked / "inside"));
        }
        EXPECT_TRUE(temporaries().empty());
        nativeRuns = 0;
    }
}

TEST_F(AnalysisStore, TemporaryFilesOlderThanAnHourAreRemovedByTheNextRun) {
    std::filesystem::create_directories(cache);
    const auto plant = [](const std::filesystem::path& path, std::chrono::minutes age) {
        std::ofstream(path) << "left by a killed run";
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
        return path;
    };
    // Three kinds of leftovers go once they are over an hour old: sample files under a UUID name,
    // dotted names of unfinished manifest writes, and uncached signals in the temporary directory.
    // The ages of 61 and 59 minutes lie on either side of the limit.
    const auto oldSignal = plant(cache / (newUUIDText() + ".f32"), std::chrono::minutes(61));
    const auto oldWrite = plant(cache / ".0A1B.audio.json.Xy12Ab", std::chrono::minutes(90));
    const auto oldUncached =
        plant(temporaryDirectory() / ("quenlar-" + newUUIDText() + ".f32"), std::chrono::minutes(120));
    const auto freshSignal = plant(cache / (newUUIDText() + ".f32"), std::chrono::minutes(59));
    // Age alone removes nothing: at 600 minutes, a sample file without a UUID name and an
    // unrelated file must both stay, so the name decides as well.
    const auto oldEntry = plant(cache / "0A1B.f32", std::chrono::minutes(600));
    const auto oldOther = plant(cache / "notes.txt", std::chrono::minutes(600));

    AudioAnalysisStore store(cache);
    store.prepare(stereoWav("after a crash.wav", 1.0));
    EXPECT_FALSE(std::filesystem::exists(oldSignal));
    EXPECT_FALSE(std::filesystem::exists(oldWrite));
    EXPECT_FALSE(std::filesystem::exists(oldUncached));
    // A run working at the same time writes its own continuously.
    EXPECT_TRUE(std::filesystem::exists(freshSignal));
    EXPECT_TRUE(std::filesystem::exists(oldEntry));
    EXPECT_TRUE(std::filesystem::exists(oldOther));
}

TEST_F(AnalysisStore, NamesThatAreNotUtf8AreHandled) {
    // The bytes FF and FE occur in no UTF-8 text, so the manifest cannot hold this path as it is;
    // preparing the file must succeed even so.
    const auto file = stereoWav("take \xFF\xFE.wav", 1.0);
    AudioAnalysisStore store(cache, countingNative());
    const PreparedAudio prepared = store.prepare(file);
    EXPECT_EQ(prepared.pcm.frameCount, 8000);
    // The manifest holds replacement characters, so the pair never matches: it decodes again.
    EXPECT_NO_THROW(store.prepare(file));
    EXPECT_EQ(nativeRuns, 2);
}

} // namespace
