/*
 * Exercises the small helpers the rest of the program leans on: number text, JSON reading, file
 * URLs, hashing, identifiers, atomic file writing and cancellation. The tests are independent of
 * each other, except that the locale test changes process-wide state and has to put it back. Most
 * pair a plain case with the malformed input that must be refused.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/Json.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/core/Uuid.hpp"
#include "brevlund/platform/Sha256.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;

TEST(NumberText, ShortestTextTable) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},          {1700000000.0, "1700000000.0"}, {52.25, "52.25"},  {26.0, "26.0"},
        {0.1, "0.1"},          {-3.5, "-3.5"},                 {12.0, "12.0"},    {1700000000.123456, "1700000000.123456"},
        {1e-7, "0.0000001"},   {123456789012345680.0, "123456789012345680.0"},
    };
    // The text never uses an exponent, even for 1e-7 or 18-digit values, and a whole number keeps
    // its ".0", so 26 becomes "26.0".
    for (const auto& c : cases) EXPECT_EQ(shortestText(c.value), c.text) << c.text;
    EXPECT_EQ(shortestText(std::nan("")), "nan");
    // Reads back exactly.
    for (double v : {0.1 + 0.2, 1.0 / 3.0, 1700000000.0000002}) EXPECT_EQ(*parseDouble(shortestText(v)), v);
}

TEST(NumberText, IndependentOfCommaLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // setlocale returns a pointer into storage that a later call may overwrite, so the name is
    // copied before the locale changes.
    std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale unavailable";
    // The C and C++ libraries keep separate locale settings; both are switched so that neither
    // route can bring in a decimal comma.
    std::locale::global(std::locale("de_DE.UTF-8"));
    EXPECT_EQ(shortestText(52.25), "52.25");
    EXPECT_EQ(fixedText(29.97002997, 2), "29.97");
    EXPECT_EQ(*parseDouble("52.25"), 52.25);
    EXPECT_EQ(json::dump(Json{{"a", 0.5}}), "{\"a\":0.5}");
    EXPECT_EQ(json::parse("{\"a\":0.5}")["a"].get<double>(), 0.5);
    // The order matters: installing a named C++ locale also sets the C locale, so the saved C
    // locale has to be restored last.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(NumberText, ParseIsWholeText) {
    EXPECT_EQ(parseInteger("+12"), 12);
    EXPECT_EQ(parseInteger("-12"), -12);
    EXPECT_FALSE(parseInteger("12a"));
    EXPECT_FALSE(parseInteger(""));
    EXPECT_FALSE(parseInteger("+-1"));
    // Twenty nines are about 1e20, beyond 64 bits: overflow is refused, not clamped.
    EXPECT_FALSE(parseInteger("99999999999999999999"));
    EXPECT_FALSE(parseDouble("1.5x"));
}

TEST(Json, StrictReaders) {
    // The value of "big" is 2^64 - 1, which fits an unsigned 64-bit integer but no signed one.
    Json j = json::parse(R"({"s":"x","i":3,"big":18446744073709551615,"d":2.5,"di":4,"b":true,"n":null})");
    EXPECT_EQ(json::requireString(j, "s"), "x");
    EXPECT_EQ(json::requireInt64(j, "i"), 3);
    EXPECT_EQ(json::requireDouble(j, "di"), 4.0);
    EXPECT_TRUE(json::requireBool(j, "b"));
    EXPECT_THROW(json::requireInt64(j, "d"), JsonFormatError);   // 2.5 is not an integer
    EXPECT_THROW(json::requireInt64(j, "big"), JsonFormatError); // no wrap-around
    EXPECT_THROW(json::requireDouble(j, "b"), JsonFormatError);  // true is not a number
    EXPECT_THROW(json::requireString(j, "i"), JsonFormatError);
    EXPECT_THROW(json::requireString(j, "missing"), JsonFormatError);
    // Null and a missing key both read as no value, but a value of the wrong type still throws.
    EXPECT_FALSE(json::optionalDouble(j, "n"));
    EXPECT_FALSE(json::optionalDouble(j, "missing"));
    EXPECT_THROW(json::optionalDouble(j, "s"), JsonFormatError);
    EXPECT_THROW(json::finite(std::nan("")), std::domain_error);
    EXPECT_THROW(json::parse("{"), JsonFormatError);
    // Invalid UTF-8 is written with replacement characters, never thrown.
    EXPECT_NO_THROW(json::dump(Json(std::string("a\xff" "b"))));
}

TEST(FileURLTest, TextAndInverse) {
    struct Case {
        const char* path;
        const char* url;
    } cases[] = {
        {"/Media/Day 1/A001.mov", "file:///Media/Day%201/A001.mov"},
        {"/a/b#c?d%e.wav", "file:///a/b%23c%3Fd%25e.wav"},
        {"/x/é & ü.mov", "file:///x/%C3%A9%20&%20%C3%BC.mov"},
        {"/a/./b/../c//d/", "file:///a/c/d"},
        {"/keep/-._~!$&'()*+,;=:@", "file:///keep/-._~!$&'()*+,;=:@"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileURL::absoluteString(c.path), c.url);
        auto back = FileURL::pathFromString(c.url);
        ASSERT_TRUE(back);
        // The way back gives the standardized path, not the text put in: "/a/./b/../c//d/" returns
        // as "/a/c/d".
        EXPECT_EQ(*back, FileURL::standardized(c.path));
    }
    EXPECT_FALSE(FileURL::pathFromString("http://x/y"));
    // An escape cut short and one without hex digits both reject the whole URL.
    EXPECT_FALSE(FileURL::pathFromString("file:///a%2"));
    EXPECT_FALSE(FileURL::pathFromString("file:///a%zz"));
    EXPECT_TRUE(FileURL::standardized("relative/x.wav").is_absolute());
}

TEST(Sha256Test, KnownDigest) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Uuid, Form) {
    std::string a = newUUIDText(), b = newUUIDText();
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-');
}

TEST(AtomicWrite, ReplacesAndLeavesNoTemporary) {
    TempDir dir;
    auto target = dir.path() / "out.json";
    writeFileAtomically(target, std::string_view("first"));
    writeFileAtomically(target, std::string_view("second"));
    EXPECT_EQ(readWholeFile(target), "second");
    int count = 0;
    // One entry must remain, the target itself; a leftover temporary file would make it two.
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) (void)entry, ++count;
    EXPECT_EQ(count, 1);
    EXPECT_THROW(writeFileAtomically(dir.path() / "missing" / "x", std::string_view("x")), std::system_error);
}

TEST(Cancellation, ScopeAndLinkedSources) {
    EXPECT_NO_THROW(checkCancellation());
    std::stop_source parent;
    {
        CancellationScope scope(parent.get_token());
        // The child is given no token, so it can reach the parent only through the scope opened
        // just before it.
        LinkedStopSource child;
        EXPECT_FALSE(child.token().stop_requested());
        parent.request_stop();
        EXPECT_TRUE(child.token().stop_requested());
        EXPECT_THROW(checkCancellation(), CancellationError);
    }
    // The parent is still stopped here; the check passes because the scope has ended and its token
    // no longer applies to this thread.
    EXPECT_NO_THROW(checkCancellation());
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(CancellationError{})));
    EXPECT_EQ(describe(std::make_exception_ptr(XMLExportError("Exact text."))), "Exact text.");
}
