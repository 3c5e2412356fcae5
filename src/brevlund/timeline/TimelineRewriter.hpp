#pragma once
// Timeline rewriting: the exported timeline is the imported xmeml document
// itself, read again from the bytes the project kept, with a small fixed set
// of changes: clip items moved in time and kept in timeline order per track,
// links and file references kept valid, unsynchronised clips marked, the marks
// of an earlier export removed from clips that are now placed, and no overlap
// between the clips of one track created or enlarged. Everything else of the
// editor's file (declaration, DOCTYPE, comments, unknown elements and
// attributes) stays as read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brevlund/platform/XmlDocument.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

namespace brevlund::ResolveXML {

// Item key -> frames to move that clip item; an absent key moves nothing.
using FrameMoves = std::map<std::string, std::int64_t>;
// Item key -> why that clip item stays unsynchronised.
using UnsyncedReasons = std::map<std::string, std::string>;

// The project's stored timeline with the moves applied and the unsynchronised
// items marked; a timeline name, when given, becomes the sequence name and
// switches on the removal of earlier marks from moved items. Keys that name no
// item are ignored. Returns the pretty-printed document. Throws XMLExportError,
// or passes up an XmlDocumentError.
std::string write(const XMLSyncProject& project, const FrameMoves& deltas, const UnsyncedReasons& unsynced,
                  const std::optional<std::string>& timelineName);

// Replaces the text of the element's first child of that name, or appends a
// new child with the text when it has none.
void setText(XmlElement element, std::string_view name, std::string_view text);
// The same with an integer written in plain decimal.
void set(XmlElement element, std::string_view name, std::int64_t value);

} // namespace brevlund::ResolveXML
