#include <gtest/gtest.h>

#include <string>

#include "brevlund/platform/XmlDocument.hpp"
#include "brevlund/platform/XmlMarkupScan.hpp"

using namespace brevlund;

namespace {

// What reading the text with these limits comes to: "read", the limit it
// passes ("nodes", "attributes", "namespaces") or "not read" for any other
// refusal.
std::string reading(const std::string& text, XmlLimits limits,
                    XmlDocument::Use use = XmlDocument::Use::readingOnly) {
    try {
        XmlDocument::parse(text, use, limits);
        return "read";
    } catch (const XmlLimitError& error) {
        switch (error.limit()) {
        case XmlLimit::nodes:
            return "nodes";
        case XmlLimit::attributesPerElement:
            return "attributes";
        case XmlLimit::namespacesInScope:
            return "namespaces";
        }
        return "unknown limit";
    } catch (const XmlDocumentError&) {
        return "not read";
    }
}

XmlLimits nodes(std::size_t count) {
    return XmlLimits{count, XmlLimits{}.attributesPerElement};
}

XmlLimits attributes(std::size_t count) {
    return XmlLimits{XmlLimits{}.nodes, count};
}

XmlLimits namespaces(std::size_t count) {
    XmlLimits limits;
    limits.namespacesInScope = count;
    return limits;
}

std::string repeated(const std::string& markup, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += markup;
    return text;
}

// An element's attributes a0="" a1="" … of this number.
std::string attributeList(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    return text;
}

// Declarations of the prefixes p<first> … of this number, each its own.
std::string declarations(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    return text;
}

// Elements nested this deep, each declaring `each` prefixes of its own
// (the innermost uses the first), around `inside`.
std::string nestedDeclarations(int depth, int each, const std::string& inside = "<p0:e/>") {
    std::string text;
    for (int level = 0; level < depth; ++level)
        text += "<n" + declarations(level * each, each) + ">";
    text += inside;
    for (int level = 0; level < depth; ++level)
        text += "</n>";
    return text;
}

} // namespace

TEST(XmlLimits, CountExactlyTheNodesOfTheTree) {
    // Each document reads with a limit of exactly its nodes and is refused
    // with one less. An attribute is two: itself and the text of its value.
    struct Case {
        const char* text;
        std::size_t nodes;
    } cases[] = {
        {"<a/>", 1},
        {"<a b=\"1\" c='2'/>", 5},
        {"<a xmlns=\"urn:x\" xmlns:p=\"urn:p\" p:b=\"1\"/>", 7},
        // Neither the declaration nor the document type is a node.
        {"<?xml version=\"1.0\"?><!DOCTYPE a><a/>", 1},
        // Two CDATA sections side by side become one.
        {"<!-- c --><?pi x?><a>t<b/>u<![CDATA[v]]><![CDATA[w]]>&amp;</a>", 8},
        // White space that the tree keeps: alone in an element, and beside text.
        {"<a>\n  <b>  </b>\n  <c>\n x \n</c>\n</a>", 5},
        {"<p>x<i/> <i/> </p>", 6},
        {"<p>x<![CDATA[a]]> <![CDATA[b]]></p>", 5},
        // An attribute that an attribute-list declaration adds.
        {"<!DOCTYPE a [<!ATTLIST a d CDATA \"v\">]><a/>", 3},
    };
    for (const Case& c : cases) {
        for (XmlDocument::Use use : {XmlDocument::Use::editing, XmlDocument::Use::readingOnly}) {
            EXPECT_EQ(reading(c.text, nodes(c.nodes), use), "read") << c.text;
            EXPECT_EQ(reading(c.text, nodes(c.nodes - 1), use), "nodes") << c.text;
        }
    }
}

TEST(XmlLimits, CountTheAttributesOfEachElement) {
    // Values may hold '>' and the other quote; namespace declarations count.
    const std::string three = "<a><b p='>\"' xmlns:q=\"'>\" q:r=\"1\"/><c/></a>";
    EXPECT_EQ(reading(three, attributes(3)), "read");
    EXPECT_EQ(reading(three, attributes(2)), "attributes");
    // So do the attributes an attribute-list declaration adds.
    EXPECT_EQ(reading("<!DOCTYPE a [<!ATTLIST a d CDATA \"v\">]><a b=\"1\"/>", attributes(1)), "attributes");
    // The limit every document is read with.
    EXPECT_EQ(reading("<a" + attributeList(100) + "/>", {}), "read");
    EXPECT_EQ(reading("<a" + attributeList(101) + "/>", {}), "attributes");
}

TEST(XmlLimits, CountTheNamespaceDeclarationsInScope) {
    // Each document reads with a limit of the most declarations it keeps in
    // scope at once and is refused with one less, both by the look over its
    // bytes alone (the parse would catch what the look misses) and by the
    // whole reading.
    struct Case {
        const char* text;
        std::size_t inScope;
    } cases[] = {
        {"<a xmlns=\"urn:a\" xmlns:p=\"urn:p\" p:b=\"1\"/>", 2},
        // White space around the '='; names that only begin like a declaration.
        {"<a xmlns:p = \"urn:p\" xmlns\n=\n'urn:a' xmlnsx=\"1\" p:xmlns=\"2\"/>", 2},
        {"<a xmlns:p=\"u\"><b xmlns:q=\"v\"><c xmlns:r=\"w\"/></b></a>", 3},
        // Declarations leave scope with their element, an empty one's at once,
        // and an end tag takes only its own element's: the most is at f.
        {"<a xmlns:p=\"u\"><b xmlns:q=\"v\" xmlns:r=\"v\"/><c xmlns:s=\"w\"></c><d></d>"
         "<e xmlns:x=\"x\" xmlns:y=\"y\"><f xmlns:z=\"z\"/></e></a>",
         4},
        // A value may hold '>', "/>", the other quote, or what looks like a declaration.
        {"<a xmlns:p='>\"' b=\" xmlns:c='u'\"><b xmlns:q=\"/>\"><c xmlns:r=\"'\"/></b></a>", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scanPastLimits(c.text, namespaces(c.inScope)), std::nullopt) << c.text;
        EXPECT_EQ(scanPastLimits(c.text, namespaces(c.inScope - 1)), XmlLimit::namespacesInScope) << c.text;
        EXPECT_EQ(reading(c.text, namespaces(c.inScope)), "read") << c.text;
        EXPECT_EQ(reading(c.text, namespaces(c.inScope - 1)), "namespaces") << c.text;
    }
    EXPECT_EQ(reading("<a b=\"xmlns:c='u'\" c=' xmlns=\"v\"'/>", namespaces(0)), "read");
    // Declarations that an attribute-list declaration adds to each element
    // are left to the parse.
    const std::string defaulted =
        "<!DOCTYPE a [<!ATTLIST a xmlns:p CDATA \"urn:p\"><!ATTLIST b xmlns:q CDATA \"urn:q\">]><a><b/></a>";
    EXPECT_EQ(reading(defaulted, namespaces(2)), "read");
    EXPECT_EQ(reading(defaulted, namespaces(1)), "namespaces");

    // The limit every document is read with, reached over nested elements and
    // by siblings that each declare their own but never more than it at once.
    EXPECT_EQ(reading(nestedDeclarations(100, 1), {}), "read");
    EXPECT_EQ(reading(nestedDeclarations(101, 1), {}), "namespaces");
    EXPECT_EQ(reading(nestedDeclarations(10, 10), {}), "read");
    EXPECT_EQ(reading(nestedDeclarations(10, 10, "<p0:e xmlns:q=\"u\"/>"), {}), "namespaces");
    const std::string siblings = "<m" + declarations(0, 50) + "><n" + declarations(50, 50) + "/>" +
                                 nestedDeclarations(2, 25) + "<n" + declarations(50, 50) + "/></m>";
    EXPECT_EQ(scanPastLimits(siblings, {}), std::nullopt);
    EXPECT_EQ(reading(siblings, {}), "read");
}

TEST(XmlLimits, RefuseBeforeReadingWhatLiesPastTheLimit) {
    // Too many nodes behind a fault near the start: the bytes are refused
    // before the parser reads as far as the fault.
    EXPECT_EQ(reading("<a><b></c>" + repeated("<d/>", 20) + "</a>", nodes(10)), "nodes");
    // Too many attributes on an element behind such a fault.
    EXPECT_EQ(reading("<a><b></c><d" + attributeList(5) + "/></a>", attributes(4)), "attributes");
    // Too many namespace declarations in scope behind such a fault.
    EXPECT_EQ(reading("<a><b></c>" + nestedDeclarations(2, 3), namespaces(5)), "namespaces");
    // Nodes that only the tree shows (white space kept beside text), with a
    // fault at the end: the parser stops at the limit, before the fault.
    const std::string mixed = "<p>x" + repeated("<i/> ", 20) + "</q>";
    EXPECT_EQ(reading(mixed, nodes(30)), "nodes");
    EXPECT_EQ(reading(mixed, nodes(100)), "not read");
}
