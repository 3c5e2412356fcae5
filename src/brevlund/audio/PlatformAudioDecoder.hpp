#pragma once
// The first decoder of audio preparation: chooses the strongest channel of a
// media file through the platform media reader and decodes that one channel
// at 8000 samples per second into a raw sample file, placed by presentation time.

#include <filesystem>

#include "brevlund/audio/ChannelChoice.hpp"

namespace brevlund::PlatformAudioDecoder {

// Decodes the best channel of `source` into `destination` (a file the caller
// made for it, emptied first, or a new name): raw little-endian floats, one
// channel, 8000 Hz, sample i at the source's time i / 8000 s. Returns the
// chosen stream (position among the audio tracks) and channel.
//
// Throws XMLExportError "File contains no audio: NAME" when there is no audio
// track or no positive duration; RefusedAudioError, before anything is
// probed or written, for an audio track below 4000 Hz or a duration above 24
// hours, and while decoding once the signal passes 24 hours (AudioBounds);
// FileReadError for malformed audio, a decode
// that cannot start or fails, or a gap beyond the file's duration; the
// reader's and the file system's errors; CancellationError. On failure the
// destination may hold a partial decode.
ChannelChoice extractNative(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace brevlund::PlatformAudioDecoder
