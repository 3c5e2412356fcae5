#pragma once
// Exploded stereo: the editor writes a stereo or multichannel clip as several
// mono audio tracks, one per channel. This combines the sequence's physical
// audio tracks into logical tracks (one camera or one recorder each).

#include <cstdint>
#include <vector>

#include "brevlund/timeline/ResolveXML.hpp"

namespace brevlund::ResolveXML {

// The logical audio tracks as runs of 0-based physical track indexes that cover
// every track once, in order. Without strict every track stands alone. With
// strict, the exploded-track attributes of the track elements decide; when no
// track carries them and there are exactly six tracks, three linked stereo
// pairs are recognised from the clips. Throws XMLExportError for inconsistent
// attributes, XmlDocumentError when a query fails.
std::vector<std::vector<std::int64_t>> audioGroups(const std::vector<XmlElement>& tracks,
                                                   const FileDefinitions& files, const XmlElement& sequence,
                                                   bool strict);

} // namespace brevlund::ResolveXML
