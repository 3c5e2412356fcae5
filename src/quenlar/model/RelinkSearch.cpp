#include "quenlar/model/RelinkSearch.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/platform/UnicodeNormalization.hpp"

namespace quenlar::RelinkSearch {

using namespace brevlund;
namespace fs = std::filesystem;

namespace {

// Names that differ only in their Unicode normalisation name the same file.
std::string nameKey(const fs::path& name) {
    return canonicallyComposed(name.string());
}

class Walk {
  public:
    Walk(const Seams& seams, const std::set<std::string>& wanted) : seams_(seams), wanted_(wanted) {}

    std::map<std::string, std::vector<fs::path>> index;

    void walk(const fs::path& folder) {
        for (const FolderItem& entry : list(folder)) {
            checkCancellation();
            if (entry.name.empty() || entry.name.front() == '.')
                continue; // hidden, and everything inside it
            const fs::path item = folder / entry.name;
            const std::string key = nameKey(entry.name);
            // The name test comes first, so a large folder costs one lookup per entry.
            if (wanted_.contains(key)) {
                // The entry's own status: a link, even to a file, is not a regular file.
                std::error_code error;
                const fs::file_status status = fs::symlink_status(item, error);
                if (!error && fs::is_regular_file(status))
                    index[key].push_back(item);
            }
            if (entry.directory)
                walk(item);
        }
    }

  private:
    // The folder's items in byte order of their names, so that the walk does
    // not depend on the file system's listing order. An unreadable folder
    // lists nothing.
    std::vector<FolderItem> list(const fs::path& folder) {
        try {
            if (seams_.beforeListingFolder)
                seams_.beforeListingFolder(folder);
            FolderListing listing = listFolderSorted(folder);
            if (listing.error)
                return {};
            return std::move(listing.items);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            return {};
        }
    }

    const Seams& seams_;
    const std::set<std::string>& wanted_;
};

} // namespace

std::int64_t score(const fs::path& found, const fs::path& missing) {
    const std::vector<fs::path> a(found.begin(), found.end());
    const std::vector<fs::path> b(missing.begin(), missing.end());
    std::int64_t shared = 0;
    auto x = a.rbegin();
    auto y = b.rbegin();
    for (; x != a.rend() && y != b.rend(); ++x, ++y) {
        if (nameKey(*x) != nameKey(*y))
            break;
        ++shared;
    }
    return shared;
}

RelinkTable search(const fs::path& folder, const std::vector<fs::path>& missing, const Seams& seams) {
    std::set<std::string> wanted;
    for (const fs::path& file : missing)
        wanted.insert(nameKey(file.filename()));

    Walk walk(seams, wanted);
    walk.walk(FileURL::standardized(folder));

    RelinkTable table;
    for (const fs::path& file : missing) {
        auto found = walk.index.find(nameKey(file.filename()));
        if (found == walk.index.end() || found->second.empty())
            continue;
        std::vector<std::pair<std::int64_t, fs::path>> ranked;
        for (const fs::path& candidate : found->second)
            ranked.emplace_back(score(candidate, file), candidate);
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        if (ranked.size() >= 2 && ranked[1].first == ranked[0].first)
            continue; // ambiguous: left for the user
        table[file] = ranked.front().second;
    }
    return table;
}

} // namespace quenlar::RelinkSearch
