#include <gtest/gtest.h>

#include "brevlund/platform/Sha256.hpp"
#include "brevlund/platform/XmlDocument.hpp"
#include "support/TempDir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

using namespace brevlund;

namespace {

const char* const sample = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<!-- exported by hand -->
<xmeml version="5">
    <sequence id="s1">
        <name>Cut &amp; <![CDATA[Paste]]><!-- note --> one</name>
        <empty/>
        <track><clipitem id="a"><start>1</start></clipitem><enabled>TRUE</enabled><clipitem id="b"/></track>
        <x:tagged xmlns:x="urn:x">t</x:tagged>
    </sequence>
</xmeml>
)";

std::vector<std::string> ids(const std::vector<XmlElement>& elements) {
    std::vector<std::string> result;
    for (const XmlElement& element : elements)
        result.push_back(element.attribute("id").value_or(element.name()));
    return result;
}

} // namespace

TEST(XmlDocument, ReadsChildrenTextAndAttributes) {
    XmlDocument document = XmlDocument::parse(sample);
    XmlElement root = document.root();
    ASSERT_TRUE(root);
    EXPECT_EQ(root.name(), "xmeml");
    EXPECT_EQ(root.attribute("version"), "5");
    EXPECT_EQ(root.attribute("missing"), std::nullopt);
    XmlElement sequence = root.firstChild("sequence");
    ASSERT_TRUE(sequence);
    // Text is everything below, CDATA included, comments skipped, untrimmed.
    EXPECT_EQ(sequence.childText("name"), "Cut & Paste one");
    EXPECT_EQ(sequence.childText("empty"), "");
    EXPECT_EQ(sequence.childText("absent"), std::nullopt);
    XmlElement track = sequence.firstChild("track");
    EXPECT_EQ(ids(track.children("clipitem")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids(track.childElements()), (std::vector<std::string>{"a", "enabled", "b"}));
    EXPECT_FALSE(track.firstChild("sequence"));
    EXPECT_EQ(track.parent(), sequence);
    EXPECT_FALSE(root.parent());
    EXPECT_EQ(sequence.firstChild("x:tagged").text(), "t");
    // White space that only indents elements is dropped; text of its own is kept whole.
    XmlDocument spaced = XmlDocument::parse("<a>\n  <b>  </b>\n  <c>\n x \n</c>\n</a>");
    EXPECT_EQ(spaced.root().childNodeCount(), 2u);
    EXPECT_EQ(spaced.root().childText("b"), "  ");
    EXPECT_EQ(spaced.root().childText("c"), "\n x \n");
    EXPECT_TRUE(sequence.children("tagged").empty());
}

TEST(XmlDocument, XPathFromDocumentAndElement) {
    XmlDocument document = XmlDocument::parse(sample);
    EXPECT_EQ(ids(document.select("//clipitem")), (std::vector<std::string>{"a", "b"}));
    XmlElement sequence = document.root().firstChild("sequence");
    EXPECT_EQ(ids(sequence.select(".//clipitem[start]")), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids(sequence.select("name | empty")), (std::vector<std::string>{"name", "empty"}));
    // Only element nodes come back.
    EXPECT_TRUE(sequence.select("name/text()").empty());
    EXPECT_THROW(document.select("//clipitem["), XmlDocumentError);
    EXPECT_THROW(document.select("count(//clipitem)"), XmlDocumentError);
    // Queries after a failed one start afresh, from their own context node,
    // with positions counted anew.
    XmlElement track = sequence.firstChild("track");
    EXPECT_EQ(ids(track.select("clipitem[2]")), (std::vector<std::string>{"b"}));
    EXPECT_EQ(ids(track.select("*[position() = last()]")), (std::vector<std::string>{"b"}));
    EXPECT_EQ(ids(document.select("//clipitem[1]")), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids(document.root().select("sequence")), (std::vector<std::string>{"s1"}));
}

TEST(XmlDocument, XPathFailuresPrintNothingOnStderr) {
    // Expressions the XPath engine refuses only while evaluating them, some
    // with a message of its own for stderr.
    XmlDocument document = XmlDocument::parse(sample);
    TempDir dir;
    const std::string file = (dir.path() / "stderr.txt").string();
    std::fflush(stderr);
    const int saved = dup(2);
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(target, 0);
    dup2(target, 2);
    for (const char* expression : {"$p:v", "nothing()", "//clipitem[", "$undefined"})
        EXPECT_THROW(document.select(expression), XmlDocumentError) << expression;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(target);
    std::ifstream printed(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(printed), {}), "");
}

TEST(XmlDocument, RefusesDocumentsThatAreNotWellFormed) {
    for (const char* text : {"", "<a>", "<a></b>", "<a>&undefined;</a>", "<a/><b/>", "not xml"}) {
        try {
            XmlDocument::parse(text);
            ADD_FAILURE() << text;
        } catch (const XmlDocumentError& error) {
            EXPECT_NE(std::string(error.what()).find("could not be read"), std::string::npos) << error.what();
        }
    }
}

TEST(XmlDocument, BrokenDocumentsKeepTheParsersMessages) {
    // Every cut of the sample, and the sample with one byte replaced by a
    // character XML cannot hold, a stray markup character or a malformed UTF-8
    // byte at every place: the messages, line numbers included, are the ones
    // the parser gave when it read the bytes from one block of memory.
    const std::string text = sample;
    std::string messages;
    auto read = [&](const std::string& bytes) {
        try {
            XmlDocument::parse(bytes);
            messages += "read\n";
        } catch (const XmlDocumentError& error) {
            messages += std::string(error.what()) + "\n";
        }
    };
    for (std::size_t length = 0; length < text.size(); ++length)
        read(text.substr(0, length));
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (char replacement : {'\x01', '<', '&', '\xC3'}) {
            std::string bytes = text;
            bytes[at] = replacement;
            read(bytes);
        }
    }
    EXPECT_EQ(sha256Hex(messages), "f03b79b76028e29b56e738f643ea59b190c729a0669b41d1aa624bcbe45c56b9");
}

TEST(XmlDocument, ReadsLongDocumentsWhole) {
    // Far longer than one piece of reading, with characters of two to four
    // bytes at every offset, so that pieces end inside characters.
    std::string text;
    std::string expected;
    for (int n = 0; n < 5000; ++n) {
        const std::string piece =
            std::string(static_cast<std::size_t>(n % 3), 'x') + "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
        text += "<b k=\"" + piece + "\">" + piece + "</b>";
        expected += piece;
    }
    XmlDocument document = XmlDocument::parse("<a>" + text + "</a>");
    EXPECT_EQ(document.root().text(), expected);
    EXPECT_EQ(document.root().children("b").size(), 5000u);
    EXPECT_EQ(document.root().children("b").back().attribute("k"),
              document.root().children("b").back().text());
}

TEST(XmlDocument, NeverLoadsExternalResourcesOrExpandsEntities) {
    TempDir dir;
    std::ofstream(dir.path() / "secret.txt") << "SECRET";
    std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" +
                           (dir.path() / "secret.txt").string() + "\">]>\n<a>&e;</a>";
    std::string text;
    try {
        text = XmlDocument::parse(external).root().text();
    } catch (const XmlDocumentError&) {
    }
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
    std::ofstream(dir.path() / "x.dtd") << "<!ENTITY d \"FROMDTD\">";
    std::string withDTD = "<!DOCTYPE a SYSTEM \"" + (dir.path() / "x.dtd").string() + "\"><a>&d;</a>";
    text.clear();
    try {
        text = XmlDocument::parse(withDTD).root().text();
    } catch (const XmlDocumentError&) {
    }
    EXPECT_EQ(text.find("FROMDTD"), std::string::npos);
}

TEST(XmlDocument, ReadsBytesAsUTF8WhateverTheDeclarationSays) {
    // "é" as UTF-8 bytes under a Latin-1 declaration stays "é".
    XmlDocument document =
        XmlDocument::parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xC3\xA9</a>");
    EXPECT_EQ(document.root().text(), "caf\xC3\xA9");
    std::string text = document.serialize();
    EXPECT_NE(text.find("encoding=\"UTF-8\""), std::string::npos);
    EXPECT_NE(text.find("<a>caf\xC3\xA9</a>"), std::string::npos);
    EXPECT_EQ(XmlDocument::parse("\xEF\xBB\xBF<a>b</a>").root().text(), "b");
}

TEST(XmlDocument, SerialisesPrettyKeepingDeclarationDoctypeAndComments) {
    XmlDocument document = XmlDocument::parse(sample);
    std::string text = document.serialize();
    EXPECT_EQ(
        text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<!-- exported by hand -->\n"
                   "<xmeml version=\"5\">\n  <sequence id=\"s1\">\n",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find("<empty></empty>"), std::string::npos);
    EXPECT_NE(text.find("<clipitem id=\"b\"></clipitem>"), std::string::npos);
    EXPECT_NE(text.find("Cut &amp; <![CDATA[Paste]]><!-- note --> one"), std::string::npos);
    EXPECT_NE(text.find("    <track>\n      <clipitem id=\"a\">\n        <start>1</start>\n"),
              std::string::npos);
    // Reading the output again gives the same output.
    EXPECT_EQ(XmlDocument::parse(text).serialize(), text);
    std::string compact = document.serialize(false);
    EXPECT_NE(compact.find("<track><clipitem id=\"a\"><start>1</start></clipitem>"), std::string::npos);
}

TEST(XmlDocument, EditsTextAttributesAndChildren) {
    XmlDocument document = XmlDocument::parse(sample);
    XmlElement sequence = document.root().firstChild("sequence");
    XmlElement name = sequence.firstChild("name");
    name.setText("A < B & \"C\"\x01");
    EXPECT_EQ(name.text(), "A < B & \"C\"");
    EXPECT_EQ(name.xmlString(), "<name>A &lt; B &amp; \"C\"</name>");
    name.setText("");
    EXPECT_EQ(name.xmlString(), "<name></name>");
    sequence.setAttribute("id", "new & id");
    EXPECT_EQ(sequence.attribute("id"), "new & id");

    XmlElement marker = sequence.appendChild("marker");
    marker.appendChild("name", "UNSYNCED");
    marker.appendChild("in", "120");
    EXPECT_EQ(sequence.childElements().back(), marker);
    EXPECT_EQ(marker.xmlString(), "<marker><name>UNSYNCED</name><in>120</in></marker>");
    EXPECT_THROW(sequence.appendChild("bad name"), XmlDocumentError);

    XmlElement created = document.createElement("labels");
    created.appendChild("label2", "Red");
    sequence.insert(created, 0);
    EXPECT_EQ(sequence.childElements().front(), created);
    EXPECT_EQ(created.indexInParent(), 0u);
}

TEST(XmlDocument, DetachesInsertsAndCopies) {
    XmlDocument document = XmlDocument::parse(sample);
    XmlElement track = document.root().firstChild("sequence").firstChild("track");
    std::vector<XmlElement> clips = track.children("clipitem");
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(track.childNodeCount(), 3u);
    EXPECT_EQ(clips[1].indexInParent(), 2u);

    // Reorder: detach both clip items and insert them back the other way round.
    for (XmlElement clip : clips)
        clip.detach();
    EXPECT_FALSE(clips[0].indexInParent());
    EXPECT_FALSE(clips[0].parent());
    track.insert(clips[1], 0);
    track.insert(clips[0], 1);
    EXPECT_EQ(ids(track.childElements()), (std::vector<std::string>{"b", "a", "enabled"}));

    // A deep copy is detached and independent.
    XmlElement copy = clips[0].copy();
    EXPECT_FALSE(copy.parent());
    copy.setAttribute("id", "c");
    copy.firstChild("start").setText("9");
    track.append(copy);
    EXPECT_EQ(ids(track.childElements()), (std::vector<std::string>{"b", "a", "enabled", "c"}));
    EXPECT_EQ(clips[0].childText("start"), "1");

    // Moving an attached element moves it.
    track.insert(copy, 0);
    EXPECT_EQ(ids(track.childElements()), (std::vector<std::string>{"c", "b", "a", "enabled"}));

    EXPECT_THROW(track.insert(clips[0], 99), XmlDocumentError);
    EXPECT_THROW(clips[0].insert(track, 0), XmlDocumentError);
    XmlDocument other = XmlDocument::parse("<a/>");
    EXPECT_THROW(other.root().append(clips[0]), XmlDocumentError);

    // A run moves in one call: a detached element, a child of this element and
    // one from elsewhere in the document, standing together from the index
    // among the children that stay.
    XmlElement sequence = document.root().firstChild("sequence");
    XmlElement empty = sequence.firstChild("empty");
    XmlElement loose = document.createElement("loose");
    track.insert({loose, clips[1], empty}, 1);
    EXPECT_EQ(ids(track.childElements()),
              (std::vector<std::string>{"c", "loose", "b", "empty", "a", "enabled"}));
    EXPECT_FALSE(sequence.firstChild("empty"));
    track.insert({copy}, 4);
    const std::vector<std::string> order = {"loose", "b", "empty", "a", "c", "enabled"};
    EXPECT_EQ(ids(track.childElements()), order);
    // A refused run moves nothing: an index past the children that stay, an
    // element given twice, an element that holds this one, another document's.
    struct Refused {
        std::vector<XmlElement> run;
        std::size_t index;
    } refused[] = {
        {{loose, empty}, 5}, {{loose, loose}, 0}, {{loose, sequence}, 0}, {{loose, other.root()}, 0}};
    for (const Refused& r : refused) {
        EXPECT_THROW(track.insert(r.run, r.index), XmlDocumentError) << r.index;
        EXPECT_EQ(ids(track.childElements()), order);
    }

    // Detached elements that never return are freed with the document (checked under sanitizers).
    clips[1].detach();
    document.createElement("orphan");
    XmlElement name = document.root().firstChild("sequence").firstChild("name");
    name.setText("replaced");
}

namespace {

// Every element's name, text and attributes, depth first.
std::string everything(const XmlElement& element) {
    std::string text =
        "<" + element.name() + " " + element.attribute("id").value_or("-") + ">" + element.text() + "\n";
    for (const XmlElement& child : element.childElements())
        text += everything(child);
    return text;
}

} // namespace

TEST(XmlDocument, ReadingOnlyGivesTheSameTreeAndRefusesChanges) {
    // Texts on both sides of the length that still fits inside a node.
    std::string texts = "<r>";
    for (int length = 0; length <= 40; ++length) {
        texts += "<t id=\"" + std::string(static_cast<std::size_t>(length), 'i') + "\">" +
                 std::string(static_cast<std::size_t>(length), 'x') + "</t><u>" +
                 std::string(static_cast<std::size_t>(length / 2), '\n') + "\xC8\x9B</u>";
    }
    texts += "</r>";
    for (const std::string& bytes : {std::string(sample), texts}) {
        const XmlDocument edited = XmlDocument::parse(bytes);
        XmlDocument read = XmlDocument::parse(bytes, XmlDocument::Use::readingOnly);
        EXPECT_EQ(everything(read.root()), everything(edited.root()));
        EXPECT_EQ(read.serialize(), edited.serialize());
        EXPECT_EQ(ids(read.select("//*[@id]")), ids(edited.select("//*[@id]")));
        XmlElement root = read.root();
        XmlElement first = root.childElements().front();
        const std::string before = read.serialize();
        EXPECT_THROW(first.setText("y"), XmlDocumentError);
        EXPECT_THROW(first.setAttribute("id", "y"), XmlDocumentError);
        EXPECT_THROW(root.appendChild("y"), XmlDocumentError);
        EXPECT_THROW(root.append(first), XmlDocumentError);
        EXPECT_THROW(root.insert(std::vector<XmlElement>{first}, 0), XmlDocumentError);
        EXPECT_THROW(first.detach(), XmlDocumentError);
        EXPECT_THROW((void)first.copy(), XmlDocumentError);
        EXPECT_THROW((void)read.createElement("y"), XmlDocumentError);
        EXPECT_EQ(read.serialize(), before);
    }
}

namespace {

// A compact document that serialises back to itself: many small elements (a tree
// of several megabytes in memory), texts the parser hands over in several pieces
// (an entity, a CDATA section, a text longer than its reading buffer) and
// attributes.
std::string roundTripDocument(int seed, int elements) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r s=\"" + std::to_string(seed) + "\">";
    for (int i = 0; i < elements; ++i) {
        const std::string n = std::to_string(seed * 1000003 + i);
        text +=
            "<c id=\"" + n + "\"><start>" + n + "</start><name>a &amp; b " + n + "<![CDATA[<x>]]></name></c>";
    }
    text += "<long>" + std::string(100000 + static_cast<std::size_t>(seed), 'y') + "</long></r>\n";
    return text;
}

} // namespace

TEST(XmlDocument, TreesStayWholeWhileOtherDocumentsComeAndGoOnOtherThreads) {
    const std::string kept = roundTripDocument(7, 40000);
    XmlDocument document = XmlDocument::parse(kept);
    ASSERT_EQ(document.serialize(false), kept);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 6; ++round) {
                const std::string text = roundTripDocument(t * 10 + round, 2000 + 3000 * round);
                if (XmlDocument::parse(text).serialize(false) != text)
                    ++failures;
                try {
                    XmlDocument::parse(text.substr(0, text.size() / 2));
                    ++failures;
                } catch (const XmlDocumentError&) {
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(document.serialize(false), kept);
    // Edits of a tree read earlier: texts replaced and grown, elements moved,
    // copied and dropped, and the document freed afterwards.
    XmlElement root = document.root();
    std::vector<XmlElement> clips = root.children("c");
    clips[0].firstChild("name").setText("renamed");
    clips[1].setAttribute("id", std::string(300, 'z'));
    root.append(clips[2].copy());
    clips[3].detach();
    root.insert(std::vector<XmlElement>{clips[5], clips[4]}, 0);
    const std::string edited = document.serialize(false);
    EXPECT_NE(edited.find("<c id=\"7000021\"><start>7000021</start><name>renamed</name></c>"),
              std::string::npos);
    EXPECT_NE(edited.find("<c id=\"" + std::string(300, 'z') + "\">"), std::string::npos);
    EXPECT_EQ(edited.find("<c id=\"7000024\">"), std::string::npos) << "the detached clip is gone";
    EXPECT_EQ(XmlDocument::parse(edited).serialize(false), edited);
}
