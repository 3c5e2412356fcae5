/*
 * Checks that a media file's signature and cache key follow its resolved path, size, modification
 * time and analysis version. Signatures are built by hand to pin the key text, taken from small
 * temporary files to test links, changes and failures, and passed through JSON and back. File
 * times are set explicitly where keys are compared, so the clock plays no part.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <utime.h>

#include "brevlund/core/Errors.hpp"
#include "brevlund/media/MediaFileSignature.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
namespace fs = std::filesystem;

namespace {
void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
// The second entry is the modification time; the access time gets the same value. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void setModificationTime(const fs::path& path, time_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
} // namespace

// The version comes first in the text although it is last in the initialiser. Whole seconds keep
// their .0, and the fixed hash makes a change to the text form show up as a changed key.
TEST(MediaFileSignatureTest, KeyTextAndKnownHash) {
    MediaFileSignature signature{"/Media/Day 1/A001.mov", 1048576, 1700000000.0, 6};
    EXPECT_EQ(signature.keyText(), "6|/Media/Day 1/A001.mov|1048576|1700000000.0");
    EXPECT_EQ(signature.cacheKey(), "2e5f4e0ff742a214c14c4873c8d11e5d1c5eaba20d0dbd178ebfe7c3b1931b02");
    MediaFileSignature noDate{"/a.wav", 0, 0.0, 6};
    EXPECT_EQ(noDate.keyText(), "6|/a.wav|0|0.0");
    MediaFileSignature fraction{"/a.wav", -1, 1700000000.25, 6};
    EXPECT_EQ(fraction.keyText(), "6|/a.wav|-1|1700000000.25");
    for (char c : fraction.cacheKey()) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    EXPECT_EQ(fraction.cacheKey().size(), 64u);
}

TEST(MediaFileSignatureTest, IdentityThroughLinksAndDotPaths) {
    TempDir dir;
    // sub must exist, or the path through sub/.. below could not be resolved.
    fs::create_directories(dir.path() / "media" / "sub");
    auto file = dir.path() / "media" / "A001.mov";
    writeFile(file, "0123456789");
    setModificationTime(file, 1700000000, 500000000);
    fs::create_symlink(file, dir.path() / "link1.mov");
    fs::create_symlink(dir.path() / "media", dir.path() / "linkdir");

    auto plain = MediaFileSignature::of(file);
    EXPECT_EQ(plain.canonicalPath, fs::canonical(file).string());
    EXPECT_EQ(plain.size, 10);
    EXPECT_DOUBLE_EQ(plain.modificationTime, 1700000000.5);
    EXPECT_EQ(plain.analysisVersion, 6);
    for (const auto& other : {dir.path() / "link1.mov", dir.path() / "linkdir" / "A001.mov",
                              dir.path() / "media" / "sub" / ".." / "." / "A001.mov"}) {
        auto signature = MediaFileSignature::of(other);
        EXPECT_EQ(signature, plain) << other;
        EXPECT_EQ(signature.cacheKey(), plain.cacheKey());
    }

    // Touching changes the key; a copy elsewhere has its own key.
    setModificationTime(file, 1700000001, 0);
    EXPECT_NE(MediaFileSignature::of(file).cacheKey(), plain.cacheKey());
    fs::copy_file(file, dir.path() / "copy.mov");
    // Size and time now equal the original's, so only the path can make the keys differ.
    setModificationTime(dir.path() / "copy.mov", 1700000001, 0);
    EXPECT_NE(MediaFileSignature::of(dir.path() / "copy.mov").cacheKey(), MediaFileSignature::of(file).cacheKey());
}

TEST(MediaFileSignatureTest, Failures) {
    TempDir dir;
    // A directory resolves like any other path, so it is refused for its type despite the .mov
    // ending.
    fs::create_directories(dir.path() / "clip.mov");
    try {
        MediaFileSignature::of(dir.path() / "clip.mov");
        ADD_FAILURE();
    } catch (const XMLExportError& e) {
        EXPECT_EQ(std::string(e.what()), "Not a media file: " + fs::canonical(dir.path() / "clip.mov").string());
    }
    // A missing file passes up the file system's error, not a message of ours.
    EXPECT_THROW(MediaFileSignature::of(dir.path() / "missing.wav"), fs::filesystem_error);
}

TEST(MediaFileSignatureTest, JsonRoundTripAndStrictness) {
    // Doubles near 1.7e9 lie about 2.4e-7 apart, so the last digits are already rounded here; the
    // round trip must return that same double.
    MediaFileSignature signature{"/x/é.wav", 42, 1700000000.123456789, 6};
    auto back = MediaFileSignature::fromJson(json::parse(json::dump(signature.toJson())));
    EXPECT_EQ(back, signature);
    EXPECT_NO_THROW(MediaFileSignature::fromJson(
        json::parse(R"({"canonicalPath":"/a","size":1,"modificationTime":1700000000,"analysisVersion":6})")));
    // A whole number passes as the time above, but a fractional size, a boolean time, a missing
    // version and a numeric path are each refused.
    const char* bad[] = {
        R"({"canonicalPath":"/a","size":12.5,"modificationTime":1,"analysisVersion":6})",
        R"({"canonicalPath":"/a","size":1,"modificationTime":true,"analysisVersion":6})",
        R"({"canonicalPath":"/a","size":1,"modificationTime":1})",
        R"({"canonicalPath":7,"size":1,"modificationTime":1,"analysisVersion":6})",
    };
    for (const char* text : bad) EXPECT_THROW(MediaFileSignature::fromJson(json::parse(text)), JsonFormatError) << text;
}
