/*
 * Checks the binary form in which AudioFeatureCache keeps an AudioFeatureSet, and which files its
 * load refuses with CacheError. One small set exists twice, as an object and as hand-written
 * bytes, so reading and writing are each tested against fixed data and not only against each
 * other. The failure tests start from those bytes or that set, change one thing, and load the
 * result from a temporary directory. Damaged layouts get a fresh digest where the digest is not
 * the point, so that a later check has to refuse them. File system errors are kept apart from
 * CacheError.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "brevlund/core/FileIO.hpp"
#include "brevlund/features/AudioFeatureCache.hpp"
#include "brevlund/features/AudioFeatures.hpp"
#include "brevlund/platform/Sha256.hpp"
#include "support/SeededRandom.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
using AudioFeatureCache::CacheError;

namespace {

// The digest covers every byte of the body, magic included, and goes last as 32 raw bytes. The
// body is taken by value, so the caller's copy stays without a digest.
std::string withDigest(std::string body) {
    const Sha256Digest digest = sha256(body.data(), body.size());
    body.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return body;
}

// Takes ints because values such as 0xF8 do not fit a signed char, and braces would reject the
// narrowing.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// The tiny set of the hand-assembled file below.
AudioFeatureSet tinySet() {
    // Small, but with awkward cases: a negative zero, a band without values, and 0.032, which has
    // no exact binary form.
    return AudioFeatureSet(1.5, {1.0, -0.0}, 100, {{0.5f}, {}}, 31.25, {{0x00123456u, 0.032}},
                           {{0.25, 8.0, 0.75}}, 0.25, 0.5);
}

// The bytes of tinySet(), written out field by field.
std::string tinyFileBody() {
    // Numbers are little-endian and packed without padding. 1.5 is 0x3FF8000000000000 as a double,
    // so its bytes end in F8 3F. LayoutFailures patches this body at fixed offsets, so a change of
    // any field size here must be carried over there.
    std::string b = "QNAF0001";
    b += bytes({1, 0, 0, 0, 0, 0, 0, 0});                         // version 1
    b += bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F});                   // duration 1.5
    b += bytes({0, 0, 0, 0, 0, 0, 0x59, 0x40});                   // envelopeRate 100
    b += bytes({0, 0, 0, 0, 0, 0x40, 0x3F, 0x40});                // spectralRate 31.25
    b += bytes({0, 0, 0, 0, 0, 0, 0xD0, 0x3F});                   // quality 0.25
    b += bytes({0, 0, 0, 0, 0, 0, 0xE0, 0x3F});                   // silenceFraction 0.5
    // This count sits at offset 56: 8 bytes of magic, 8 of version and five doubles of 8 bytes.
    // Each list is written as a count of 8 bytes followed by its elements.
    b += bytes({2, 0, 0, 0, 0, 0, 0, 0});                         // envelope count
    b += bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F});                   //   1.0
    b += bytes({0, 0, 0, 0, 0, 0, 0, 0x80});                      //   -0.0
    b += bytes({2, 0, 0, 0, 0, 0, 0, 0});                         // band count
    b += bytes({1, 0, 0, 0, 0, 0, 0, 0});                         //   band 0: 1 value
    b += bytes({0, 0, 0, 0x3F});                                  //     0.5f
    b += bytes({0, 0, 0, 0, 0, 0, 0, 0});                         //   band 1: empty
    b += bytes({1, 0, 0, 0, 0, 0, 0, 0});                         // landmark count
    // The hash takes four bytes with no padding after it, so a landmark is 12 bytes long.
    b += bytes({0x56, 0x34, 0x12, 0x00});                         //   hash
    b += bytes({0xFC, 0xA9, 0xF1, 0xD2, 0x4D, 0x62, 0xA0, 0x3F}); //   time 0.032
    b += bytes({1, 0, 0, 0, 0, 0, 0, 0});                         // window count
    b += bytes({0, 0, 0, 0, 0, 0, 0xD0, 0x3F});                   //   start 0.25
    b += bytes({0, 0, 0, 0, 0, 0, 0x20, 0x40});                   //   duration 8
    b += bytes({0, 0, 0, 0, 0, 0, 0xE8, 0x3F});                   //   information 0.75
    return b;
}

// Compares memory rather than values: 0.0 and -0.0 differ here, while a NaN equals a NaN with the
// same bits. Empty vectors skip memcmp, since their data() may be null.
template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The size checks are ASSERTs because the loops after them index both sets. A failed one leaves
// this helper only; the calling test goes on.
void expectSameBits(const AudioFeatureSet& a, const AudioFeatureSet& b) {
    EXPECT_EQ(a.version, b.version);
    for (auto [x, y] : {std::pair{a.duration, b.duration},
                        {a.envelopeRate, b.envelopeRate},
                        {a.spectralRate, b.spectralRate},
                        {a.quality, b.quality},
                        {a.silenceFraction, b.silenceFraction}}) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y));
    }
    EXPECT_TRUE(sameBits(a.envelope, b.envelope));
    ASSERT_EQ(a.bands.size(), b.bands.size());
    for (std::size_t k = 0; k < a.bands.size(); ++k)
        EXPECT_TRUE(sameBits(a.bands[k], b.bands[k]));
    // Landmarks are compared field by field, because a memcmp over the structs would also read any
    // padding between hash and time.
    ASSERT_EQ(a.landmarks.size(), b.landmarks.size());
    for (std::size_t i = 0; i < a.landmarks.size(); ++i) {
        EXPECT_EQ(a.landmarks[i].hash, b.landmarks[i].hash);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a.landmarks[i].time),
                  std::bit_cast<std::uint64_t>(b.landmarks[i].time));
    }
    EXPECT_EQ(a.windows, b.windows);
}

// Replaces whatever an earlier case left at the path. Any exception other than CacheError, or none
// at all, fails the check, and the text in what tells which case it was.
void expectInvalid(const std::filesystem::path& path, const std::string& contents, const std::string& what) {
    writeFileAtomically(path, std::string_view(contents));
    EXPECT_THROW(AudioFeatureCache::load(path), CacheError) << what;
}

} // namespace

TEST(AudioFeatureCache, HandAssembledFileLoadsAndStoreWritesTheSameBytes) {
    TempDir dir;
    const auto path = dir.path() / "features-v07-key.bin";
    const std::string file = withDigest(tinyFileBody());
    // In file order: magic, version, five doubles, envelope count and values, band count, band 0
    // with its count, band 1, landmark count, landmark, window count, window, digest. That makes
    // 192 bytes.
    ASSERT_EQ(file.size(), 8u + 8 + 40 + 8 + 16 + 8 + 12 + 8 + 8 + 12 + 8 + 24 + 32);
    writeFileAtomically(path, std::string_view(file));
    expectSameBits(AudioFeatureCache::load(path), tinySet());

    // Overwrites the hand-made file, so the comparison also shows that store replaces an existing
    // one.
    AudioFeatureCache::store(tinySet(), path);
    EXPECT_EQ(readWholeFile(path), file);
}

TEST(AudioFeatureCache, BitExactRoundTripOfAnExtractedSet) {
    SeededRandom random(12);
    std::vector<float> samples(40000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Five seconds at 8000 samples per second. The integer division i / 8000 raises the pitch
        // in steps, with a factor of 1 in the first second and 5 in the last, and a little noise
        // lies on top.
        samples[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i) * (1 + i / 8000)) +
                                        0.01 * random.uniform(-1, 1));
    }
    AudioFeatureSet set = AudioFeatures::fromPCM(samples, 8000);
    // Must come before the landmark added below, which would hide that the extraction found none.
    ASSERT_FALSE(set.landmarks.empty());
    // Negative zeros are added by hand because 0.0 == -0.0 holds, so a lost sign would slip
    // through a plain comparison.
    set.envelope.push_back(-0.0);
    set.bands[3].push_back(-0.0f);
    set.landmarks.push_back({0xFFFFFFu, -0.0});
    TempDir dir;
    const auto path = dir.path() / "set.bin";
    AudioFeatureCache::store(set, path);
    const AudioFeatureSet back = AudioFeatureCache::load(path);
    expectSameBits(back, set);
    EXPECT_TRUE(std::signbit(back.envelope.back()));
    EXPECT_TRUE(std::signbit(back.landmarks.back().time));
}

TEST(AudioFeatureCache, EveryFlippedByteIsInvalid) {
    TempDir dir;
    const auto path = dir.path() / "tiny.bin";
    const std::string file = withDigest(tinyFileBody());
    for (std::size_t i = 0; i < file.size(); ++i) {
        // The lowest and the highest bit of each byte, in the digest as well as the body. The
        // digest is not recomputed, so it no longer matches.
        for (int mask : {0x01, 0x80}) {
            std::string damaged = file;
            damaged[i] = static_cast<char>(damaged[i] ^ mask);
            expectInvalid(path, damaged, "byte " + std::to_string(i));
        }
    }
}

TEST(AudioFeatureCache, LayoutFailures) {
    TempDir dir;
    const auto path = dir.path() / "f.bin";
    const std::string body = tinyFileBody();
    // Overwrites bytes in place, so length and later offsets stay the same, and then adds a
    // matching digest. The refusal must therefore come from the changed field.
    auto replaced = [&](std::size_t at, const std::string& with) {
        std::string b = body;
        b.replace(at, with.size(), with);
        return withDigest(b);
    };
    // One byte less than magic and digest together, which take 8 + 32 = 40.
    expectInvalid(path, std::string(39, 'Q'), "39 bytes");
    expectInvalid(path, withDigest("QNAF0001"), "magic and digest only: the version read fails");
    expectInvalid(path, withDigest("QNAF0002" + body.substr(8)), "other magic");
    // The digest matches here, so load has to notice that the fields end before the body does.
    expectInvalid(path, withDigest(body + std::string(1, '\0')), "a trailing byte before the digest");
    expectInvalid(path, withDigest(body.substr(0, body.size() - 1)), "a missing byte");
    std::string otherDigest = withDigest(body);
    otherDigest.back() = static_cast<char>(otherDigest.back() ^ 1);
    expectInvalid(path, otherDigest, "digest of other bytes");
    expectInvalid(path, replaced(8, bytes({2, 0, 0, 0, 0, 0, 0, 0})), "version 2");
    // Cut down to 32 bits this version would read as 1, so all eight bytes have to count.
    expectInvalid(path, replaced(8, bytes({1, 0, 0, 0, 0, 0, 0, 0x80})), "version with the top bit");
    // 2^62 values of 8 bytes are 2^65 bytes, which wraps to 0 in 64 bits. A size check that
    // multiplies first would let this through.
    expectInvalid(path, replaced(56, bytes({0, 0, 0, 0, 0, 0, 0, 0x40})), "envelope count 2^62");
    expectInvalid(path, replaced(56, bytes({0, 0, 0, 0, 0, 0, 0, 0x80})), "envelope count with the top bit");
    // The band count is then taken as a third envelope value and every later field is read 8 bytes
    // too far on. The length of band 0 becomes 0x3F000000, far more than the file holds.
    expectInvalid(path, replaced(56, bytes({3, 0, 0, 0, 0, 0, 0, 0})), "envelope count one too many");
    // 2^61 - 1 entries of 8 bytes give 2^64 - 8, which does not wrap by itself but does once a
    // read position is added.
    expectInvalid(path, replaced(80, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F})), "band count");
    expectInvalid(path, replaced(88, bytes({0, 0, 0, 0, 0, 0, 0, 0x40})), "band value count");
    expectInvalid(path, replaced(108, bytes({0, 0, 0, 0, 0, 0, 0, 0x40})), "landmark count");
    expectInvalid(path, replaced(128, bytes({0, 0, 0, 0, 0, 0, 0, 0x40})), "window count");
}

TEST(AudioFeatureCache, ValueTests) {
    TempDir dir;
    const auto path = dir.path() / "v.bin";
    // Each change is a lambda without captures, so it converts to a plain function pointer. The
    // limits are tested from both sides: a silence fraction of 1 loads, the next larger double
    // does not.
    struct Case {
        const char* what;
        void (*change)(AudioFeatureSet&);
        bool loads;
    } cases[] = {
        {"silence fraction exactly 1", [](AudioFeatureSet& s) { s.silenceFraction = 1; }, true},
        {"silence fraction 0", [](AudioFeatureSet& s) { s.silenceFraction = 0; }, true},
        {"landmark time -0", [](AudioFeatureSet& s) { s.landmarks[0].time = -0.0; }, true},
        {"quality above 1 is not tested", [](AudioFeatureSet& s) { s.quality = 7; }, true},
        {"unsorted windows are not tested",
         [](AudioFeatureSet& s) {
             // Puts a window starting at 9 before the one starting at 0.25.
             s.windows.insert(s.windows.begin(), {9, 1, 0});
         },
         true},
        {"duration 0", [](AudioFeatureSet& s) { s.duration = 0; }, false},
        {"duration NaN", [](AudioFeatureSet& s) { s.duration = std::nan(""); }, false},
        {"envelope rate 0", [](AudioFeatureSet& s) { s.envelopeRate = 0; }, false},
        {"spectral rate negative", [](AudioFeatureSet& s) { s.spectralRate = -31.25; }, false},
        {"quality infinite", [](AudioFeatureSet& s) { s.quality = INFINITY; }, false},
        {"silence fraction above 1", [](AudioFeatureSet& s) { s.silenceFraction = std::nextafter(1.0, 2.0); },
         false},
        {"silence fraction negative", [](AudioFeatureSet& s) { s.silenceFraction = -0.25; }, false},
        {"envelope NaN", [](AudioFeatureSet& s) { s.envelope[0] = std::nan(""); }, false},
        {"band infinite", [](AudioFeatureSet& s) { s.bands[0][0] = INFINITY; }, false},
        {"landmark time negative", [](AudioFeatureSet& s) { s.landmarks[0].time = -0.032; }, false},
        {"window start negative", [](AudioFeatureSet& s) { s.windows[0].start = -1; }, false},
        {"window duration 0", [](AudioFeatureSet& s) { s.windows[0].duration = 0; }, false},
        {"window information NaN", [](AudioFeatureSet& s) { s.windows[0].information = std::nan(""); },
         false},
    };
    for (const auto& c : cases) {
        // A fresh set for each case, so changes do not add up.
        AudioFeatureSet set = tinySet();
        c.change(set);
        AudioFeatureCache::store(set, path); // storing never tests values
        if (c.loads) {
            expectSameBits(AudioFeatureCache::load(path), set);
        } else {
            EXPECT_THROW(AudioFeatureCache::load(path), CacheError) << c.what;
        }
    }
}

TEST(AudioFeatureCache, EmptySignalIsStoredButNeverLoads) {
    TempDir dir;
    const auto path = dir.path() / "empty.bin";
    // Finished without a single sample having been fed in.
    const AudioFeatureSet empty = AudioFeatures::FeatureBuilder(8000).finish();
    AudioFeatureCache::store(empty, path);
    // Magic, version, five doubles, four list counts and the digest take 120 bytes. The other 96
    // match the counts of twelve empty bands.
    EXPECT_EQ(std::filesystem::file_size(path), 216u);
    EXPECT_THROW(AudioFeatureCache::load(path), CacheError);
}

TEST(AudioFeatureCache, StoringAnotherVersionWritesNothing) {
    TempDir dir;
    const auto path = dir.path() / "kept.bin";
    AudioFeatureCache::store(tinySet(), path);
    const std::string before = readWholeFile(path);
    AudioFeatureSet other = tinySet();
    other.version = 2;
    EXPECT_THROW(AudioFeatureCache::store(other, path), CacheError);
    // The refused store must leave the earlier file as it was.
    EXPECT_EQ(readWholeFile(path), before);
    EXPECT_THROW(AudioFeatureCache::store(other, dir.path() / "new.bin"), CacheError);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new.bin"));
    // Only kept.bin may be there, so a temporary file left behind by the refused store would fail
    // this too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AudioFeatureCache, MissingFileIsTheFileSystemError) {
    TempDir dir;
    // CacheError is caught first, so the test tells the two apart even if one type derives from
    // the other.
    try {
        AudioFeatureCache::load(dir.path() / "absent.bin");
        FAIL();
    } catch (const CacheError&) {
        FAIL() << "a missing file is not an invalid file";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    // Store does not create missing parent directories.
    EXPECT_THROW(AudioFeatureCache::store(tinySet(), dir.path() / "no-such-dir" / "f.bin"),
                 std::system_error);
}
