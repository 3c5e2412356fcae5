/*
 * Checks that PropertyList::parse() turns XML and binary property lists into the expected Json
 * values and refuses malformed ones with PropertyListError. Binary input is built object by object
 * with BinaryPlist, then sometimes patched at byte positions that depend on the layout build()
 * writes. One test sends the same feature record through both forms and compares the results with
 * the original. The refusal tests run through tables of named inputs, so a new case needs just one
 * more entry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "brevlund/engine/PlistFixtures.hpp"
#include "brevlund/engine/PropertyList.hpp"

using namespace brevlund;
using plistfixture::BinaryPlist;

namespace {

TEST(PropertyList, ReadsEveryXMLValueKind) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>name</key><string>Caméra A &amp; B</string>
    <key>count</key><integer>-42</integer>
    <key>big</key><integer>18446744073709551615</integer>
    <key>ratio</key><real>0.25</real>
    <key>exponent</key><real>-1.5e-3</real>
    <key>missing</key><real>nan</real>
    <key>far</key><real>+infinity</real>
    <key>on</key><true/>
    <key>off</key><false/>
    <key>bytes</key><data>
        AAEC/w==
    </data>
    <key>when</key><date>2001-01-02T00:00:01Z</date>
    <key>list</key><array><integer>1</integer><array/><dict/></array>
</dict>
</plist>)";
    const Json value = PropertyList::parse(xml);
    EXPECT_EQ(value.at("name"), "Caméra A & B");
    EXPECT_EQ(value.at("count"), -42);
    // The value is 2^64 - 1, which no signed 64-bit integer holds, so the number has to arrive as
    // unsigned.
    EXPECT_TRUE(value.at("big").is_number_unsigned());
    EXPECT_EQ(value.at("big").get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(value.at("ratio").get<double>(), 0.25);
    EXPECT_TRUE(value.at("ratio").is_number_float());
    EXPECT_EQ(value.at("exponent").get<double>(), -1.5e-3);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(value.at("missing").get<double>()));
    EXPECT_EQ(value.at("far").get<double>(), INFINITY);
    EXPECT_EQ(value.at("on"), true);
    EXPECT_EQ(value.at("off"), false);
    // AAEC gives 00 01 02 and /w== gives the single byte FF. The line breaks and spaces around the
    // text must not count as data.
    EXPECT_EQ(value.at("bytes").get_binary(), (std::vector<std::uint8_t>{0, 1, 2, 255}));
    // Dates become seconds since the start of 2001 in UTC: one day is 86400, plus one second.
    EXPECT_EQ(value.at("when").get<double>(), 86401.0);
    EXPECT_EQ(value.at("list"), Json::parse(R"([1, [], {}])"));
}

TEST(PropertyList, ReadsEveryBinaryValueKind) {
    BinaryPlist p;
    const int list = p.array({p.smallInteger(7), p.boolean(true), p.boolean(false)});
    std::vector<int> many;
    for (int i = 0; i < 20; ++i)
        many.push_back(p.integer(i)); // a count past the one-nibble form
    // The name mixes a two-byte character with one that needs a surrogate pair, so both UTF-16
    // cases are read. The data string is given its length because it starts with a zero byte,
    // which would otherwise end it at once.
    const int top = p.dict({{p.ascii("name"), p.utf16(u"Cam\u00e9ra \U0001F3A5")},
                            {p.ascii("negative"), p.integer(-5)},
                            {p.ascii("huge"), p.bigUnsigned(18446744073709551615ull)},
                            {p.ascii("double"), p.real(52.25)},
                            {p.ascii("single"), p.real32(0.5f)},
                            {p.ascii("bytes"), p.data(std::string("\x00\x01", 2))},
                            {p.ascii("list"), list},
                            {p.ascii("many"), p.array(many)}});
    const Json value = PropertyList::parse(p.build(top));
    EXPECT_EQ(value.at("name"), "Caméra 🎥");
    EXPECT_EQ(value.at("negative"), -5);
    EXPECT_EQ(value.at("huge").get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(value.at("double").get<double>(), 52.25);
    EXPECT_EQ(value.at("single").get<double>(), 0.5);
    EXPECT_EQ(value.at("bytes").get_binary(), (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(value.at("list"), Json::parse("[7, true, false]"));
    ASSERT_EQ(value.at("many").size(), 20u);
    EXPECT_EQ(value.at("many")[19], 19);
}

TEST(PropertyList, BothFormsOfAFeatureSetReadAsTheSameRecord) {
    // The values are chosen to show any loss on the way: 1e-300 needs the exponent range of a
    // double, 4294967295 is the largest 32-bit hash, and 0.125 and -3.5 are exact as floats.
    // Fields not set here keep their defaults and are compared too.
    AudioFeatureSet set;
    set.duration = 2.5;
    set.envelope = {0.5, -0.25, 1e-300};
    set.bands.assign(12, std::vector<float>{0.125f, -3.5f});
    set.landmarks = {AudioLandmark{4294967295u, 0.064}};
    set.windows = {InformativeWindow{0, 2, 0.75}};
    set.quality = 0.8;
    set.silenceFraction = 0.1;
    EXPECT_EQ(AudioFeatureSet::fromJson(PropertyList::parse(plistfixture::binaryFeatures(set))), set);
    EXPECT_EQ(AudioFeatureSet::fromJson(PropertyList::parse(plistfixture::xmlFeatures(set))), set);
}

// Takes the string by value, so the caller's valid list stays intact for the next case.
std::string withByte(std::string bytes, std::size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

TEST(PropertyList, RefusesMalformedBinaryLists) {
    BinaryPlist good;
    const int top = good.array({good.integer(1)});
    const std::string valid = good.build(top);
    // The patched cases below differ from this list by one byte, so it must parse first; otherwise
    // their refusal would prove nothing.
    ASSERT_NO_THROW(PropertyList::parse(valid));

    std::vector<std::pair<const char*, std::string>> cases;
    cases.emplace_back("truncated", valid.substr(0, valid.size() - 1));
    cases.emplace_back("only the magic", std::string("bplist00"));
    // The list is 60 bytes long: 8 of magic, 12 of objects, 8 of offset table and 32 of trailer.
    // Counted from the end, 26 is the offset size, 9 the lowest byte of the top reference and 1
    // the lowest byte of the table offset. The patches make the top 5 with two objects, and the
    // table offset 127.
    cases.emplace_back("offset size zero", withByte(valid, valid.size() - 26, '\0'));
    cases.emplace_back("top out of range", withByte(valid, valid.size() - 9, '\x05'));
    cases.emplace_back("offset table past the end", withByte(valid, valid.size() - 1, '\x7f'));

    BinaryPlist cycle; // an array that holds itself
    const int self = cycle.reserve();
    cycle.setArray(self, {self});
    cases.emplace_back("cycle", cycle.build(self));

    // The file has only 41 objects and 413 bytes. Its references are all valid and none leads
    // back, so neither a range check nor a cycle check would stop it.
    BinaryPlist bomb; // each level refers twice to the one below: 2^40 values
    int level = bomb.integer(0);
    for (int i = 0; i < 40; ++i)
        level = bomb.array({level, level});
    cases.emplace_back("expansion", bomb.build(level));

    // The list holds one object, so 0 is the only valid reference and 9 points at nothing.
    BinaryPlist badRef;
    const int outOfRange = badRef.array({});
    badRef.setArray(outOfRange, {9});
    cases.emplace_back("reference out of range", badRef.build(outOfRange));

    BinaryPlist numericKey;
    cases.emplace_back("non-text key",
                       numericKey.build(numericKey.dict({{numericKey.integer(1), numericKey.integer(2)}})));

    // Both entries use the same key object, so the two keys are equal by reference as well as by
    // text.
    BinaryPlist repeated;
    const int k = repeated.ascii("a");
    cases.emplace_back("repeated key",
                       repeated.build(repeated.dict({{k, repeated.integer(1)}, {k, repeated.integer(2)}})));

    BinaryPlist archive;
    cases.emplace_back("keyed archive UID", archive.build(archive.uid(1)));

    // D800 is the first half of a surrogate pair, and the string ends without the second half.
    BinaryPlist surrogate;
    cases.emplace_back("unpaired surrogate",
                       surrogate.build(surrogate.utf16(std::u16string(1, char16_t(0xD800)))));

    BinaryPlist longCount; // claims more elements than there are bytes
    const int arrayRef = longCount.array({});
    std::string bytes = longCount.build(arrayRef);
    // Byte 8, right after the magic, is the marker of the only object. A0 becomes AE, an array of
    // 14, which needs 28 bytes of references, yet the object data ends at byte 9, where the offset
    // table starts.
    bytes[8] = static_cast<char>(0xAE);
    cases.emplace_back("count past the data", bytes);

    // The trace names the failing case, and EXPECT_THROW lets the remaining ones run. An exception
    // of another type also counts as a failure.
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(PropertyList::parse(data), PropertyList::PropertyListError);
    }
}

TEST(PropertyList, RefusesMalformedXMLLists) {
    // Apart from the first, these texts are well-formed XML, so it is the property list rules that
    // must refuse them.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not XML", "hello"},
        {"wrong root", "<dict/>"},
        {"two values", "<plist><true/><false/></plist>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"value without key", "<plist><dict><string>a</string><true/></dict></plist>"},
        {"repeated key", "<plist><dict><key>a</key><true/><key>a</key><false/></dict></plist>"},
        {"bad integer", "<plist><integer>12.5</integer></plist>"},
        {"bad real", "<plist><real>1,5</real></plist>"},
        {"bad data", "<plist><data>AA*A</data></plist>"},
        {"bad date", "<plist><date>yesterday</date></plist>"},
        {"unknown element", "<plist><number>1</number></plist>"},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(PropertyList::parse(data), PropertyList::PropertyListError);
    }
}

TEST(PropertyList, DoesNotExpandEntities) {
    const std::string xml = R"(<?xml version="1.0"?>
<!DOCTYPE plist [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
<plist><string>&secret;</string></plist>)";
    // Two outcomes pass: the parser refuses the document, or it returns a string with nothing in
    // it but spaces and newlines. Any other character could be text from the file the entity
    // names.
    try {
        const Json value = PropertyList::parse(xml);
        // An empty string passes as well, since the search then finds nothing and returns npos.
        EXPECT_EQ(value.get<std::string>().find_first_not_of(" \n"), std::string::npos);
    } catch (const PropertyList::PropertyListError&) {
        SUCCEED();
    }
}

} // namespace
