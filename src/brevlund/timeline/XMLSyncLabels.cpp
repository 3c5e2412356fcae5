// Track labels, linked video and missing files: read-only services of an
// imported project.

#include <algorithm>
#include <system_error>

#include "brevlund/core/NumberText.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

namespace brevlund {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The order a file browser gives names: letters without regard to case, runs
// of digits by their numeric value (A2 before A10). Texts equal in that order
// fall back to plain byte order, so the result never depends on input order.
int naturalCompare(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            std::size_t endB = j;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            // Leading zeros do not change the value.
            std::size_t startA = i;
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            std::size_t startB = j;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            std::size_t lengthA = endA - startA;
            std::size_t lengthB = endB - startB;
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            int digits = a.compare(startA, lengthA, b, startB, lengthB);
            if (digits != 0)
                return digits < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        char x = folded(a[i]);
        char y = folded(b[j]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

std::string itemLabel(const XMLSyncItem& item) {
    return (item.kind == "audio" ? "A" : "V") + integerText(item.track + 1);
}

std::string labelOf(const XMLSyncProject& project, const std::set<std::string>& keys) {
    std::vector<std::string> labels;
    for (const std::string& key : keys) {
        if (std::optional<std::size_t> index = project.itemIndex(key))
            labels.push_back(itemLabel(project.items()[*index]));
    }
    std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
        int order = naturalCompare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    std::string joined;
    for (const std::string& label : labels) {
        if (!joined.empty())
            joined += " \u00B7 ";
        joined += label;
    }
    return joined;
}

} // namespace

std::string XMLSyncProject::trackLabel(const std::string& clipID) const {
    const std::set<std::string>& group = companions(clipID);
    return labelOf(*this, group.empty() ? std::set<std::string>{clipID} : group);
}

std::string XMLSyncProject::referenceTrackLabel() const {
    std::set<std::string> keys = fixedItemKeys_;
    for (const XMLSyncClip& clip : recorderClips_)
        keys.insert(clip.id);
    return labelOf(*this, keys);
}

std::optional<XMLSyncClip> XMLSyncProject::linkedVideo(const std::string& clipID) const {
    const std::set<std::string>& group = companions(clipID);
    // The first video item in item order.
    std::optional<std::size_t> first;
    for (const std::string& key : group.empty() ? std::set<std::string>{clipID} : group) {
        std::optional<std::size_t> index = itemIndex(key);
        if (index && items_[*index].kind == "video" && (!first || *index < *first))
            first = index;
    }
    return first ? std::optional<XMLSyncClip>(items_[*first].clip) : std::nullopt;
}

std::vector<std::filesystem::path> XMLSyncProject::missingFiles() const {
    std::vector<std::filesystem::path> missing;
    for (const std::filesystem::path& file : allFiles_) {
        // Like the file manager's existence test: a link counts by its target,
        // and a path that cannot be examined counts as absent.
        std::error_code error;
        if (!std::filesystem::exists(file, error))
            missing.push_back(file);
    }
    return missing;
}

} // namespace brevlund
