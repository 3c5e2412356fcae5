// The import: xmeml bytes -> a validated XMLSyncProject, or one message.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/platform/XmlUnicode.hpp"
#include "brevlund/timeline/ResolveXML.hpp"
#include "brevlund/timeline/XMLLayoutDetection.hpp"
#include "brevlund/timeline/XMLStereoGrouping.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

namespace brevlund {

namespace {

using namespace ResolveXML;
using Kind = XMLSyncLayout::Kind;

// Descends from the sequence through its media element to the section named by kind. Where either
// level is absent the list is empty, so a sequence without an audio section has zero audio tracks
// and causes no error here.
std::vector<XmlElement> tracksOf(const XmlElement& sequence, const char* kind) {
    XmlElement media = sequence.firstChild("media");
    XmlElement element = media ? media.firstChild(kind) : XmlElement();
    return element ? element.children("track") : std::vector<XmlElement>();
}

// Only an explicit FALSE, in any letter case, counts. Absent text gives false, so a clip item or
// track that says nothing about being enabled is taken as enabled.
bool isFalse(const std::optional<std::string>& text) {
    return text && uppercased(*text) == "FALSE";
}

// A speed change names a time remap in an effect id or effect name, or is the
// effect called exactly "speed".
bool hasSpeedChange(const XmlElement& clipItem) {
    // Lowercasing first lets "Time Remap" match. The two remap spellings match anywhere in the
    // text, but "speed" must be the whole text: an effect called "Speed" is caught, one called
    // "Speed Lines" is not.
    for (const XmlElement& node : clipItem.select(".//effectid | .//effect/name")) {
        std::string text = lowercased(node.text());
        if (text.find("timeremap") != std::string::npos || text.find("time remap") != std::string::npos ||
            text == "speed")
            return true;
    }
    return false;
}

// Turns zero-based positions into a one-based key: the third clip on the first video track is
// "video-1-3". The track is the physical one, so the two channels of a stereo clip get different
// keys. The key also becomes the clip's id, by which the exports find the item again.
std::string itemKey(const std::string& kind, std::size_t track, std::size_t clip) {
    return kind + "-" + integerText(static_cast<std::int64_t>(track + 1)) + "-" +
           integerText(static_cast<std::int64_t>(clip + 1));
}

// Companions of the fixed layouts: everything joined to a camera item or an
// enabled video item, by links or by sharing a clip, must lie on its track number.
CompanionMap fixedCompanions(const std::vector<XMLSyncItem>& items,
                             const std::vector<std::size_t>& cameraItems) {
    // A link may name its target by xmeml id or by item key, so there is one table for each
    // spelling.
    std::unordered_map<std::string, std::size_t> positionByKey;
    std::unordered_map<std::string, std::size_t> positionByID;
    for (std::size_t i = 0; i < items.size(); ++i) {
        positionByKey.emplace(items[i].key, i);
        if (items[i].originalID)
            positionByID[*items[i].originalID] = i;
    }
    // An undirected graph over item indexes: links and shared clips are its edges, and a connected
    // component is a set of items that must move together.
    std::vector<std::vector<std::size_t>> adjacent(items.size());
    // Records the edge on both sides, so a link written on only one of two clips still ties them
    // both ways.
    auto join = [&](std::size_t a, std::size_t b) {
        adjacent[a].push_back(b);
        adjacent[b].push_back(a);
    };
    // Links of all items are resolved here, disabled ones included, so a single dangling link
    // refuses the import even when no camera item is involved.
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (const std::string& reference : items[i].links) {
            auto byID = positionByID.find(reference);
            std::size_t target;
            // The id table is asked first; the key table decides only when no item carries that
            // id.
            if (byID != positionByID.end()) {
                target = byID->second;
            } else if (auto byKey = positionByKey.find(reference); byKey != positionByKey.end()) {
                target = byKey->second;
            } else {
                throw XMLExportError("An audio-video link points to a clip missing from the XML: " +
                                     reference + ".. Export the timeline from Resolve again.");
            }
            join(i, target);
        }
    }
    // Items on one logical track with equal range keys count as the same clip, such as the two
    // channels of a stereo recording, and are joined even when the XML has no link between them.
    std::map<std::string, std::vector<std::size_t>> sameClip;
    for (std::size_t i = 0; i < items.size(); ++i)
        sameClip[integerText(items[i].logicalTrack) + "|" + rangeKey(items[i])].push_back(i);
    // Joining each member to the first is enough to connect the whole list: three members need two
    // edges, not three.
    for (const auto& [key, members] : sameClip) {
        for (std::size_t k = 1; k < members.size(); ++k)
            join(members.front(), members[k]);
    }

    // Every start item reaches exactly its connected component, so each
    // component is walked once and its key set shared.
    constexpr std::size_t unvisited = static_cast<std::size_t>(-1);
    // Holds the component number of each item. That number also indexes uniformTrack and keysOf,
    // which therefore have to grow together.
    std::vector<std::size_t> componentOf(items.size(), unvisited);
    std::vector<bool> uniformTrack;
    std::vector<std::shared_ptr<const std::set<std::string>>> keysOf;
    // Walks the component of start with an explicit stack and returns its number, or returns the
    // known number at once if an earlier start has already reached it. The number is taken from
    // the size of keysOf before the push, so it matches the slot filled at the end of the walk.
    auto component = [&](std::size_t start) {
        if (componentOf[start] != unvisited)
            return componentOf[start];
        std::size_t id = keysOf.size();
        auto keys = std::make_shared<std::set<std::string>>();
        bool uniform = true;
        std::vector<std::size_t> stack{start};
        componentOf[start] = id;
        while (!stack.empty()) {
            std::size_t current = stack.back();
            stack.pop_back();
            keys->insert(items[current].key);
            // Compares logical tracks across both kinds, so video on V1 may be joined to audio on
            // A1 but not to A2. Equality with the start item means equality among all members, so
            // the result does not depend on which member the walk began with.
            if (items[current].logicalTrack != items[start].logicalTrack)
                uniform = false;
            for (std::size_t next : adjacent[current]) {
                if (componentOf[next] != unvisited)
                    continue;
                // Marked when pushed, not when popped, so an item reachable by several edges
                // enters the stack only once and cycles end.
                componentOf[next] = id;
                stack.push_back(next);
            }
        }
        keysOf.push_back(std::move(keys));
        uniformTrack.push_back(uniform);
        return id;
    };

    // Only camera items and enabled video items start a walk. A component that contains neither,
    // such as reference clips linked only among themselves, is not checked for a uniform track and
    // gets no entry.
    std::vector<std::size_t> starts = cameraItems;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind == "video" && items[i].enabled)
            starts.push_back(i);
    }
    CompanionMap companions;
    for (std::size_t start : starts) {
        std::size_t id = component(start);
        if (!uniformTrack[id])
            throw XMLExportError(
                "Links for a clip on A" + integerText(items[start].logicalTrack + 1) +
                " includes another camera or A3. Separate the links before synchronizing; A3 must "
                "remain locked.");
        // Starts in the same component share one key set through the pointer instead of each
        // holding a copy.
        companions[items[start].key] = keysOf[id];
    }
    return companions;
}

} // namespace

// Validates and converts in one pass, throwing at the first problem, so a project that exists has
// passed each check. The order matters: the sequence rate is needed to turn positions into
// seconds, logical audio tracks must be known before items are built, and cameras and companions
// are picked from the finished items. The parse reads data_ because the parameter has already been
// moved from.
XMLSyncProject::XMLSyncProject(std::string data, std::filesystem::path sourceURL, XMLSyncLayout layout)
    : sourceURL_(std::move(sourceURL)), layout_(layout), data_(std::move(data)) {
    // 1. The guarded parse. The import only reads the document.
    XmlDocument document = parse(data_, XmlDocument::Use::readingOnly);

    // 2. Exactly one sequence, nested ones included.
    std::vector<XmlElement> sequences = document.select("//sequence");
    // The search covers every depth, so a sequence nested in a clip raises the count to two and is
    // refused, as is a document with none.
    if (sequences.size() != 1)
        throw XMLExportError(
            "Export a single, simple timeline from Resolve. Multiple or nested timelines are not supported.");
    const XmlElement sequence = sequences.front();

    // 3. The sequence rate.
    frameRate_ = rate(sequence, std::nullopt);
    // Timeline positions are divided by this rate; a clip's in and out points use the clip's own
    // rate.
    const double sequenceRate = frameRate_.value();

    // 4. The duration is validated, then not used.
    if (integer(sequence, "duration") < 0)
        throw XMLExportError("Invalid timeline duration.");

    // 5. Marks and the selection: -1 (unset) up to the largest frame.
    for (const XmlElement& mark : sequence.select("marker/in | marker/out | in | out")) {
        std::optional<std::int64_t> value = wholeNumber(mark.text());
        if (!value || *value < -1 || *value > maximumFrame)
            throw XMLExportError("Invalid marker or selection position in the XML.");
    }

    // 6. The name.
    name_ = text(sequence, "name").value_or(sourceURL_.stem().string());

    // 7. Source clips only.
    if (!sequence.select(".//transitionitem | .//generatoritem | .//multiclip").empty())
        throw XMLExportError(
            "The timeline contains transitions, generators, or multicam clips. Export a timeline "
            "with source clips only for synchronization.");

    // 8. File definitions.
    const FileDefinitions files = fileDefinitions(document);

    // 9. Logical audio tracks.
    const std::vector<XmlElement> audioTracks = tracksOf(sequence, "audio");
    // Each group is one logical track, listing zero-based physical tracks. With groups {0, 1} and
    // {2}, logicalOf becomes 0, 0, 1 and audioTrackGroups_ becomes {1, 2} and {3}, the latter
    // counted from one.
    const std::vector<std::vector<std::int64_t>> groups =
        audioGroups(audioTracks, files, sequence, layout_.kind() != Kind::videoWithExternalAudio);
    std::vector<std::int64_t> logicalOf(audioTracks.size(), 0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<std::int64_t> numbers;
        for (std::int64_t physical : groups[g]) {
            logicalOf[static_cast<std::size_t>(physical)] = static_cast<std::int64_t>(g);
            numbers.push_back(physical + 1);
        }
        audioTrackGroups_.push_back(std::move(numbers));
    }
    const auto logicalCount = static_cast<std::int64_t>(groups.size());

    // 10. The layout's audio tracks.
    if (layout_.kind() == Kind::audioTracksToFixedReference) {
        // The count includes the reference track itself, so fewer than two would leave no track
        // for a camera.
        std::int64_t n = *layout_.referenceTrackCount();
        if (n < 2 || logicalCount != n)
            throw XMLExportError("Camera audio tracks must be followed by the reference track.");
    } else if (layout_.kind() == Kind::a1a2ToFixedA3 && logicalCount != 3) {
        throw XMLExportError(
            "Exactly three audio tracks are required: A1 and A2 for cameras, A3 for the recorder. "
            "The XML has " +
            integerText(logicalCount) +
            " tracks after stereo channels are combined. Check the Resolve track layout and export "
            "the XML again.");
    }

    // 11. Video tracks, empty ones included.
    const std::vector<XmlElement> videoTracks = tracksOf(sequence, "video");
    videoTrackCount_ = static_cast<std::int64_t>(videoTracks.size());

    // 12. Position-based layouts keep camera video on the first tracks.
    if (layout_.kind() != Kind::automatic) {
        // One video track is allowed per camera audio track: a count of 4 allows V1 to V3, and a
        // clip item on V4 is refused. Empty tracks beyond the limit pass, while a disabled clip
        // there is still refused.
        std::int64_t allowed =
            layout_.kind() == Kind::audioTracksToFixedReference ? *layout_.referenceTrackCount() - 1 : 2;
        for (std::size_t t = 0; t < videoTracks.size(); ++t) {
            if (static_cast<std::int64_t>(t) >= allowed && videoTracks[t].firstChild("clipitem"))
                throw XMLExportError("Place Camera 1 on V1 and Camera 2 on V2 before exporting the XML.");
        }
    }

    // 13-15. One item per clip item, video tracks first.
    const std::int64_t referenceIndex = layout_.referenceIndex();
    // Declared outside the loop over kinds, so an id used once for video and again for audio is
    // also a duplicate.
    std::set<std::string> seenIDs;
    std::set<std::string> filePaths;
    // Video items come before audio items in items_, and the order within a track follows the XML.
    // Later steps that keep the first of several equal clips depend on this order.
    for (const std::string kind : {"video", "audio"}) {
        const bool video = kind == "video";
        const std::vector<XmlElement>& tracks = video ? videoTracks : audioTracks;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            const std::optional<std::string> trackEnabled = text(tracks[t], "enabled");
            const std::vector<XmlElement> clipItems = tracks[t].children("clipitem");
            for (std::size_t c = 0; c < clipItems.size(); ++c) {
                const XmlElement& clipItem = clipItems[c];
                // Video has no grouping, so its logical track is its own index; the physical audio
                // tracks of one group share a number.
                const std::int64_t logicalTrack = video ? static_cast<std::int64_t>(t) : logicalOf[t];
                const std::optional<std::string> clipName = text(clipItem, "name");
                const std::string name = clipName.value_or("");

                if (hasSpeedChange(clipItem))
                    throw XMLExportError("Clip " + name +
                                         " has speed changes. Synchronize sources at their original speed.");

                XmlElement file = clipItem.firstChild("file");
                if (!file)
                    throw XMLExportError(
                        "A clip has no media reference. Nested timelines are not supported.");
                // A file element may be a bare reference by id to a definition given elsewhere. A
                // reference without an id takes the same error path as one with an unknown id.
                if (!file.firstChild("pathurl")) {
                    std::optional<std::string> id = file.attribute("id");
                    auto definition = id ? files.find(*id) : files.end();
                    if (definition == files.end())
                        throw XMLExportError("A file/id reference has no definition in the XML.");
                    // From here on file is the full definition, so the path and the file rate
                    // below are both read from it.
                    file = definition->second;
                }
                const std::filesystem::path location = localURL(file.firstChild("pathurl").text());
                filePaths.insert(location.string());

                // The rates are read from the outside in: the sequence rate is handed to the
                // file's lookup, and the file's rate to the clip's.
                const XMLFrameRate fileRate = rate(file, frameRate_);
                const XMLFrameRate clipRate = rate(clipItem, fileRate);
                const double clipRateValue = clipRate.value();

                const std::int64_t start = integer(clipItem, "start");
                const std::int64_t end = integer(clipItem, "end");
                const std::int64_t in = integer(clipItem, "in");
                const std::int64_t out = integer(clipItem, "out");
                // Empty and reversed ranges are refused, so both durations are at least one frame.
                // The -1 that xmeml writes for an edge next to a transition fails here too.
                if (start < 0 || end <= start || in < 0 || out <= in)
                    throw XMLExportError("Invalid times or edit points in clip " + name +
                                         ". Transitions are not supported.");

                // Both spans are below 2^60 frames, so the differences cannot overflow.
                const double sourceSpan = static_cast<double>(out - in) / clipRateValue;
                const double timelineSpan = static_cast<double>(end - start) / sequenceRate;
                // Tolerates about one frame of rounding in each rate. With both at 25 fps the
                // limit is 0.0808 s: 100 source frames against 102 timeline frames differ by 0.08
                // s and pass, while 103 differ by 0.12 s and fail.
                if (std::fabs(sourceSpan - timelineSpan) > 1.01 / clipRateValue + 1.01 / sequenceRate)
                    throw XMLExportError("Source duration does not match timeline duration: " + name +
                                         ".. Speed changes are not supported.");

                const std::optional<std::string> id = clipItem.attribute("id");
                // Items with a missing or empty id are exempt, since they are still told apart by
                // their keys.
                if (id && !id->empty() && !seenIDs.insert(*id).second)
                    throw XMLExportError("The XML contains duplicate clip identifiers.");

                XMLSyncItem item;
                item.key = itemKey(kind, t, c);
                item.originalID = id;
                item.kind = kind;
                item.track = static_cast<std::int64_t>(t);
                item.logicalTrack = logicalTrack;
                item.position = static_cast<std::int64_t>(c);
                item.start = start;
                item.end = end;
                // The in point is kept in frames together with its rate, besides the seconds in
                // the clip, so that the export can place very long timelines by whole frames where
                // seconds would blur them.
                item.in = in;
                item.rate = clipRate;
                // A link that yields no reference is skipped, and repeated references merge in the
                // set.
                for (const XmlElement& link : clipItem.children("link")) {
                    if (std::optional<std::string> reference = linkReference(link))
                        item.links.insert(*reference);
                }
                // 14. A disabled clip item or a disabled track disables the item.
                item.enabled = !isFalse(text(clipItem, "enabled")) && !isFalse(trackEnabled);
                // 15. Camera numbers.
                std::int64_t camera = 0;
                // Zero marks an item that is not a camera in the chosen layout. The automatic
                // layout numbers every item by its physical track, audio included, because cameras
                // are told from recorders only later, in detectTracks. The fixed layouts number
                // only audio before the reference track, by logical track, so both channels of a
                // stereo clip get the same number.
                switch (layout_.kind()) {
                case Kind::automatic:
                    camera = static_cast<std::int64_t>(t) + 1;
                    break;
                case Kind::videoWithExternalAudio:
                    camera = video ? static_cast<std::int64_t>(t) + 1 : 0;
                    break;
                case Kind::audioTracksToFixedReference:
                case Kind::a1a2ToFixedA3:
                    camera = !video && logicalTrack < referenceIndex ? logicalTrack + 1 : 0;
                    break;
                }
                // Source positions are in seconds of the media and start is in seconds of the
                // timeline, each divided by its own rate: an in point of 50 at 25 fps and a start
                // of 48 at 24 fps both give 2.0.
                item.clip = XMLSyncClip{item.key,
                                        clipName.value_or(location.filename().string()),
                                        camera,
                                        location,
                                        static_cast<double>(in) / clipRateValue,
                                        static_cast<double>(out) / clipRateValue,
                                        static_cast<double>(start) / sequenceRate,
                                        timelineSpan};
                items_.push_back(std::move(item));
            }
        }
    }

    // The items by key, for the labels and the export.
    for (std::size_t i = 0; i < items_.size(); ++i)
        itemIndex_.emplace(items_[i].key, i);

    // 16-18. Cameras, the reference, and what moves together.
    switch (layout_.kind()) {
    // The only layout that fills fixedItemKeys_; the others leave it empty.
    case Kind::automatic: {
        DetectedTracks detected = detectTracks(items_);
        cameraClips_ = std::move(detected.cameras);
        recorderClips_ = std::move(detected.recorders);
        companions_ = std::move(detected.companions);
        fixedItemKeys_ = std::move(detected.fixedKeys);
        break;
    }
    case Kind::videoWithExternalAudio: {
        // Filled from disabled video as well, before the enabled check, so that the sound of a
        // camera file is not mistaken for a recorder just because its video is switched off.
        std::set<std::filesystem::path> cameraFiles;
        for (const XMLSyncItem& item : items_) {
            if (item.kind != "video")
                continue;
            cameraFiles.insert(item.clip.source);
            if (item.enabled)
                cameraClips_.push_back(item.clip);
        }
        std::set<std::string> usedRanges;
        for (const XMLSyncItem& item : items_) {
            if (item.kind != "audio" || !item.enabled || cameraFiles.count(item.clip.source))
                continue;
            // Several audio items with the same range key, such as stereo channels, give one
            // recorder clip, the first in item order.
            if (usedRanges.insert(rangeKey(item)).second)
                recorderClips_.push_back(item.clip);
        }
        if (cameraClips_.empty())
            throw XMLExportError("The XML contains no active clips on V1/V2.");
        if (recorderClips_.empty())
            throw XMLExportError(
                "No recorder was found in the XML. Add the external audio to an audio track in the "
                "Resolve timeline before exporting.");
        break;
    }
    case Kind::audioTracksToFixedReference:
    case Kind::a1a2ToFixedA3: {
        // Runs parallel to cameraClips_, but holds item indexes, which fixedCompanions needs to
        // start its walks.
        std::vector<std::size_t> cameraItems;
        std::set<std::string> usedCameraRanges;
        std::set<std::string> usedReferenceRanges;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const XMLSyncItem& item = items_[i];
            if (item.kind != "audio" || !item.enabled)
                continue;
            if (item.logicalTrack < referenceIndex) {
                // The channels of one stereo clip give one camera clip.
                if (usedCameraRanges.insert(integerText(item.logicalTrack) + "|" + rangeKey(item)).second) {
                    cameraItems.push_back(i);
                    cameraClips_.push_back(item.clip);
                }
            } else if (item.logicalTrack == referenceIndex) {
                // The range key alone is enough here, since all these items lie on the one
                // reference track.
                if (usedReferenceRanges.insert(rangeKey(item)).second)
                    recorderClips_.push_back(item.clip);
            }
        }
        if (cameraClips_.empty())
            throw XMLExportError("The XML contains no active audio on A1/A2.");
        if (recorderClips_.empty())
            throw XMLExportError(
                "A3 contains no active audio. Place the recorder on A3 in Resolve before exporting.");
        // A second stereo channel left out of cameraItems still moves with its camera clip,
        // because fixedCompanions joins items that share a clip. This call can still refuse the
        // import, over a dangling link or a link across tracks.
        companions_ = fixedCompanions(items_, cameraItems);
        break;
    }
    }

    // 19. Every referenced file once, in path order.
    for (const std::string& path : filePaths)
        allFiles_.emplace_back(path);
}

} // namespace brevlund
