#pragma once
// A look over the bytes of an XML document before the parser reads them
// (platform/ only): one pass, nothing allocated, so that a document far beyond
// its XmlLimits is refused before any tree is built and before the parser's
// checks of an element that take time growing with the square of its
// attributes.
//
// The pass counts the nodes the parser will build, never more: an element with
// its attributes (namespace declarations included, each with the text of its
// value), a comment, a processing instruction other than the declaration, a
// CDATA section that holds text and does not join the one before it, and a
// text between markup that does not begin with white space. A text that does,
// the document type declaration and what entities hold count nothing, so the
// parse still counts what it builds; a well-formed document passes here
// whenever its tree keeps within the limits. Bytes that are not well-formed
// are read as far as they go: the parser reports them.

#include <optional>
#include <string_view>

#include "brevlund/platform/XmlDocument.hpp"

namespace brevlund {

// The first limit that the document is seen to pass, or no value.
std::optional<XmlLimit> scanPastLimits(std::string_view bytes, const XmlLimits& limits);

} // namespace brevlund
