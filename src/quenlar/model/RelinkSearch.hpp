#pragma once
// The search behind the relink command: media files that a timeline references
// but that are no longer on disk are looked for by file name under one folder.
// Pure apart from reading the folder; holds nothing of the model.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

namespace quenlar {

// Missing file -> the file found in its place.
using RelinkTable = std::map<std::filesystem::path, std::filesystem::path>;

namespace RelinkSearch {

struct Seams {
    // Called before the walk lists a folder; whatever it throws (but a
    // cancellation) makes that folder unreadable to the walk.
    std::function<void(const std::filesystem::path& folder)> beforeListingFolder;
};

// How many trailing path components two paths share, counted from the file
// name backwards up to the first difference. Components are compared in
// their canonically composed form.
std::int64_t score(const std::filesystem::path& found, const std::filesystem::path& missing);

// Walks `folder` recursively (hidden items and symbolic links skipped, an
// unreadable folder skipped and the walk going on, so an unreadable `folder`
// finds nothing) and relinks each missing file to the regular file of the
// same name whose score against it is strictly the best; a name found in
// several places with equal best scores is ambiguous and gets no entry.
// Tests for cancellation once per entry and throws CancellationError.
RelinkTable search(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& missing,
                   const Seams& seams = {});

} // namespace RelinkSearch

} // namespace quenlar
