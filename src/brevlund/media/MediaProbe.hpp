#pragma once
// Probing one media file's metadata into an IndexedMedia record: through the
// external ffprobe when it is installed, else (or when it fails) through our
// platform media reader, whose records keep the backend label "AVFoundation".

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brevlund/core/Json.hpp"
#include "brevlund/media/IndexedMedia.hpp"
#include "brevlund/media/MediaFileSignature.hpp"

namespace brevlund {
struct MediaAssetInfo;
}

namespace brevlund::MediaIndex {

// Probes a file, located by the signature's canonical path. Throws
// CancellationError, the platform reader's errors (passed up unchanged), and
// XMLExportError("Container sau codec neacceptat: " + file name) when the
// platform reader opens the file but finds no positive finite duration or no
// audio or video track.
IndexedMedia inspect(const MediaFileSignature& signature);

// The signature of inspect, so that callers can be given another prober.
using MediaProber = std::function<IndexedMedia(const MediaFileSignature&)>;

// The exact argument vector of the ffprobe run for a file. Throws
// XMLExportError for a path that is not absolute.
std::vector<std::string> ffprobeArguments(const std::string& canonicalPath);

// Reads ffprobe's JSON answer. No value when the answer is not JSON or yields
// no valid record (no positive finite duration, or neither an audio nor a
// video stream).
std::optional<IndexedMedia> readFFprobeAnswer(std::string_view output, const MediaFileSignature& signature);

// The number of a member of ffprobe's answer: a JSON number (true and false
// count as 1 and 0), or a text that is wholly a number in C notation. No value
// for anything else.
std::optional<double> ffprobeNumber(const Json* value);

// A whole text read as a floating-point number in C notation: optional sign,
// decimal or 0x-hexadecimal digits with fraction and exponent, or the words for
// infinity and not-a-number. No white space, no units, no locale.
std::optional<double> readNumberText(std::string_view text);

// Fills a record from the platform reader's facts by the platform rules.
// Throws XMLExportError("Container sau codec neacceptat: " + file name) for a
// record that is not valid.
IndexedMedia readPlatformAsset(const MediaAssetInfo& info, const MediaFileSignature& signature);

// The four-character audio format code the platform reports for a codec
// ("lpcm", "aac ", ".mp3", …); the codec name itself when it has none.
std::string platformAudioFormatCode(std::string_view codecName);

} // namespace brevlund::MediaIndex
