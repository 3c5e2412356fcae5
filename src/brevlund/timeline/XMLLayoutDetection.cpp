/*
 * Splits timeline items into link groups and sorts each group into reference or camera. Items
 * become vertices of a graph whose edges come from explicit links and from equal range keys, and
 * its connected components are the groups. Structure decides first which groups are references,
 * and the source used furthest decides only when structure leaves no usable split. Every stage
 * passes item positions rather than copies, so the item list must stay unchanged during the call.
 */
#include "brevlund/timeline/XMLLayoutDetection.hpp"

#include <algorithm>
#include <unordered_map>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"

namespace brevlund::ResolveXML {

// Kind and enabled state are left out of the key, so the picture and the sound of one file over
// one range get equal keys and step 3 joins them even without a link.
std::string rangeKey(const XMLSyncItem& item) {
    return FileURL::absoluteString(item.clip.source) + "|" + integerText(item.start) + "|" +
           integerText(item.end) + "|" + shortestText(item.clip.sourceIn) + "|" +
           shortestText(item.clip.sourceOut);
}

namespace {

using Group = std::vector<std::size_t>; // item positions, ascending

// The file whose enabled items reach furthest into it (the path text breaks
// ties); no value when no item is enabled.
std::optional<std::filesystem::path> longestSource(const std::vector<XMLSyncItem>& items) {
    // Disabled items do not compete, so a long clip that is switched off cannot make its file the
    // reference.
    std::map<std::string, double> furthest; // path text -> largest source out
    for (const XMLSyncItem& item : items) {
        if (!item.enabled)
            continue;
        auto [entry, inserted] = furthest.emplace(item.clip.source.string(), item.clip.sourceOut);
        if (!inserted)
            entry->second = std::max(entry->second, item.clip.sourceOut);
    }
    if (furthest.empty())
        return std::nullopt;
    // The map is in ascending path order, so the first of equal values wins.
    auto best = furthest.begin();
    // The strict comparison keeps the earlier path on a tie: with a.wav and b.wav both reaching
    // 90, a.wav stays.
    for (auto it = std::next(furthest.begin()); it != furthest.end(); ++it) {
        if (it->second > best->second)
            best = it;
    }
    return std::filesystem::path(best->first);
}

} // namespace

DetectedTracks detectTracks(const std::vector<XMLSyncItem>& items) {
    // 1. Index the items.
    std::unordered_map<std::string, std::size_t> positionByKey;
    std::unordered_map<std::string, std::string> keyByID;
    for (std::size_t i = 0; i < items.size(); ++i) {
        positionByKey.emplace(items[i].key, i);
        if (items[i].originalID)
            keyByID[*items[i].originalID] = items[i].key;
    }
    std::vector<std::vector<std::size_t>> adjacent(items.size());
    // Edges go both ways, so a link written on only one of two items still puts both in one group.
    auto join = [&](std::size_t a, std::size_t b) {
        adjacent[a].push_back(b);
        adjacent[b].push_back(a);
    };

    // 2. Link edges: an xmeml id first, then an item key.
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (const std::string& reference : items[i].links) {
            // Ids are tried before keys, so a reference that matches both resolves to the item
            // with that id. An item linked to itself only lands in its own adjacency list, which
            // the walk skips.
            auto byID = keyByID.find(reference);
            const std::string& targetKey = byID != keyByID.end() ? byID->second : reference;
            auto target = positionByKey.find(targetKey);
            if (target == positionByKey.end())
                throw XMLExportError("Some audio-video links point to a clip that does not exist: " +
                                     reference + ". Export the XML from Resolve again.");
            join(i, target->second);
        }
    }

    // 3. Range edges: the same stretch of the same source at the same place.
    std::map<std::string, Group> byRange;
    for (std::size_t i = 0; i < items.size(); ++i)
        byRange[rangeKey(items[i])].push_back(i);
    for (const auto& [key, members] : byRange) {
        // Joining each member to the first is enough to connect them: positions 2, 5 and 7 need
        // only the edges 2-5 and 2-7.
        for (std::size_t k = 1; k < members.size(); ++k)
            join(members.front(), members[k]);
    }

    // 4. Link groups, by a depth-first walk with an explicit stack.
    std::vector<Group> groups;
    std::vector<bool> placed(items.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (placed[i])
            continue;
        Group group{i};
        // Items are marked when pushed, not when popped, so an item reachable by several edges
        // enters the group once.
        placed[i] = true;
        std::vector<std::size_t> stack{i};
        while (!stack.empty()) {
            std::size_t current = stack.back();
            stack.pop_back();
            for (std::size_t next : adjacent[current]) {
                if (placed[next])
                    continue;
                placed[next] = true;
                group.push_back(next);
                stack.push_back(next);
            }
        }
        // The walk collects members in visiting order, such as 0, 4, 2. Sorting restores timeline
        // order, which step 8 relies on when it takes the first match as the group's camera.
        std::sort(group.begin(), group.end());
        groups.push_back(std::move(group));
    }

    // 5. Files that carry video anywhere in the timeline.
    std::set<std::filesystem::path> videoSources;
    // Disabled video items count too, so the sound of a camera file is not mistaken for a recorder
    // when its picture is switched off.
    for (const XMLSyncItem& item : items) {
        if (item.kind == "video")
            videoSources.insert(item.clip.source);
    }

    // 6. Reference-like groups: enabled audio, no video, no video source.
    auto referenceLike = [&](const Group& group) {
        bool enabledAudio = false;
        for (std::size_t i : group) {
            const XMLSyncItem& item = items[i];
            // One such item, enabled or not, rules out the whole group.
            if (item.kind == "video" || videoSources.count(item.clip.source))
                return false;
            if (item.enabled && item.kind == "audio")
                enabledAudio = true;
        }
        return enabledAudio;
    };
    auto active = [&](const Group& group) {
        return std::any_of(group.begin(), group.end(), [&](std::size_t i) { return items[i].enabled; });
    };
    std::vector<bool> isReference(groups.size(), false);
    std::size_t referenceLikeCount = 0;
    std::size_t activeCount = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        isReference[g] = referenceLike(groups[g]);
        if (isReference[g])
            ++referenceLikeCount;
        // A reference-like group has enabled audio and so is active as well, which means the first
        // count cannot exceed the second.
        if (active(groups[g]))
            ++activeCount;
    }

    // 7. When the structure does not tell, the file used furthest is the reference.
    if (referenceLikeCount == 0 || referenceLikeCount == activeCount) {
        // Equal counts mean no active group is left to be a camera, as with two audio-only files
        // giving 2 and 2. With no enabled item both counts are 0, so that case also arrives here
        // and throws.
        std::optional<std::filesystem::path> longest = longestSource(items);
        if (!longest)
            throw XMLExportError("The XML contains no active clips to synchronize.");
        // The earlier flags are overwritten. A single item from the chosen file, even a disabled
        // one, makes its whole group a reference.
        for (std::size_t g = 0; g < groups.size(); ++g) {
            isReference[g] = std::any_of(groups[g].begin(), groups[g].end(),
                                         [&](std::size_t i) { return items[i].clip.source == *longest; });
        }
    }

    // 8. Cameras, recorders, companions and the locked keys.
    DetectedTracks detected;
    std::set<std::string> usedRanges;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        auto enabledOfKind = [&](const char* kind) {
            std::vector<std::size_t> found;
            for (std::size_t i : group) {
                if (items[i].enabled && items[i].kind == kind)
                    found.push_back(i);
            }
            return found;
        };
        if (isReference[g]) {
            // Disabled members are locked too, so the entire group stays fixed.
            for (std::size_t i : group)
                detected.fixedKeys.insert(items[i].key);
            std::vector<std::size_t> candidates = enabledOfKind("audio");
            if (candidates.empty())
                candidates = enabledOfKind("video");
            for (std::size_t i : candidates) {
                // Channels of one recorder that share a range yield one entry: four mono items
                // with the same key add a single clip.
                if (usedRanges.insert(rangeKey(items[i])).second)
                    detected.recorders.push_back(items[i].clip);
            }
            continue;
        }
        std::vector<std::size_t> primary = enabledOfKind("audio");
        if (primary.empty())
            primary = enabledOfKind("video");
        // A non-reference group with nothing enabled gives neither a camera nor companions.
        if (primary.empty())
            continue;
        detected.cameras.push_back(items[primary.front()].clip);
        // All members point to one shared set, which contains their own key and the keys of
        // disabled members.
        auto members = std::make_shared<std::set<std::string>>();
        for (std::size_t i : group)
            members->insert(items[i].key);
        for (std::size_t i : group)
            detected.companions[items[i].key] = members;
    }

    // 9. Synchronisation needs a camera and a reference.
    if (detected.cameras.empty() || detected.recorders.empty())
        throw XMLExportError(
            "At least two independent sources are required for synchronization. All clips are "
            "linked to the same reference, or only one active source exists.");
    return detected;
}

} // namespace brevlund::ResolveXML
