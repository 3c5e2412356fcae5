#pragma once
// One QuickTime movie that combines a camera file's picture with a recorder
// file's sound, aligned by a known offset, over the stretch where the two
// recordings overlap. Nothing is re-encoded.

#include <filesystem>

#include "brevlund/core/Errors.hpp"

namespace brevlund::Exporter {

// The error domain of the exporter's own errors (DomainError).
inline constexpr const char* errorDomain = "Quenlar";
// The camera file has no video track or the recorder file no audio track.
inline constexpr int missingTracksCode = 3;
inline constexpr const char* missingTracksText = "MOV export requires camera video and recorder audio.";
// The two recordings, aligned by the offset, do not overlap by a positive duration.
inline constexpr int noOverlapCode = 4;
inline constexpr const char* noOverlapText = "The selected offset does not create overlap between the files.";

// Writes the movie to `destination`, replacing a file that is there. The offset
// is reference time minus camera time in seconds: camera time t is heard at
// recorder time t + offset. The movie holds camera [start, end) with recorder
// [start + offset, end + offset), where start = max(camera start, recorder
// start - offset) and end = min(recorder end - offset, camera end), both at
// time zero. Written to a hidden ".Quenlar-<UUID>.mov" beside the destination
// first, which never survives. Throws DomainError (codes 3 and 4 above, or the
// platform's unknown write error), the media library's and the file system's
// errors unchanged, and CancellationError; after a failure the destination is
// as it was.
void movie(const std::filesystem::path& cameraURL, const std::filesystem::path& recorderURL, double offset,
           const std::filesystem::path& destination);

} // namespace brevlund::Exporter
