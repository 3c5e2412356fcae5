#pragma once
// A complete xmeml version 5 timeline written from media facts alone: one
// recorder laid on the audio tracks (one track per channel) and camera files on
// two video tracks, each at the position its offset gives. The text is built by
// concatenation, with every name and path escaped here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/media/MediaTiming.hpp"
#include "brevlund/timeline/XMLMedia.hpp"

namespace brevlund {

// One camera file placed against the recorder.
struct XMLCameraClip {
    std::int64_t camera = 1; // the video track it goes on: 1 or 2
    XMLMedia media;
    double offset = 0; // seconds from the recorder's start to the camera file's start

    friend bool operator==(const XMLCameraClip&, const XMLCameraClip&) = default;
};

namespace ResolveXML {

// The timeline as UTF-8 bytes. The timeline rate is the given one, else the
// first camera's video rate. Throws XMLExportError, checking in this order:
// "The timeline requires video clips and a recorder with audio.", "Invalid
// video clip or offset: <name>", "Clip does not overlap the recorder: <name>",
// "The timeline frame rate must be a supported standard value.", "Invalid media
// metadata: <name>", "The offset cannot be represented in frames.", "The
// recorder is shorter than one timeline frame.", then per track "Clip is
// shorter than one frame: <name>" and "Two clips from camera <n> overlap on the
// same track. Check the offsets or deselect one of them for the XML.".
// Names and paths are escaped: characters that XML 1.0 cannot hold are dropped
// (bytes that are not UTF-8 read as U+FFFD first), and &, <, >, " and ' are
// written as entities.
std::string document(const std::string& name, const XMLMedia& recorder,
                     const std::vector<XMLCameraClip>& cameras, std::optional<XMLFrameRate> frameRate);

} // namespace ResolveXML

} // namespace brevlund
