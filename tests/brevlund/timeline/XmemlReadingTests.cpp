/*
 * Checks how Resolve timeline XML is read, from raw bytes to single values. The parse tests feed
 * text to ResolveXML::parse and compare the message it throws, or the lack of one, through the
 * shared outcome helper. For the entity check, a slow and direct second implementation gives the
 * expected verdict on thousands of random texts. The reader tests parse small fragments with
 * XmlDocument directly, which lets them use roots other than xmeml, and then call one reader on
 * the root or the whole document. The tables pair each input with a value or an expected failure.
 */
#include <gtest/gtest.h>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/platform/XmlUnicode.hpp"
#include "brevlund/timeline/ResolveXML.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;
namespace fs = std::filesystem;

namespace {

// The messages are compared whole, so changing a single word of the reader's text fails the tests
// that expect it.
const std::string notUTF8 = "The XML must be UTF-8 and exported from Resolve as Final Cut Pro 7 XML.";
const std::string entities = "XML containing entities or external resources is not supported.";
const std::string notXmeml =
    "Select Final Cut Pro 7 XML (.xml) when exporting from Resolve. FCPXML and .drp files are not supported.";
const std::string unsupportedPath =
    "The XML contains an unsupported media path. Local files must use file:// references.";
const std::string accepted = "";
// The wording of an XmlDocumentError is not compared. This marker replaces it, so the tables pin
// the kind of failure and not the parser's own text.
const std::string documentModelError = "<document model error>";

// The message a call throws: an XMLExportError's text, documentModelError for
// an XmlDocumentError, or "" when nothing is thrown.
template <typename Call> std::string outcome(Call call) {
    // An exception of another type is not turned into a text here. It leaves the helper and fails
    // the running test.
    try {
        call();
        return accepted;
    } catch (const XMLExportError& error) {
        return error.what();
    } catch (const XmlDocumentError&) {
        return documentModelError;
    }
}

// The entity and document type test as it reads plainly: the whole text
// upper-cased, then searched.
bool refusedByThePlainReading(std::string_view bytes) {
    // Upper-casing comes first because it can change letters and length: y with ring (U+1E99)
    // becomes Y plus a combining ring, so "<!ENTIT" followed by it contains "<!ENTITY". Decoding
    // to UTF-32 then makes each index one code point, which the steps forwards and backwards below
    // rely on.
    const std::u32string upper = decodeUTF8(uppercased(bytes));
    // No word boundary and no surrounding DOCTYPE are asked for, so the marker counts even inside
    // a comment or when more letters follow it.
    if (upper.find(U"<!ENTITY") != std::u32string::npos)
        return true;
    // Stands in for \b on both sides of the word. The caller must keep k within the text, since
    // compare throws for a position past the end; a word cut off by the end of the text simply
    // compares unequal.
    auto wholeWordAt = [&](std::size_t k, std::u32string_view word) {
        if (upper.compare(k, word.size(), word) != 0)
            return false;
        // A word character right after the word breaks it: SYSTEMATIC does not count as SYSTEM,
        // while a word that ends the text does.
        if (k + word.size() < upper.size() && isPatternWordCharacter(upper[k + word.size()]))
            return false;
        // Combining marks belong to the character before them, so the base character decides. With
        // x, U+0301, SYSTEM the walk stops after x and the word is not whole; with a space in
        // place of x it is.
        std::size_t before = k;
        while (before > 0 && isCombiningMark(upper[before - 1]))
            --before;
        return before == 0 || !isPatternWordCharacter(upper[before - 1]);
    };
    // <!DOCTYPE\s+[^>]*(?:\bSYSTEM\b|\bPUBLIC\b|\[)
    for (std::size_t at = upper.find(U"<!DOCTYPE"); at != std::u32string::npos;
         at = upper.find(U"<!DOCTYPE", at + 1)) {
        // "<!DOCTYPE" is nine characters long, so this is the first one after it. It must exist
        // and be white space, as \s+ demands; "<!DOCTYPExmeml SYSTEM" is therefore passed over and
        // the search goes on.
        const std::size_t space = at + 9;
        if (space >= upper.size() || !isPatternWhitespace(upper[space]))
            continue;
        // Without a closing bracket find returns npos, and min turns that into the length of the
        // text. An unclosed declaration is thus searched to the end, as [^>]* would do.
        const std::size_t end = std::min(upper.find(U'>', space), upper.size());
        // One white space character satisfies \s+ and [^>]* can take any further ones, so starting
        // right after the first covers every match. Stopping at '>' keeps words in later content,
        // such as "[SYSTEM] PUBLIC" inside an element, from counting.
        for (std::size_t k = space + 1; k < end; ++k) {
            // The bracket needs no word boundary, so "xmeml[" is enough, while the two keywords
            // must stand as whole words.
            if (upper[k] == U'[' || wholeWordAt(k, U"SYSTEM") || wholeWordAt(k, U"PUBLIC"))
                return true;
        }
    }
    return false;
}

} // namespace

// Only the entity verdict is compared. A text that passes this check may still fail as a document
// or for its root, and both sides then agree that it was not refused for entities.
TEST(XmemlParse, EntityTestAgreesWithThePlainReading) {
    // Texts made of the pieces that matter: the markers in every case, letters
    // that upper-case to the markers' letters (dotless i, long s, sharp s, the
    // st ligature, y with ring), white space of several kinds, combining marks
    // and word characters that break a whole word.
    const std::vector<std::string> pieces = {
        // clang-format off
        "<!", "<", "!", ">", "[", "]", " ", "\t", "\n", "\u00A0", "\u2028", "\u3000",
        "DOCTYPE", "doctype", "DocType", "doc", "TYPE", "ENTITY", "entity", "ent\u0131ty", "ENTIT\u1E99",
        "SYSTEM", "system", "\u017Fy\u017Ftem", "sy\uFB06em", "\u00DFystem", "PUBLIC", "publ\u0131c", "pub", "lic",
        "x", "_", "1", "\u0301", "\u00E9", "\u4E2D", "-", "'", "\"", "<xmeml version=\"5\"/>",
        "<!DOCTYPE ", "<!doctype\u00A0", "<!DocType\n", "<!DOCTYPE\u3000", "<!ENTITY", "<!ent\u0131ty",
        "<!ENTIT\u1E99",
        // clang-format on
    };
    SeededRandom random(7);
    int refused = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string bytes;
        // Each text joins 1 to 14 pieces with nothing between them, so markers also arise across
        // pieces, as "DOC" can meet "TYPE" or "pub" meet "lic". The count is drawn once, in the
        // loop's initialiser.
        for (std::uint64_t count = 1 + random.below(14); count > 0; --count)
            bytes += pieces[random.below(pieces.size())];
        const bool plain = refusedByThePlainReading(bytes);
        refused += plain ? 1 : 0;
        // Every piece is whole UTF-8 characters, so no text can be refused for its encoding before
        // the entity check has its say. ASSERT stops at the first disagreement and prints the text
        // that caused it.
        ASSERT_EQ(outcome([&] { ResolveXML::parse(bytes); }) == entities, plain) << bytes;
    }
    // Both verdicts are common, so both paths were compared.
    EXPECT_GT(refused, 4000);
    // With the bound above, refusals must lie between 20 and 80 percent of the 20000 texts.
    // Changing the pieces or the length of the texts can move this share.
    EXPECT_LT(refused, 16000);
}

// Slides each bad sequence through a run of plain ASCII, so a check that takes ASCII in blocks
// meets it at every offset of a block of up to 20 bytes.
TEST(XmemlParse, BytesThatAreNotUTF8AnywhereInARunOfASCII) {
    const std::string root = "<xmeml version=\"5\"><sequence/></xmeml>";
    for (std::size_t at = 0; at <= 20; ++at) {
        std::string ascii = "<!-- " + std::string(20, 'x') + " -->";
        // In order: a lead byte without its continuation, an overlong slash, a surrogate, a value
        // above U+10FFFF, a three-byte form cut short, and a lone continuation byte. "<!-- " is
        // five bytes, so offset 5 + at runs from before the first x to after the last.
        for (const char* bad : {"\xE9", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
            EXPECT_EQ(outcome([&] { ResolveXML::parse(std::string(ascii).insert(5 + at, bad) + root); }),
                      notUTF8)
                << at << " " << bad;
        // The euro sign completes the cut-short E2 82 from the list above. Its acceptance at the
        // same offsets shows that the bytes cause the refusal and not their position.
        EXPECT_EQ(
            outcome([&] { ResolveXML::parse(std::string(ascii).insert(5 + at, "\xE2\x82\xAC") + root); }),
            accepted)
            << at;
    }
}

TEST(XmemlParse, PreflightAndRootTable) {
    const std::string root = "<xmeml version=\"5\"><sequence/></xmeml>";
    struct Case {
        // Held as a std::string because the UTF-16 row contains NUL bytes; that row gives its
        // length of 6, or the text would end at the first NUL.
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"<?xml version=\"1.0\"?>" + root, accepted},
        {"<!DOCTYPE xmeml>" + root, accepted},
        {"<!DOCTYPE xmeml>\n<xmeml version=\"4\"><x>[SYSTEM] PUBLIC</x></xmeml>", accepted},
        {"<!DOCTYPE xmemlSYSTEM>" + root, accepted},
        {"<!-- caf\xC3\xA9 -->" + root, accepted},
        // Not UTF-8: Latin-1, UTF-16, an overlong form, a surrogate.
        {"<!-- caf\xE9 -->" + root, notUTF8},
        {std::string("\xFF\xFE<\0x\0", 6), notUTF8},
        {"<!-- \xC0\xAF -->" + root, notUTF8},
        {"<!-- \xED\xA0\x80 -->" + root, notUTF8},
        // Entities, in any case, anywhere (a comment too).
        {"<!DOCTYPE xmeml [<!ENTITY a \"b\">]>" + root, entities},
        {"<!-- <!entity x> -->" + root, entities},
        {"<!-- <!ENT\xC4\xB1TY x> -->" + root, entities}, // dotless i upper-cases to I
        // External identifiers and internal subsets.
        {"<!DOCTYPE xmeml SYSTEM \"xmeml.dtd\">" + root, entities},
        {"<!DOCTYPE xmeml PUBLIC \"-//x\" \"y\">" + root, entities},
        {"<!doctype xmeml system 'x.dtd'>" + root, entities},
        {"<!DOCTYPE\txmeml\n[\n]>" + root, entities},
        {"<!DOCTYPE xmeml [ ]>" + root, entities},
        {"<!-- <!DOCTYPE a SYSTEM --> " + root, entities},
        {"<!DOCTYPE xmeml SYSTEMATIC>" + root, documentModelError},
        // Without white space after the keyword the expression does not match;
        // libxml2 reads it and never loads the identifier.
        {"<!DOCTYPExmeml SYSTEM 'x'>" + root, accepted},
        // Not a well-formed document: the document model's own error.
        {"<xmeml version=\"5\">", documentModelError},
        {"", documentModelError},
        // The root must be xmeml of version 4 or 5.
        {"<fcpxml version=\"1.9\"/>", notXmeml},
        {"<xmeml version=\"6\"/>", notXmeml},
        {"<xmeml version=\"5.0\"/>", notXmeml},
        {"<xmeml version=\" 5\"/>", notXmeml},
        {"<xmeml/>", notXmeml},
        {"<XMEML version=\"5\"/>", notXmeml},
        {"<xmeml version=\"4\"/>", accepted},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome([&] { ResolveXML::parse(c.bytes); }), c.expected) << c.bytes;
    }
}

TEST(XmemlParse, LongInputWithoutClosingBracketStaysLinear) {
    // Many declarations with no '>' after them must not rescan the text each time.
    std::string bytes;
    // Each piece is 12 bytes, 240000 in all. Scanning to the end again for every declaration would
    // take about 2.4 billion steps. No time is asserted, so a return to that shows as a very slow
    // test.
    for (int i = 0; i < 20000; ++i)
        bytes += "<!DOCTYPE a ";
    // The text has no bracket, SYSTEM or PUBLIC, so the entity check lets it through and the
    // document model refuses it.
    EXPECT_EQ(outcome([&] { ResolveXML::parse(bytes); }), documentModelError);
}

TEST(XmemlParse, RefusesTimelinesFarBeyondAnyEdit) {
    // The import, the relink and the export's rewriting all read through this parse.
    auto withClipAttributes = [](int count) {
        // The attributes are named a0, a1 and so on because XML forbids repeating a name within
        // one element, which would fail for another reason than the limit.
        std::string clip = "<clipitem";
        for (int i = 0; i < count; ++i)
            clip += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        return "<xmeml version=\"5\"><sequence>" + clip + "/></sequence></xmeml>";
    };
    // The limit is inclusive: 100 attributes pass and 101 are refused.
    EXPECT_EQ(outcome([&] { ResolveXML::parse(withClipAttributes(100)); }), accepted);
    EXPECT_EQ(outcome([&] { ResolveXML::parse(withClipAttributes(101)); }),
              "The timeline is too large to read: an element of its XML holds more than 100 attributes.");
    // The root, its version with its text, and elements enough to make one
    // node more than ten million.
    std::string nodes = "<xmeml version=\"5\">";
    // The children take 9999998 times 4 bytes, just under 40 million, and the spare 100 bytes hold
    // the root's tags, so the string need not grow while it is filled.
    nodes.reserve(40 * 1000 * 1000 + 100);
    // The root, its version attribute and that attribute's text make three nodes; with 9999998
    // children the total is 10000001, one over the limit.
    for (int i = 0; i < 9999998; ++i)
        nodes += "<a/>";
    nodes += "</xmeml>";
    EXPECT_EQ(outcome([&] { ResolveXML::parse(nodes, XmlDocument::Use::readingOnly); }),
              "The timeline is too large to read: its XML holds more than 10 million nodes.");
}

// The whole text must be a number: one optional sign and ASCII digits, with no spaces around them.
// The magnitude may reach 1152921504606846974 and the next value is refused, although it still
// fits in 64 bits. Of repeated children the first is read.
TEST(XmemlReaders, IntegerTable) {
    struct Case {
        const char* element;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"<c><start>-12</start></c>", -12},
        {"<c><start>+7</start></c>", 7},
        {"<c><start>0</start></c>", 0},
        {"<c><start>007</start></c>", 7},
        {"<c><start>1152921504606846974</start></c>", 1152921504606846974},
        {"<c><start>-1152921504606846974</start></c>", -1152921504606846974},
        {"<c><start>1152921504606846975</start></c>", std::nullopt},
        {"<c><start>-1152921504606846975</start></c>", std::nullopt},
        {"<c><start>99999999999999999999</start></c>", std::nullopt},
        {"<c><start>12.0</start></c>", std::nullopt},
        {"<c><start> 12</start></c>", std::nullopt},
        {"<c><start>12 </start></c>", std::nullopt},
        {"<c><start>12abc</start></c>", std::nullopt},
        {"<c><start>+-1</start></c>", std::nullopt},
        {"<c><start>0x10</start></c>", std::nullopt},
        {"<c><start>\xD9\xA1\xD9\xA2</start></c>", std::nullopt}, // Arabic-Indic digits
        {"<c><start></start></c>", std::nullopt},
        {"<c><end>1</end></c>", std::nullopt},
        {"<c><start>5</start><start>6</start></c>", 5},
    };
    for (const Case& c : cases) {
        XmlDocument document = XmlDocument::parse(c.element);
        if (c.expected) {
            EXPECT_EQ(ResolveXML::integer(document.root(), "start"), *c.expected) << c.element;
        } else {
            // A missing child and an unreadable one give the same message.
            EXPECT_EQ(outcome([&] { ResolveXML::integer(document.root(), "start"); }),
                      "Missing or invalid start value in the XML.")
                << c.element;
        }
    }
}

// The fallback serves only when there is no rate child; a rate with a bad or missing timebase
// fails even if a fallback is given. The rate must be a direct child, and the first one wins. An
// ntsc text other than TRUE, in either case shown, counts as false. The timebase is read as a
// number, so "048" is reported as 48.
TEST(XmemlReaders, RateTable) {
    const std::string missing = "The timeline frame rate is missing from the XML.";
    const std::string invalid = "Invalid video frame rate in the XML.";
    struct Case {
        std::string element;
        std::optional<XMLFrameRate> fallback;
        std::optional<XMLFrameRate> expected;
        std::string error;
    } cases[] = {
        {"<c/>", XMLFrameRate{25, false}, XMLFrameRate{25, false}, ""},
        {"<c/>", std::nullopt, std::nullopt, missing},
        {"<c><rate><timebase>25</timebase><ntsc>TRUE</ntsc></rate></c>", std::nullopt, std::nullopt,
         "Unsupported frame rate: 25."},
        {"<c><rate><timebase>30</timebase><ntsc>true</ntsc></rate></c>", std::nullopt, XMLFrameRate{30, true},
         ""},
        {"<c><rate><timebase>24</timebase><ntsc>TRUE</ntsc></rate></c>", std::nullopt, XMLFrameRate{24, true},
         ""},
        {"<c><rate><timebase>24</timebase></rate></c>", std::nullopt, XMLFrameRate{24, false}, ""},
        {"<c><rate><timebase>24</timebase><ntsc>yes</ntsc></rate></c>", std::nullopt, XMLFrameRate{24, false},
         ""},
        {"<c><rate><timebase>+025</timebase><ntsc>FALSE</ntsc></rate></c>", std::nullopt,
         XMLFrameRate{25, false}, ""},
        {"<c><rate><timebase>048</timebase></rate></c>", std::nullopt, std::nullopt,
         "Unsupported frame rate: 48."},
        {"<c><rate><timebase> 25</timebase></rate></c>", std::nullopt, std::nullopt, invalid},
        {"<c><rate><timebase>25.0</timebase></rate></c>", XMLFrameRate{25, false}, std::nullopt, invalid},
        {"<c><rate><ntsc>FALSE</ntsc></rate></c>", XMLFrameRate{25, false}, std::nullopt, invalid},
        {"<c><rate><timebase>60</timebase></rate><rate><timebase>25</timebase></rate></c>", std::nullopt,
         XMLFrameRate{60, false}, ""},
        {"<c><x><rate><timebase>25</timebase></rate></x></c>", std::nullopt, std::nullopt, missing},
    };
    for (const Case& c : cases) {
        XmlDocument document = XmlDocument::parse(c.element);
        if (c.expected) {
            EXPECT_EQ(ResolveXML::rate(document.root(), c.fallback), *c.expected) << c.element;
        } else {
            EXPECT_EQ(outcome([&] { ResolveXML::rate(document.root(), c.fallback); }), c.error) << c.element;
        }
    }
}

TEST(XmemlReaders, FileDefinitionsByID) {
    XmlDocument document = XmlDocument::parse(R"(<xmeml version="5"><sequence>
        <clipitem><file id="f1"><pathurl>file:///a.mov</pathurl><name>first</name></file></clipitem>
        <clipitem><file id="f1"/></clipitem>
        <clipitem><x><file id="f2"><pathurl>file:///b.wav</pathurl></file></x></clipitem>
        <clipitem><file><pathurl>file:///no-id.wav</pathurl></file></clipitem>
        <clipitem><file id="f1"><pathurl>file:///a.mov</pathurl><name>second</name></file></clipitem>
        </sequence></xmeml>)");
    ResolveXML::FileDefinitions files = ResolveXML::fileDefinitions(document);
    // f1 and f2 only: the file without an id is left out, and the bare reference to f1 adds no
    // entry. f2 sits one element deeper, so the search is not limited to direct children of a clip
    // item.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("f1").childText("name"), "second"); // the last repetition with the same path
    EXPECT_EQ(files.at("f2").childText("pathurl"), "file:///b.wav");

    // The two paths differ only in the case of one letter, which is enough to make them different
    // files.
    XmlDocument conflicting = XmlDocument::parse(R"(<xmeml version="5">
        <file id="f1"><pathurl>file:///a.mov</pathurl></file>
        <file id="f1"><pathurl>file:///A.mov</pathurl></file></xmeml>)");
    EXPECT_EQ(outcome([&] { ResolveXML::fileDefinitions(conflicting); }),
              "A file/id identifier points to two different files.");
}

TEST(XmemlReaders, LocalURLTable) {
    struct Case {
        std::string text;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///Volumes/A/clip.mov", "/Volumes/A/clip.mov"},
        {"file://localhost/Volumes/A/clip.mov", "/Volumes/A/clip.mov"},
        {"  file:///a/b.mov \n\t", "/a/b.mov"},
        {"\xC2\xA0"
         "file:///a/b.mov\xE2\x80\xA8",
         "/a/b.mov"}, // no-break space, line separator
        {"file:///a/./b/../c.mov", "/a/c.mov"},
        {"file:///a//b/", "/a/b"},
        {"file:///../a", "/a"},
        {"file:///", "/"},
        {"file:/a/b", "/a/b"},
        {"FILE:///a", "/a"},
        {"file:///a%20b/c%23d%3F.mov", "/a b/c#d?.mov"},
        {"file:///caf%C3%A9/%c3%a9.mov", "/caf\xC3\xA9/\xC3\xA9.mov"},
        {"file://localhost/C:/Users/x/V1_[orion%20origin].mp4", "/C:/Users/x/V1_[orion origin].mp4"},
        {"file://localhost/D%3a/media/a.wav", "/D:/media/a.wav"},
        // Not local, not a file URL, not absolute.
        {"file://server/a.mov", std::nullopt},
        {"file://LOCALHOST/a.mov", std::nullopt},
        {"file://user@localhost/a.mov", std::nullopt},
        {"file://localhost:80/a.mov", std::nullopt},
        {"http://localhost/a.mov", std::nullopt},
        {"/Volumes/A/clip.mov", std::nullopt},
        {"clip.mov", std::nullopt},
        {"file:clip.mov", std::nullopt},
        {"file:", std::nullopt},
        {"file://", std::nullopt},
        {"file://localhost", std::nullopt},
        {"", std::nullopt},
        // A query or a fragment.
        {"file:///a.mov?x=1", std::nullopt},
        {"file:///a.mov#t=1", std::nullopt},
        // Malformed escapes, a decoded NUL, bytes that are not UTF-8, control characters.
        {"file:///a%2", std::nullopt},
        {"file:///a%zz.mov", std::nullopt},
        {"file:///a%00b.mov", std::nullopt},
        {"file:///a%FF.mov", std::nullopt},
        {"file:///a\tb.mov", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.path) {
            EXPECT_EQ(ResolveXML::localURL(c.text), fs::path(*c.path)) << c.text;
        } else {
            EXPECT_EQ(outcome([&] { ResolveXML::localURL(c.text); }), unsupportedPath) << c.text;
        }
    }
}

// The paths hold characters with a meaning in URLs. An unescaped '?' or '#' would be refused as a
// query or fragment, and the literal "x%20.mov" must come back with its percent sign and not with
// a space.
TEST(XmemlReaders, LocalURLReadsBackAbsoluteStrings) {
    for (const char* path :
         {"/tmp/with space/a b.mov", "/tmp/hash#/x#y.mov", "/tmp/q?/x?.mov", "/tmp/100%/x%20.mov",
          "/tmp/caf\xC3\xA9/\xC3\xA9t\xC3\xA9.mov", "/tmp/a&b/c&d.mov", "/tmp/[x]/;=,@:!$'()*+~.mov"}) {
        EXPECT_EQ(ResolveXML::localURL(FileURL::absoluteString(path)), fs::path(path)) << path;
    }
}

// A linkclipref that is not empty is returned as it stands, even a single space. Otherwise the
// reference is built from media type, track and clip index, with the numbers rewritten: "01" and
// "+2" give "audio-1-2". Index 0, a negative index, "Video" with a capital or a missing part gives
// nullopt.
TEST(XmemlReaders, LinkReferenceTable) {
    struct Case {
        const char* link;
        std::optional<std::string> expected;
    } cases[] = {
        {"<link><linkclipref>clip 7</linkclipref><mediatype>video</mediatype></link>", "clip 7"},
        {"<link><linkclipref> </linkclipref></link>", " "},
        {"<link><linkclipref></linkclipref><mediatype>video</mediatype><trackindex>1</trackindex>"
         "<clipindex>3</clipindex></link>",
         "video-1-3"},
        {"<link><mediatype>audio</mediatype><trackindex>01</trackindex><clipindex>+2</clipindex></link>",
         "audio-1-2"},
        {"<link><mediatype>video</mediatype><trackindex>1</trackindex><clipindex>0</clipindex></link>",
         std::nullopt},
        {"<link><mediatype>Video</mediatype><trackindex>1</trackindex><clipindex>3</clipindex></link>",
         std::nullopt},
        {"<link><mediatype>audio</mediatype><trackindex>-1</trackindex><clipindex>3</clipindex></link>",
         std::nullopt},
        {"<link><mediatype>audio</mediatype><trackindex>1</trackindex><clipindex>x</clipindex></link>",
         std::nullopt},
        {"<link><mediatype>audio</mediatype><trackindex>1</trackindex></link>", std::nullopt},
        {"<link><trackindex>1</trackindex><clipindex>1</clipindex></link>", std::nullopt},
        {"<link/>", std::nullopt},
    };
    for (const Case& c : cases) {
        XmlDocument document = XmlDocument::parse(c.link);
        // An unusable link is reported by an empty optional and not by an exception, so the result
        // is compared directly without the outcome helper.
        EXPECT_EQ(ResolveXML::linkReference(document.root()), c.expected) << c.link;
    }
}
