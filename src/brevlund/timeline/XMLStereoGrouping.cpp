/*
 * Combines physical audio tracks into logical ones, using track attributes first and clip evidence
 * second. Without strict each track is its own group. With strict, a single pass turns attributed
 * runs into groups and rejects malformed ones. Only a six-track sequence without total attributes
 * goes on to the clip comparison, where tracks are tested two by two and clips by position. That
 * comparison looks up links gathered once from the whole sequence.
 */
#include "brevlund/timeline/XMLStereoGrouping.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/NumberText.hpp"

namespace brevlund::ResolveXML {

namespace {

const char* const incompleteText = "Metadatele canalelor stereo din XML sunt incomplete.";
const char* const inconsistentText = "The stereo channel order in the XML is inconsistent.";

// The links of the sequence's clip items that name a channel group: references
// joined by one clip item and one groupindex text. The test "are a and b two
// different references of one group" stands for the set of all such pairs
// joined with "|", without building it (a group may be large).
class ChannelLinks {
  public:
    // Clip items of every track are read, so a pair named only in the links of a video clip item
    // is found as well.
    explicit ChannelLinks(const XmlElement& sequence) {
        std::size_t clipNumber = 0;
        for (const XmlElement& clipItem : sequence.select(".//clipitem")) {
            for (const XmlElement& link : clipItem.children("link")) {
                XmlElement mediatype = link.firstChild("mediatype");
                XmlElement groupindex = link.firstChild("groupindex");
                if (!mediatype || mediatype.text() != "audio" || !groupindex)
                    continue;
                std::optional<std::string> reference = linkReference(link);
                if (!reference)
                    continue;
                // The clip number is part of the group because the same groupindex text can recur
                // in other clip items, and those references must not be treated as joined.
                groups_[*reference].insert({clipNumber, groupindex.text()});
            }
            ++clipNumber;
        }
    }

    // Whether the pair set holds this text: some split at a "|" gives two
    // different references, in ascending order, that share a group.
    bool holds(const std::string& joined) const {
        // Each bar is tried because a reference may itself contain one: "a|b|c" is read as "a"
        // with "b|c", then as "a|b" with "c".
        for (std::size_t bar = joined.find('|'); bar != std::string::npos; bar = joined.find('|', bar + 1)) {
            std::string first = joined.substr(0, bar);
            std::string second = joined.substr(bar + 1);
            // Equal halves fail here too, so a reference never pairs with itself.
            if (!(first < second))
                continue;
            auto a = groups_.find(first);
            auto b = groups_.find(second);
            if (a == groups_.end() || b == groups_.end())
                continue;
            for (const auto& group : a->second) {
                if (b->second.count(group))
                    return true;
            }
        }
        return false;
    }

  private:
    std::map<std::string, std::set<std::pair<std::size_t, std::string>>> groups_;
};

// The order is that of text, not of numbers, and matches the check in holds: "audio-9-1" and
// "audio-10-1" give "audio-10-1|audio-9-1".
std::string sortedPair(const std::string& a, const std::string& b) {
    return a < b ? a + "|" + b : b + "|" + a;
}

// Both numbers count from 1, so callers add 1 to their indexes.
std::string audioKey(std::size_t track, std::size_t clip) {
    return "audio-" + integerText(static_cast<std::int64_t>(track)) + "-" +
           integerText(static_cast<std::int64_t>(clip));
}

// The media location of a clip item's file, through its definition when it is a bare reference.
std::optional<std::optional<std::filesystem::path>> mediaLocation(const XmlElement& clipItem,
                                                                  const FileDefinitions& files) {
    XmlElement file = clipItem.firstChild("file");
    if (!file)
        return std::nullopt;
    XmlElement resolved = file;
    // A file element with its own pathurl is used directly; otherwise its id must lead to a
    // definition.
    if (!file.firstChild("pathurl")) {
        std::optional<std::string> id = file.attribute("id");
        auto definition = id ? files.find(*id) : files.end();
        if (definition == files.end())
            return std::nullopt;
        resolved = definition->second;
    }
    XmlElement pathurl = resolved.firstChild("pathurl");
    if (!pathurl)
        return std::nullopt;
    // The two optional levels differ in meaning. An empty outer value says no location was found
    // and blocks a pair, while an empty inner one says localURL refused the text, and two of those
    // compare equal.
    try {
        return std::optional<std::filesystem::path>(localURL(pathurl.text()));
    } catch (const XMLExportError&) {
        return std::optional<std::filesystem::path>();
    }
}

// An element absent from both clips counts as the same.
bool sameChild(const XmlElement& left, const XmlElement& right, std::string_view name) {
    return left.childText(name) == right.childText(name);
}

bool clipPair(const ChannelLinks& links, const FileDefinitions& files, std::size_t i, std::size_t c,
              const XmlElement& left, const XmlElement& right) {
    // Linked, by their ids or by their item keys.
    std::string leftKey = audioKey(i + 1, c + 1);
    std::string rightKey = audioKey(i + 2, c + 1);
    std::string a = left.attribute("id").value_or(leftKey);
    std::string b = right.attribute("id").value_or(rightKey);
    if (!links.holds(sortedPair(a, b)) && !links.holds(sortedPair(leftKey, rightKey)))
        return false;
    // The same edit.
    for (const char* name : {"start", "end", "in", "out"}) {
        if (!sameChild(left, right, name))
            return false;
    }
    // The same rate, markup and all.
    XmlElement leftRate = left.firstChild("rate");
    XmlElement rightRate = right.firstChild("rate");
    // A rate on one side only rejects the pair, while none on either side passes.
    if (static_cast<bool>(leftRate) != static_cast<bool>(rightRate))
        return false;
    if (leftRate && leftRate.xmlString() != rightRate.xmlString())
        return false;
    // The first and the second channel of the source.
    XmlElement leftSource = left.firstChild("sourcetrack");
    XmlElement rightSource = right.firstChild("sourcetrack");
    if (!leftSource || !rightSource)
        return false;
    // The order matters: channel 2 on the left track and 1 on the right is no pair.
    if (leftSource.childText("trackindex") != std::optional<std::string>("1"))
        return false;
    if (rightSource.childText("trackindex") != std::optional<std::string>("2"))
        return false;
    // The same file.
    auto leftFile = mediaLocation(left, files);
    auto rightFile = mediaLocation(right, files);
    return leftFile && rightFile && *leftFile == *rightFile;
}

// Requires i + 1 to be a valid track index. Clips are matched by position, so one differing clip
// rejects both tracks, and empty tracks never form a pair.
bool stereoPair(const ChannelLinks& links, const FileDefinitions& files,
                const std::vector<XmlElement>& tracks, std::size_t i) {
    std::vector<XmlElement> left = tracks[i].children("clipitem");
    std::vector<XmlElement> right = tracks[i + 1].children("clipitem");
    if (left.empty() || left.size() != right.size())
        return false;
    for (std::size_t c = 0; c < left.size(); ++c) {
        if (!clipPair(links, files, i, c, left[c], right[c]))
            return false;
    }
    return true;
}

} // namespace

std::vector<std::vector<std::int64_t>> audioGroups(const std::vector<XmlElement>& tracks,
                                                   const FileDefinitions& files, const XmlElement& sequence,
                                                   bool strict) {
    const std::size_t n = tracks.size();
    std::vector<std::vector<std::int64_t>> groups;
    if (!strict) {
        for (std::size_t j = 0; j < n; ++j)
            groups.push_back({static_cast<std::int64_t>(j)});
        return groups;
    }
    bool anyAttributes = std::any_of(tracks.begin(), tracks.end(), [](const XmlElement& track) {
        return track.attribute("totalExplodedTrackCount").has_value();
    });
    for (std::size_t j = 0; j < n;) {
        std::optional<std::string> count = tracks[j].attribute("totalExplodedTrackCount");
        if (!count) {
            groups.push_back({static_cast<std::int64_t>(j)});
            ++j;
            continue;
        }
        std::optional<std::int64_t> f = wholeNumber(*count);
        // The lower bound is tested before the cast, so a negative total cannot wrap to a large
        // one. With six tracks and j at 4, a total of 3 exceeds the 2 tracks left and throws.
        if (!f || *f < 1 || static_cast<std::uint64_t>(*f) > n - j)
            throw XMLExportError(incompleteText);
        if (tracks[j].attribute("currentExplodedTrackIndex") != std::optional<std::string>("0"))
            throw XMLExportError(incompleteText);
        std::vector<std::int64_t> group;
        for (std::size_t k = 0; k < static_cast<std::size_t>(*f); ++k) {
            const XmlElement& track = tracks[j + k];
            // Values are compared as text, so "02" does not match "2". A total of "2" at j = 2
            // needs indexes "0" and "1" on tracks 2 and 3, gives the group 2, 3 and moves j to 4.
            if (track.attribute("currentExplodedTrackIndex") != integerText(static_cast<std::int64_t>(k)) ||
                track.attribute("totalExplodedTrackCount") != count)
                throw XMLExportError(inconsistentText);
            group.push_back(static_cast<std::int64_t>(j + k));
        }
        groups.push_back(std::move(group));
        j += static_cast<std::size_t>(*f);
    }
    // At this point the groups are six single tracks. They are replaced only when all three pairs
    // hold; one failure keeps all six separate.
    if (n == 6 && !anyAttributes) {
        ChannelLinks links(sequence);
        if (stereoPair(links, files, tracks, 0) && stereoPair(links, files, tracks, 2) &&
            stereoPair(links, files, tracks, 4))
            return {{0, 1}, {2, 3}, {4, 5}};
    }
    return groups;
}

} // namespace brevlund::ResolveXML
