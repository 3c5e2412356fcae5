/*
 * Builds the comma-separated list of a project's distinct reference file names.
 */
#include "quenlar/model/ReferenceNames.hpp"

#include <algorithm>
#include <vector>

namespace quenlar {

std::string referenceFileNames(const brevlund::XMLSyncProject& project) {
    std::vector<std::string> names;
    for (const brevlund::XMLSyncClip& clip : project.recorderClips())
        names.push_back(clip.source.filename().string());
    // std::string compares as unsigned bytes, whatever the locale.
    std::sort(names.begin(), names.end());
    // Unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes a,
    // b, b and then a, b.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty())
            joined += ", ";
        joined += name;
    }
    return joined;
}

} // namespace quenlar
