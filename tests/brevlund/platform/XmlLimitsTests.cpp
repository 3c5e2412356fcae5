#include <gtest/gtest.h>

#include <string>

#include "brevlund/platform/XmlDocument.hpp"

using namespace brevlund;

namespace {

// What reading the text with these limits comes to: "read", the limit it
// passes ("nodes", "attributes") or "not read" for any other refusal.
std::string reading(const std::string& text, XmlLimits limits,
                    XmlDocument::Use use = XmlDocument::Use::readingOnly) {
    try {
        XmlDocument::parse(text, use, limits);
        return "read";
    } catch (const XmlLimitError& error) {
        return error.limit() == XmlLimit::nodes ? "nodes" : "attributes";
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

TEST(XmlLimits, RefuseBeforeReadingWhatLiesPastTheLimit) {
    // Too many nodes behind a fault near the start: the bytes are refused
    // before the parser reads as far as the fault.
    EXPECT_EQ(reading("<a><b></c>" + repeated("<d/>", 20) + "</a>", nodes(10)), "nodes");
    // Too many attributes on an element behind such a fault.
    EXPECT_EQ(reading("<a><b></c><d" + attributeList(5) + "/></a>", attributes(4)), "attributes");
    // Nodes that only the tree shows (white space kept beside text), with a
    // fault at the end: the parser stops at the limit, before the fault.
    const std::string mixed = "<p>x" + repeated("<i/> ", 20) + "</q>";
    EXPECT_EQ(reading(mixed, nodes(30)), "nodes");
    EXPECT_EQ(reading(mixed, nodes(100)), "not read");
}
