/*
 * Gives the record of one media file, from a JSON entry on disk while that still fits the file,
 * otherwise from the prober. cachedInspection takes the signature first, because both the entry's
 * path and the test for a match come from it. A fresh record is written back before it is
 * returned.
 */
#include "brevlund/media/MediaMetadataCache.hpp"

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"

namespace brevlund::MediaIndex {

namespace {

std::optional<IndexedMedia> readEntry(const std::filesystem::path& entry) {
    try {
        return IndexedMedia::fromJson(json::parse(readWholeFile(entry)));
    } catch (const std::exception&) {
        // Missing, unreadable or undecodable: a miss.
        return std::nullopt;
    }
}

} // namespace

std::filesystem::path metadataEntryPath(const std::filesystem::path& cacheDirectory,
                                        const MediaFileSignature& signature) {
    return cacheDirectory / (signature.cacheKey() + ".metadata.json");
}

IndexedMedia cachedInspection(const std::filesystem::path& file, const std::filesystem::path& cacheDirectory,
                              const MediaProber& prober, CacheNotes* notes) {
    checkCancellation();
    MediaFileSignature signature = MediaFileSignature::of(file);
    std::filesystem::path entry = metadataEntryPath(cacheDirectory, signature);

    // A record with an error is written below but is not accepted here, so a file that failed is
    // probed again on the next call.
    if (auto cached = readEntry(entry); cached && cached->signature == signature && !cached->error)
        return *cached;

    IndexedMedia media(signature);
    try {
        media = prober(signature);
    } catch (const CancellationError&) {
        // Must stay ahead of the catch-all, which would turn a cancellation into an error record.
        throw;
    } catch (...) {
        media = IndexedMedia(signature);
        media.error = describe(std::current_exception());
    }

    // Keeps a probe that ended after a cancellation from being written.
    checkCancellation();
    try {
        writeFileAtomically(entry, json::dump(media.toJson()));
    } catch (const std::exception&) {
        // Not cached: the next scan probes the file again.
        if (notes)
            notes->entryNotWritten(entry, std::current_exception());
    }
    return media;
}

} // namespace brevlund::MediaIndex
