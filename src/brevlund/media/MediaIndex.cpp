#include "brevlund/media/MediaIndex.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/FileURL.hpp"

namespace brevlund::MediaIndex {

namespace fs = std::filesystem;

namespace {

// The NFC form of a path text as UTF-8, whose byte order is the order of its
// Unicode scalar values. Bytes that are not UTF-8 read as U+FFFD.
std::string orderKey(const std::string& path) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(path);
    std::string key;
    if (U_SUCCESS(status)) {
        icu::UnicodeString normal = nfc->normalize(text, status);
        if (U_SUCCESS(status)) {
            normal.toUTF8String(key);
            return key;
        }
    }
    text.toUTF8String(key);
    return key;
}

// The location the file list holds for a path: standardised with its links
// resolved, or only standardised when it cannot be resolved (its probe then
// reports why).
std::string resolvedPathText(const fs::path& path) {
    try {
        return FileURL::canonical(path).string();
    } catch (const fs::filesystem_error&) {
        return FileURL::standardized(path).string();
    }
}

MediaScanIssue issueFor(const fs::path& path, std::exception_ptr error) {
    return MediaScanIssue{path.string(), describe(error)};
}

class FolderWalk {
  public:
    FolderWalk(const ScanSeams& seams, std::vector<std::string>& files, std::vector<MediaScanIssue>& issues)
        : seams_(seams), files_(files), issues_(issues) {}

    void walkRoot(const fs::path& folder) {
        fs::path root = FileURL::standardized(folder);
        // A folder that does not exist (or is no folder) has no enumerator: skipped silently.
        std::error_code error;
        if (!fs::is_directory(root, error))
            return;
        walk(root);
    }

  private:
    // The item names of a folder in byte order, so that the walk (and the order
    // of its issues) does not depend on the file system's listing order. An
    // unreadable folder is an issue; the walk goes on.
    std::vector<std::string> list(const fs::path& folder) {
        std::vector<std::string> names;
        try {
            if (seams_.beforeListingFolder)
                seams_.beforeListingFolder(folder);
            FolderListing listing = listFolderSorted(folder);
            for (FolderItem& item : listing.items)
                names.push_back(std::move(item.name));
            if (listing.error)
                throw fs::filesystem_error("Cannot list folder", folder, listing.error);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            issues_.push_back(issueFor(folder, std::current_exception()));
        }
        return names;
    }

    void walk(const fs::path& folder) {
        for (const std::string& name : list(folder)) {
            if (name.empty() || name.front() == '.')
                continue; // hidden, and everything inside it
            checkCancellation();
            fs::path item = folder / name;
            struct stat info {};
            if (::lstat(item.c_str(), &info) != 0)
                continue;
            if (S_ISREG(info.st_mode) && hasMediaExtension(item))
                files_.push_back(resolvedPathText(item));
            // Links are never followed, so a link to a folder is not entered either.
            if (S_ISDIR(info.st_mode))
                walk(item);
        }
    }

    const ScanSeams& seams_;
    std::vector<std::string>& files_;
    std::vector<MediaScanIssue>& issues_;
};

struct Outcome {
    std::optional<IndexedMedia> entry;
    std::optional<MediaScanIssue> issue;
};

Outcome probeOne(const std::string& path, const fs::path& cacheDirectory, const MediaProber& prober,
                 CacheNotes& notes) {
    Outcome outcome;
    try {
        IndexedMedia media = cachedInspection(path, cacheDirectory, prober, &notes);
        if (media.error)
            outcome.issue = MediaScanIssue{path, *media.error};
        outcome.entry = std::move(media);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        outcome.issue = MediaScanIssue{path, describe(std::current_exception())};
    }
    return outcome;
}

// Probes the files, at most probeWidth at once, each worker running under a
// stop token linked to the caller's. The first cancellation stops the others;
// all workers have ended before this returns or throws.
std::vector<Outcome> probeAll(const std::vector<std::string>& files, const fs::path& cacheDirectory,
                              const MediaProber& prober, CacheNotes& notes) {
    std::vector<Outcome> outcomes(files.size());
    LinkedStopSource group(currentStopToken());
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;

    auto work = [&] {
        CancellationScope scope(group.token());
        try {
            for (;;) {
                if (group.token().stop_requested())
                    throw CancellationError{};
                std::size_t index = next.fetch_add(1);
                if (index >= files.size())
                    return;
                outcomes[index] = probeOne(files[index], cacheDirectory, prober, notes);
            }
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            group.requestStop();
        }
    };

    {
        std::vector<std::jthread> workers;
        std::size_t width = std::min(probeWidth, files.size());
        try {
            for (std::size_t i = 0; i < width; ++i)
                workers.emplace_back(work);
        } catch (...) {
            group.requestStop();
            throw; // the workers already started are joined on the way out
        }
    } // joins every worker

    if (failure)
        std::rethrow_exception(failure);
    checkCancellation();
    return outcomes;
}

} // namespace

bool hasMediaExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (extension.size() < 2)
        return false;
    extension.erase(0, 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

fs::path defaultCacheDirectory() {
    return userCachesDirectory() / "Quenlar" / "Analysis-v6";
}

bool pathOrderPrecedes(const std::string& a, const std::string& b) {
    std::string keyA = orderKey(a);
    std::string keyB = orderKey(b);
    if (keyA != keyB)
        return keyA < keyB;
    return a < b;
}

MediaIndexSnapshot scan(const std::vector<fs::path>& directories, const std::vector<fs::path>& explicitFiles,
                        const fs::path& cacheDirectory, const ScanSeams& seams) {
    std::vector<std::string> files;
    for (const auto& file : explicitFiles)
        files.push_back(resolvedPathText(file));

    MediaIndexSnapshot snapshot;
    FolderWalk walk(seams, files, snapshot.issues);
    for (const auto& folder : directories)
        walk.walkRoot(folder);

    // Without a cache directory every file is probed uncached.
    CacheNotes notes;
    std::error_code directoryError;
    fs::create_directories(cacheDirectory, directoryError);
    if (directoryError) {
        notes.directoryUnusable(cacheDirectory, std::make_exception_ptr(fs::filesystem_error(
                                                    "", cacheDirectory, directoryError)));
    }

    // One entry per location, then path order.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(files.size());
    for (auto& file : files)
        keyed.emplace_back(orderKey(file), std::move(file));
    std::sort(keyed.begin(), keyed.end());
    files.clear();
    for (auto& [key, file] : keyed)
        files.push_back(std::move(file));

    const MediaProber& prober = seams.prober ? seams.prober : MediaProber(inspect);
    for (auto& outcome : probeAll(files, cacheDirectory, prober, notes)) {
        if (outcome.issue)
            snapshot.issues.push_back(std::move(*outcome.issue));
        if (outcome.entry)
            snapshot.entries.push_back(std::move(*outcome.entry));
    }
    snapshot.cacheNotes = notes.lines();
    return snapshot;
}

} // namespace brevlund::MediaIndex
