#pragma once
// Reading xmeml (Final Cut Pro 7 XML) timelines as DaVinci Resolve exports
// them: the guarded parse and the readers that take one value out of an
// element, each turning a missing or malformed value into one fixed message.
// The import, the relink and the export rewriter all read through these.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brevlund/media/MediaTiming.hpp"
#include "brevlund/platform/XmlDocument.hpp"

namespace brevlund::ResolveXML {

// The largest frame magnitude a timeline may hold: 2^60 - 2.
inline constexpr std::int64_t maximumFrame = (std::int64_t{1} << 60) - 2;

// Refuses anything that is not plain UTF-8 Final Cut Pro 7 XML of version 4
// or 5 without entities or external resources, nor with more nodes,
// attributes on one element or namespace declarations in scope than the
// document model's limits, then builds the document. Throws XMLExportError,
// or XmlDocumentError when the bytes are not well-formed.
XmlDocument parse(std::string_view bytes, XmlDocument::Use use = XmlDocument::Use::editing);

// The text of the first child with that name, or no value when there is none.
std::optional<std::string> text(const XmlElement& element, std::string_view name);

// A whole decimal number: an optional sign and digits only, within the signed
// 64-bit range. No value for anything else (" 12", "12.0", "12abc", "").
std::optional<std::int64_t> wholeNumber(std::string_view text);

// The first child's text as a whole number of magnitude at most maximumFrame.
// Throws XMLExportError "Missing or invalid <name> value in the XML.".
std::int64_t integer(const XmlElement& element, std::string_view name);

// The element's rate child as a supported rate, or the fallback when it has no
// rate child. Throws XMLExportError.
XMLFrameRate rate(const XmlElement& element, std::optional<XMLFrameRate> fallback);

// Every file element with a pathurl child, by id. Throws XMLExportError when
// one id names two different paths, XmlDocumentError when the query fails.
using FileDefinitions = std::map<std::string, XmlElement>;
FileDefinitions fileDefinitions(const XmlDocument& document);

// The local file that a pathurl text names, percent-decoded and standardised.
// Throws XMLExportError for anything that is not a local file:// reference
// to a non-empty absolute path.
std::filesystem::path localURL(std::string_view pathurl);

// The clip that a link element points to: its linkclipref, or the item key
// formed from mediatype, trackindex and clipindex (audio-2-1); no value otherwise.
std::optional<std::string> linkReference(const XmlElement& link);

} // namespace brevlund::ResolveXML
