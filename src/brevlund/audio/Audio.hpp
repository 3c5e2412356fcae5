#pragma once
// An older whole-file envelope reader, kept beside the analysis signal: it
// returns a detrended 100 Hz envelope of a file's first audio track, mixed to
// mono, without any cache. Nothing in the system calls it.

#include <filesystem>
#include <vector>

namespace brevlund::Audio {

// Unlike the analysis signal's envelope it has no DC filter, keeps non-finite
// samples, pads the front by the first buffer's presentation time and fills no
// gaps afterwards. Throws DomainError("Quenlar", 1, "File has no audio track:
// NAME") for a file without audio, the reader's errors or FileReadError
// (fileReadUnknown) for a failed read, FileReadError (fileReadCorruptFile) for
// a first buffer beyond the file's duration, and CancellationError.
std::vector<double> envelope(const std::filesystem::path& file);

} // namespace brevlund::Audio
