#pragma once
// A look over the bytes of an XML document before the parser reads them
// (platform/ only): one pass, allocating no more than a note of the open
// elements that declare namespaces, so that a document far beyond its
// XmlLimits is refused before any tree is built, before the parser's checks of
// an element that take time growing with the square of its attributes, and
// before its lookups of prefixes through every namespace in scope.
//
// The pass counts the nodes the parser will build, never more: an element with
// its attributes (namespace declarations included, each with the text of its
// value), a comment, a processing instruction other than the declaration, a
// CDATA section that holds text and does not join the one before it, and a
// text between markup that does not begin with white space. A text that does,
// the document type declaration and what entities hold count nothing, so the
// parse still counts what it builds; a well-formed document passes here
// whenever its tree keeps within the limits.
//
// The namespace declarations in scope are the xmlns and xmlns:prefix
// attributes of the start tags open at that point, an empty element's own
// while it is read, each counted even where it repeats one in scope (the
// parser keeps only one of the two); what an attribute-list declaration adds
// is left to the parse. Bytes that are not well-formed are read as far as
// they go: the parser reports them.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "brevlund/platform/XmlDocument.hpp"

namespace brevlund {

// The first limit that the document is seen to pass, or no value.
std::optional<XmlLimit> scanPastLimits(std::string_view bytes, const XmlLimits& limits);

// The namespace declarations in scope as a reading meets start and end tags,
// for the look over the bytes and for the parse. It notes only the open
// elements that declare some, and counts the depth only while one is open, so
// that a document without declarations costs a test of one number per tag.
class NamespaceScope {
  public:
    std::size_t inScope() const { return inScope_; }

    // An element that stays open until its end tag, with its own declarations.
    void open(std::size_t declared) {
        if (inScope_ != 0 || declared != 0)
            enter(declared);
    }

    // An end tag. One without a start tag in a document that is not
    // well-formed may close what it did not open; that is left to the parser
    // to report.
    void close() {
        if (inScope_ != 0)
            leave();
    }

  private:
    // Out of line, so that the tests above stay all a reading without
    // declarations pays for.
    void enter(std::size_t declared);
    void leave();

    struct Declaring {
        std::size_t depth;
        std::size_t declared;
    };
    std::vector<Declaring> declaring_;
    // Counted from the outermost open element that declares, which is at 1.
    std::size_t depth_ = 0;
    std::size_t inScope_ = 0;
};

} // namespace brevlund
