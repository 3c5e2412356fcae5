#include "brevlund/timeline/TimelineRewriter.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/timeline/ResolveXML.hpp"
#include "brevlund/timeline/TrackOccupancy.hpp"

namespace brevlund::ResolveXML {

namespace {

const char* const unsyncedPrefix = "[UNSYNCED] ";
const char* const olderUnsyncedPrefix = "[NESINCRONIZAT] ";
const char* const markerName = "UNSYNCED";
const char* const olderMarkerName = "NESINCRONIZAT";
const char* const commentPrefix = "Quenlar: ";
const char* const redLabel = "Red";

const char* const startBeforeTimelineText =
    "A camera would start before the timeline. The reference remains locked: adjust or deselect that "
    "offset. To preserve the opening section, add space before all clips in Resolve and export the XML "
    "again.";
const char* const rangeText = "The resulting timeline exceeds the supported XML range.";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// value + by as a timeline position: a result beyond the largest frame the XML
// may hold would make a timeline that no import reads back.
std::int64_t movedFrame(std::int64_t value, std::int64_t by) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(value, by, &result) || result > maximumFrame || result < -maximumFrame)
        throw XMLExportError(rangeText);
    return result;
}

// A marker that an earlier export of ours wrote on a clip item.
bool isOwnMarker(const XmlElement& marker) {
    std::optional<std::string> name = text(marker, "name");
    std::optional<std::string> comment = text(marker, "comment");
    return name && (*name == markerName || *name == olderMarkerName) && comment &&
           startsWith(*comment, commentPrefix);
}

std::vector<XmlElement> tracksOf(const XmlElement& sequence, const std::string& kind) {
    XmlElement media = sequence.firstChild("media");
    XmlElement element = media ? media.firstChild(kind) : XmlElement();
    return element ? element.children("track") : std::vector<XmlElement>();
}

// The clip item elements of every track of both kinds, as the document has them now.
struct ClipItemTable {
    std::vector<std::vector<XmlElement>> video;
    std::vector<std::vector<XmlElement>> audio;

    explicit ClipItemTable(const XmlElement& sequence) {
        for (const XmlElement& track : tracksOf(sequence, "video"))
            video.push_back(track.children("clipitem"));
        for (const XmlElement& track : tracksOf(sequence, "audio"))
            audio.push_back(track.children("clipitem"));
    }

    XmlElement at(const XMLSyncItem& item) const {
        const auto& tracks = item.kind == "video" ? video : audio;
        if (item.track >= 0 && static_cast<std::size_t>(item.track) < tracks.size()) {
            const auto& clipItems = tracks[static_cast<std::size_t>(item.track)];
            if (item.position >= 0 && static_cast<std::size_t>(item.position) < clipItems.size())
                return clipItems[static_cast<std::size_t>(item.position)];
        }
        // The coordinates were recorded from these very bytes at import.
        throw std::logic_error("The stored timeline does not hold the clip item " + item.key + ".");
    }
};

// Takes away the marks that an earlier export left on a clip that is now placed.
void removeEarlierMark(XmlElement clipItem) {
    std::optional<std::string> name = text(clipItem, "name");
    if (!name)
        return;
    std::string prefix;
    if (startsWith(*name, unsyncedPrefix))
        prefix = unsyncedPrefix;
    else if (startsWith(*name, olderUnsyncedPrefix))
        prefix = olderUnsyncedPrefix;
    else
        return;
    setText(clipItem, "name", name->substr(prefix.size()));
    for (XmlElement marker : clipItem.children("marker")) {
        if (isOwnMarker(marker))
            marker.detach();
    }
    if (XmlElement labels = clipItem.firstChild("labels")) {
        if (XmlElement label2 = labels.firstChild("label2"); label2 && label2.text() == redLabel)
            label2.detach();
    }
}

void mark(XmlDocument& document, XmlElement clipItem, const XMLSyncItem& item, const std::string& reason) {
    std::string name = text(clipItem, "name").value_or(item.clip.name);
    if (!startsWith(name, unsyncedPrefix) && !startsWith(name, olderUnsyncedPrefix))
        setText(clipItem, "name", unsyncedPrefix + name);
    XmlElement labels = clipItem.firstChild("labels");
    if (!labels)
        labels = clipItem.appendChild("labels");
    setText(labels, "label2", redLabel);
    if (item.kind != "video")
        return;
    XmlElement marker;
    for (const XmlElement& candidate : clipItem.children("marker")) {
        if (isOwnMarker(candidate)) {
            marker = candidate;
            break;
        }
    }
    const bool reused = static_cast<bool>(marker);
    if (!reused)
        marker = document.createElement("marker");
    setText(marker, "name", markerName);
    setText(marker, "comment", commentPrefix + reason);
    set(marker, "in", integer(clipItem, "in"));
    set(marker, "out", -1);
    if (!reused)
        clipItem.append(marker);
}

struct Placed {
    std::size_t item;   // index in the project's items
    std::int64_t start; // new position
    std::int64_t end;
};

} // namespace

void setText(XmlElement element, std::string_view name, std::string_view text) {
    if (XmlElement child = element.firstChild(name))
        child.setText(text);
    else
        element.appendChild(name, text);
}

void set(XmlElement element, std::string_view name, std::int64_t value) {
    setText(element, name, integerText(value));
}

std::string write(const XMLSyncProject& project, const FrameMoves& deltas, const UnsyncedReasons& unsynced,
                  const std::optional<std::string>& timelineName) {
    const std::vector<XMLSyncItem>& items = project.items();

    // 1-3. The stored document, its one sequence, the name.
    XmlDocument document = parse(project.data());
    std::vector<XmlElement> sequences = document.select("//sequence");
    if (sequences.empty())
        throw std::logic_error("The stored timeline has no sequence.");
    XmlElement sequence = sequences.front();
    if (timelineName)
        setText(sequence, "name", *timelineName);

    // 4. Clip item ids -> item keys. Empty ids may repeat, but no link names
    // the empty id, so they are not entered.
    std::unordered_map<std::string, std::string> keyOfID;
    for (const XMLSyncItem& item : items) {
        if (item.originalID && !item.originalID->empty())
            keyOfID.emplace(*item.originalID, item.key);
    }

    // 5. Every link of a clip item with the key of the item it names.
    std::vector<std::pair<XmlElement, std::string>> links;
    for (const XmlElement& link : sequence.select(".//clipitem/link")) {
        std::optional<std::string> reference = linkReference(link);
        if (!reference)
            continue;
        auto byID = keyOfID.find(*reference);
        links.emplace_back(link, byID != keyOfID.end() ? byID->second : *reference);
    }

    // 6. New positions, and the shift that keeps them at frame 0 or later.
    auto moveOf = [&](const XMLSyncItem& item) {
        auto found = deltas.find(item.key);
        return found == deltas.end() ? std::int64_t{0} : found->second;
    };
    std::vector<std::int64_t> newStart(items.size());
    std::vector<std::int64_t> newEnd(items.size());
    std::int64_t minStart = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        newStart[i] = movedFrame(items[i].start, moveOf(items[i]));
        newEnd[i] = movedFrame(items[i].end, moveOf(items[i]));
        minStart = i == 0 ? newStart[i] : std::min(minStart, newStart[i]);
    }
    std::int64_t shift = 0;
    if (minStart < 0) {
        if (project.layout().isAnchored())
            throw XMLExportError(startBeforeTimelineText);
        shift = -minStart;
    }
    std::int64_t largestEnd = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        newStart[i] = movedFrame(newStart[i], shift);
        newEnd[i] = movedFrame(newEnd[i], shift);
    }

    // 7. Positions, mark removal and marking, item by item.
    const ClipItemTable clipItems(sequence);
    std::unordered_map<std::string, XmlElement> elementOf;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const XMLSyncItem& item = items[i];
        XmlElement clipItem = clipItems.at(item);
        elementOf[item.key] = clipItem;
        set(clipItem, "start", newStart[i]);
        set(clipItem, "end", newEnd[i]);
        largestEnd = std::max(largestEnd, newEnd[i]);
        auto reason = unsynced.find(item.key);
        if (timelineName && deltas.count(item.key) && reason == unsynced.end())
            removeEarlierMark(clipItem);
        if (reason != unsynced.end())
            mark(document, clipItem, item, reason->second);
    }

    // 8. Per track: refuse a new or enlarged overlap, then put the clip items
    // in timeline order as one run where the first of them stood.
    std::map<std::pair<std::string, std::int64_t>, std::vector<Placed>> itemsOnTrack;
    for (std::size_t i = 0; i < items.size(); ++i)
        itemsOnTrack[{items[i].kind, items[i].track}].push_back({i, newStart[i], newEnd[i]});
    std::unordered_map<std::string, std::int64_t> newPosition;
    for (const std::string kind : {"video", "audio"}) {
        std::vector<XmlElement> tracks = tracksOf(sequence, kind);
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            std::vector<Placed> list = std::move(itemsOnTrack[{kind, static_cast<std::int64_t>(t)}]);
            std::stable_sort(list.begin(), list.end(),
                             [](const Placed& a, const Placed& b) { return a.start < b.start; });
            // Sorted by new start, a clip needs holding only against the clips
            // that start before it ends.
            for (std::size_t a = 0; a < list.size(); ++a) {
                for (std::size_t b = a + 1; b < list.size(); ++b) {
                    if (list[b].start >= list[a].end)
                        break;
                    const XMLSyncItem& first = items[list[a].item];
                    const XMLSyncItem& second = items[list[b].item];
                    if (collide({first.start, first.end, list[a].start, list[a].end},
                                {second.start, second.end, list[b].start, list[b].end}))
                        throw XMLExportError("Synchronization would overlap clips on track " +
                                             std::string(kind == "video" ? "V" : "A") +
                                             integerText(static_cast<std::int64_t>(t) + 1) +
                                             ". Adjust the offset or deselect one clip move.");
                }
            }
            std::vector<XmlElement> trackClipItems = tracks[t].children("clipitem");
            std::size_t insertionPoint =
                trackClipItems.empty() ? 0 : trackClipItems.front().indexInParent().value_or(0);
            for (XmlElement clipItem : trackClipItems)
                clipItem.detach();
            std::vector<XmlElement> run;
            for (std::size_t j = 0; j < list.size(); ++j) {
                const std::string& key = items[list[j].item].key;
                run.push_back(elementOf.at(key));
                newPosition[key] = static_cast<std::int64_t>(j) + 1;
            }
            tracks[t].insert(run, insertionPoint);
        }
    }

    // 9. Links that name their target by index follow it.
    for (const auto& [link, target] : links) {
        auto position = newPosition.find(target);
        if (position == newPosition.end())
            continue;
        if (std::optional<std::string> index = text(link, "clipindex"); index && !index->empty())
            set(link, "clipindex", position->second);
    }

    // 10. Sequence marks and selection move with the whole timeline.
    if (shift >= 1) {
        auto shiftPositions = [&](XmlElement element) {
            for (const char* name : {"in", "out"}) {
                XmlElement child = element.firstChild(name);
                if (!child)
                    continue;
                std::optional<std::int64_t> value = wholeNumber(child.text());
                if (value && *value >= 0)
                    set(element, name, movedFrame(*value, shift));
            }
        };
        for (const XmlElement& marker : sequence.children("marker"))
            shiftPositions(marker);
        shiftPositions(sequence);
    }

    // 11. The duration never shrinks.
    std::optional<std::string> durationText = text(sequence, "duration");
    std::int64_t duration = durationText ? wholeNumber(*durationText).value_or(0) : 0;
    set(sequence, "duration", std::max(movedFrame(duration, shift), largestEnd));

    // 12. Bare file references become full definitions, so that every clip item
    // names its file whatever order the clips now have.
    const FileDefinitions definitions = fileDefinitions(document);
    for (XmlElement file : document.select("//clipitem/file")) {
        if (std::optional<std::string> path = text(file, "pathurl"); path && !path->empty())
            continue;
        std::optional<std::string> id = file.attribute("id");
        auto definition = id ? definitions.find(*id) : definitions.end();
        if (definition == definitions.end())
            continue;
        XmlElement parent = file.parent();
        std::optional<std::size_t> index = file.indexInParent();
        if (!parent || !index)
            continue;
        file.detach();
        parent.insert(definition->second.copy(), *index);
    }

    // 13. Pretty-printed, declared as UTF-8 (the bytes were read as UTF-8
    // whatever the original declaration said).
    return document.serialize(true);
}

} // namespace brevlund::ResolveXML
