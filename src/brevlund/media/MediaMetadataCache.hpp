#pragma once
// The metadata cache: one "<cacheKey>.metadata.json" entry per media file in the
// analysis cache directory, holding the file's IndexedMedia record.

#include <filesystem>

#include "brevlund/core/CacheNotes.hpp"
#include "brevlund/media/IndexedMedia.hpp"
#include "brevlund/media/MediaFileSignature.hpp"
#include "brevlund/media/MediaProbe.hpp"

namespace brevlund::MediaIndex {

// The entry location of a file with this signature.
std::filesystem::path metadataEntryPath(const std::filesystem::path& cacheDirectory,
                                        const MediaFileSignature& signature);

// The record of one file: the cached entry when it decodes, belongs to the
// file's current signature and records no probe error; otherwise a fresh probe,
// written back atomically (a failed write goes to `notes` when given, and is
// otherwise ignored). A failed probe is a record with every default and
// `error` set, not an error of this call. Throws CancellationError (nothing is
// written then) and the errors of taking the file's signature.
IndexedMedia cachedInspection(const std::filesystem::path& file, const std::filesystem::path& cacheDirectory,
                              const MediaProber& prober = inspect, CacheNotes* notes = nullptr);

} // namespace brevlund::MediaIndex
