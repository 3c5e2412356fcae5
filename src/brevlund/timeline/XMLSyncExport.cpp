// The two exports of a synchronised timeline: the conflict-resolving one that
// parks what cannot be placed, and the strict one that fails instead. Both
// hand their moves to the timeline rewriter.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/timeline/TimelineRewriter.hpp"
#include "brevlund/timeline/TrackOccupancy.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

namespace brevlund {

namespace {

// Frame positions stay below 2^60.
constexpr std::int64_t frameCountLimit = std::int64_t{1} << 60;
constexpr double frameLimit = static_cast<double>(frameCountLimit);
constexpr std::int64_t positionLimit = frameCountLimit - 1;

const char* const noConfirmedMatch = "No confirmed match";
const char* const noCameraAudio = "Video has no linked camera audio";
const char* const invalidOffset = "Invalid offset or recorder";
const char* const outsideTimeline = "Offset falls outside the timeline";
const char* const noOverlap = "Offset does not overlap the reference segment";
const char* const incompatibleOffsets = "Linked clips have incompatible offsets";
const char* const beforeTimeline = "Would start before the timeline; the reference remains locked";

// Summed in seconds, positions that stay below 2^48 frames in all come out
// within a quarter frame of the exact sum; there the seconds decide the move.
constexpr double secondsFrameLimit = 281474976710656.0; // 2^48
// A double offset below 2^51 frames lies within an eighth of a frame of the
// whole frame it is meant to name, and its product with the rate within
// another eighth. Longer offsets no longer tell one frame from the next.
constexpr double offsetFrameLimit = 2251799813685248.0; // 2^51

// The timeline position, in seconds, at which the camera clip's first used
// frame is heard on the reference clip. The order of operations is part of the
// result.
double targetSeconds(const XMLSyncPlacement& placement, const XMLSyncClip& camera,
                     const XMLSyncClip& reference) {
    return (placement.offset + (reference.timelineStart + camera.sourceIn)) - reference.sourceIn;
}

// A source position counted in whole frames of the timeline, when it falls on one.
std::optional<std::int64_t> timelineFrames(std::int64_t frames, const XMLFrameRate& from,
                                           const XMLFrameRate& to) {
    if (frames == 0)
        return 0;
    if (from.ntsc != to.ntsc)
        return std::nullopt;
    const std::int64_t common = std::gcd(from.timebase, to.timebase);
    const std::int64_t divisor = from.timebase / common;
    std::int64_t result = 0;
    if (frames % divisor != 0 || __builtin_mul_overflow(frames / divisor, to.timebase / common, &result))
        return std::nullopt;
    return result;
}

// whole + fraction (|fraction| < 1) to the nearest integer, halves away from
// zero, without leaving the integers.
std::int64_t roundedSum(std::int64_t whole, double fraction) {
    if (whole > 0 || (whole == 0 && fraction >= 0))
        return whole + (fraction >= 0.5 ? 1 : fraction >= -0.5 ? 0 : -1);
    return whole + (fraction > 0.5 ? 1 : fraction > -0.5 ? 0 : -1);
}

// The move in frames that brings the camera clip's first used frame to where
// the placement hears it on the reference clip, or no value when that position
// lies beyond the frames a timeline holds or cannot be told to the frame. The
// placement's offset is finite and below 2^60 frames.
std::optional<std::int64_t> placementMove(const XMLFrameRate& rate, const XMLSyncPlacement& placement,
                                          const XMLSyncItem& camera, const XMLSyncItem& reference) {
    const double fps = rate.value();
    const double reach = (std::fabs(placement.offset) + reference.clip.timelineStart + camera.clip.sourceIn +
                          reference.clip.sourceIn + camera.clip.timelineStart) *
                         fps;
    if (reach < secondsFrameLimit)
        return rate.frames(targetSeconds(placement, camera.clip, reference.clip)) -
               rate.frames(camera.clip.timelineStart);

    // Seconds would blur single frames here: the timeline's own positions are
    // whole frames, and only the offset brings a fraction.
    const double offsetFrames = placement.offset * fps;
    const std::optional<std::int64_t> cameraIn = timelineFrames(camera.in, camera.rate, rate);
    const std::optional<std::int64_t> referenceIn = timelineFrames(reference.in, reference.rate, rate);
    if (!(std::fabs(offsetFrames) < offsetFrameLimit) || !cameraIn || !referenceIn)
        return std::nullopt;
    const double offsetWhole = std::trunc(offsetFrames);
    std::int64_t whole = 0;
    if (__builtin_sub_overflow(reference.start, *referenceIn, &whole) ||
        __builtin_add_overflow(whole, *cameraIn, &whole) ||
        __builtin_add_overflow(whole, static_cast<std::int64_t>(offsetWhole), &whole))
        return std::nullopt;
    const std::int64_t target = roundedSum(whole, offsetFrames - offsetWhole);
    if (target <= -frameCountLimit || target >= frameCountLimit)
        return std::nullopt;
    return target - camera.start;
}

struct Group {
    std::vector<std::size_t> members; // indexes into the project's items, ascending
    std::vector<std::size_t> anchors; // indexes into the project's camera clips, ascending
    std::size_t order = 0;
    std::optional<std::int64_t> delta;
    double score = 0;
    std::string reason = noConfirmedMatch;
};

std::string trackKey(const XMLSyncItem& item) {
    return item.kind + "-" + integerText(item.track);
}

} // namespace

XMLSyncExportResult
XMLSyncProject::exportResolvingConflicts(const std::map<std::string, XMLSyncPlacement>& offsets,
                                         const std::map<std::string, double>& confidence) const {
    // 1. Parking needs a reference that stays where it is.
    if (layout_.kind() == XMLSyncLayout::Kind::videoWithExternalAudio)
        throw XMLExportError("Exporting unmatched clips at the end requires a locked reference.");

    // 2. Tables.
    const double fps = frameRate_.value();
    std::unordered_map<std::string, std::size_t> cameraIndex;
    for (std::size_t c = 0; c < cameraClips_.size(); ++c)
        cameraIndex.emplace(cameraClips_[c].id, c);
    std::unordered_map<std::string, const XMLSyncClip*> referenceByID;
    for (const XMLSyncClip& clip : recorderClips_)
        referenceByID.emplace(clip.id, &clip);

    // 3. Placements only for cameras.
    for (const auto& entry : offsets) {
        if (!cameraIndex.count(entry.first))
            throw XMLExportError("The export contains an unknown camera identifier.");
    }

    // 4. Seeds: the cameras, then the video that is not the reference.
    std::vector<std::string> seeds;
    for (const XMLSyncClip& clip : cameraClips_)
        seeds.push_back(clip.id);
    for (const XMLSyncItem& item : items_) {
        if (item.kind == "video" && item.enabled && !fixedItemKeys_.count(item.key))
            seeds.push_back(item.key);
    }

    // 5. Groups of items that move together, each evaluated on its own.
    std::vector<Group> groups;
    std::set<std::string> seen;
    std::vector<bool> inGroup(items_.size(), false);
    for (const std::string& seed : seeds) {
        if (seen.count(seed))
            continue;
        std::set<std::string> keys = companions(seed);
        if (keys.empty())
            keys.insert(seed);
        Group group;
        for (const std::string& key : keys) {
            seen.insert(key);
            std::optional<std::size_t> found = itemIndex(key);
            // An item belongs to one group only, so that it is never moved twice.
            if (found && !inGroup[*found]) {
                inGroup[*found] = true;
                group.members.push_back(*found);
            }
            if (auto camera = cameraIndex.find(key); camera != cameraIndex.end())
                group.anchors.push_back(camera->second);
        }
        std::sort(group.members.begin(), group.members.end());
        std::sort(group.anchors.begin(), group.anchors.end());
        group.order = groups.size();

        if (group.anchors.empty()) {
            group.reason = noCameraAudio;
        } else if (std::all_of(group.anchors.begin(), group.anchors.end(),
                               [&](std::size_t c) { return offsets.count(cameraClips_[c].id) > 0; })) {
            std::set<std::int64_t> moves;
            std::vector<double> scores;
            std::optional<std::string> failure;
            for (std::size_t c : group.anchors) {
                const XMLSyncClip& anchor = cameraClips_[c];
                const XMLSyncPlacement& placement = offsets.at(anchor.id);
                auto reference = referenceByID.find(placement.recorderID);
                if (reference == referenceByID.end() || !std::isfinite(placement.offset) ||
                    std::fabs(placement.offset) * fps >= frameLimit) {
                    failure = invalidOffset;
                    break;
                }
                const XMLSyncClip& recorder = *reference->second;
                std::optional<std::int64_t> move = placementMove(
                    frameRate_, placement, items_[*itemIndex(anchor.id)], items_[*itemIndex(recorder.id)]);
                if (!move) {
                    failure = outsideTimeline;
                    break;
                }
                if (!(std::min(recorder.sourceOut, placement.offset + anchor.sourceOut) >
                      std::max(recorder.sourceIn, placement.offset + anchor.sourceIn))) {
                    failure = noOverlap;
                    break;
                }
                moves.insert(*move);
                auto score = confidence.find(anchor.id);
                scores.push_back(score != confidence.end() && std::isfinite(score->second) ? score->second
                                                                                           : 0.0);
            }
            if (failure) {
                group.reason = *failure;
            } else if (moves.size() > 1) {
                group.reason = incompatibleOffsets;
            } else {
                std::int64_t delta = *moves.begin();
                bool beforeStart = std::any_of(group.members.begin(), group.members.end(),
                                               [&](std::size_t i) { return items_[i].start + delta < 0; });
                if (beforeStart) {
                    group.reason = beforeTimeline;
                } else {
                    group.delta = delta;
                    group.score = *std::min_element(scores.begin(), scores.end());
                }
            }
        }
        groups.push_back(std::move(group));
    }

    // 6. Every item of no group stays where it is and occupies its track. Each
    // track learns first every position a clip may take on it.
    std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> positions;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!inGroup[i])
            positions[trackKey(items_[i])].emplace_back(items_[i].start, items_[i].end);
    }
    for (const Group& group : groups) {
        if (!group.delta)
            continue;
        for (std::size_t m : group.members)
            positions[trackKey(items_[m])].emplace_back(items_[m].start + *group.delta,
                                                        items_[m].end + *group.delta);
    }
    std::map<std::string, TrackOccupancy> occupied;
    for (const auto& [track, list] : positions)
        occupied.emplace(track, TrackOccupancy(list));
    std::int64_t endOfEdit = 0;
    auto occupy = [&](std::size_t i, std::int64_t move) {
        const XMLSyncItem& item = items_[i];
        occupied.at(trackKey(item))
            .place(i, TrackSpan{item.start, item.end, item.start + move, item.end + move});
        endOfEdit = std::max(endOfEdit, item.end + move);
    };
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!inGroup[i])
            occupy(i, 0);
    }

    // 7. Placement, best score first, ties by creation order. A member is held
    // against the clips already placed on its track, the earliest placed first.
    std::vector<std::size_t> byScore;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].delta)
            byScore.push_back(g);
    }
    std::stable_sort(byScore.begin(), byScore.end(),
                     [&](std::size_t a, std::size_t b) { return groups[a].score > groups[b].score; });
    ResolveXML::FrameMoves moves;
    std::vector<bool> placed(groups.size(), false);
    for (std::size_t g : byScore) {
        Group& group = groups[g];
        const std::int64_t delta = *group.delta;
        std::optional<std::string> collision;
        for (std::size_t m : group.members) {
            const XMLSyncItem& member = items_[m];
            std::optional<std::size_t> other =
                occupied.at(trackKey(member))
                    .firstCollision(
                        TrackSpan{member.start, member.end, member.start + delta, member.end + delta});
            if (other) {
                collision = "Suprapunere pe " + std::string(member.kind == "video" ? "V" : "A") +
                            integerText(member.logicalTrack + 1) + " cu " + items_[*other].clip.name;
                break;
            }
        }
        if (collision) {
            group.reason = *collision;
            continue;
        }
        placed[g] = true;
        for (std::size_t m : group.members) {
            occupy(m, delta);
            moves[items_[m].key] = delta;
        }
    }

    // 8. Parking after the end of the edit (the largest end of what now stays
    // or moved into place), in timeline order, two seconds apart.
    const std::int64_t gap = frameRate_.frames(2.0);
    std::vector<std::size_t> parkingOrder;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (!placed[g] && !groups[g].members.empty())
            parkingOrder.push_back(g);
    }
    auto firstStart = [&](std::size_t g) {
        std::int64_t start = items_[groups[g].members.front()].start;
        for (std::size_t m : groups[g].members)
            start = std::min(start, items_[m].start);
        return start;
    };
    std::stable_sort(parkingOrder.begin(), parkingOrder.end(),
                     [&](std::size_t a, std::size_t b) { return firstStart(a) < firstStart(b); });

    XMLSyncExportResult result;
    ResolveXML::UnsyncedReasons unsynced;
    for (std::size_t g : parkingOrder) {
        const Group& group = groups[g];
        std::int64_t smallestStart = firstStart(g);
        std::int64_t largestEnd = items_[group.members.front()].end;
        for (std::size_t m : group.members)
            largestEnd = std::max(largestEnd, items_[m].end);
        const std::int64_t span = largestEnd - smallestStart;
        if (endOfEdit >= (positionLimit - gap) - span)
            throw XMLExportError("The resulting timeline exceeds the supported XML range.");
        const std::int64_t newStart = endOfEdit + gap;
        const std::int64_t move = newStart - smallestStart;
        for (std::size_t m : group.members) {
            const XMLSyncItem& member = items_[m];
            moves[member.key] = move;
            unsynced[member.key] = group.reason;
            if (member.kind == "video")
                result.redMarkers.push_back(XMLRedMarkerTarget{member.track + 1, member.start + move,
                                                               member.end + move, member.clip.source,
                                                               member.clip.name, group.reason});
        }
        auto deferClip = [&](const XMLSyncClip& clip) {
            std::optional<std::size_t> found = itemIndex(clip.id);
            std::int64_t start = found ? items_[*found].start : 0;
            result.deferred.push_back(
                XMLDeferredClip{clip.id, clip.name, group.reason, static_cast<double>(start + move) / fps});
        };
        if (!group.anchors.empty()) {
            for (std::size_t c : group.anchors)
                deferClip(cameraClips_[c]);
        } else {
            for (std::size_t m : group.members) {
                if (items_[m].kind == "video")
                    deferClip(items_[m].clip);
            }
        }
        endOfEdit = newStart + span;
    }

    // 9-11. The aligned cameras, the new name, and the rewritten timeline.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (!placed[g])
            continue;
        for (std::size_t c : groups[g].anchors)
            result.alignedClipIDs.insert(cameraClips_[c].id);
    }
    result.timelineName = name_ + " \u2014 QNL";
    result.data = ResolveXML::write(*this, moves, unsynced, result.timelineName);
    return result;
}

std::string XMLSyncProject::exportByOffsets(const std::map<std::string, XMLSyncPlacement>& offsets) const {
    // 1. Nothing to move: the timeline exactly as imported.
    if (offsets.empty())
        return data_;

    // 2. Tables.
    const double fps = frameRate_.value();
    std::unordered_map<std::string, const XMLSyncClip*> cameraByID;
    for (const XMLSyncClip& clip : cameraClips_)
        cameraByID.emplace(clip.id, &clip);
    std::unordered_map<std::string, const XMLSyncClip*> referenceByID;
    for (const XMLSyncClip& clip : recorderClips_)
        referenceByID.emplace(clip.id, &clip);
    std::unordered_map<std::string, const XMLSyncItem*> itemByKey;
    for (const XMLSyncItem& item : items_)
        itemByKey.emplace(item.key, &item);

    // 3. Every placement must be valid and agree with the others.
    ResolveXML::FrameMoves moves;
    for (const auto& [cameraID, placement] : offsets) {
        auto camera = cameraByID.find(cameraID);
        auto reference = referenceByID.find(placement.recorderID);
        if (camera == cameraByID.end() || reference == referenceByID.end() ||
            !std::isfinite(placement.offset) || std::fabs(placement.offset) * fps >= frameLimit)
            throw XMLExportError("Invalid mapping or offset for XML export.");
        std::optional<std::int64_t> move = placementMove(frameRate_, placement, *itemByKey.at(cameraID),
                                                         *itemByKey.at(placement.recorderID));
        if (!move)
            throw XMLExportError("The offset cannot be represented in the timeline.");
        const std::int64_t delta = *move;

        if (layout_.isAnchored()) {
            std::set<std::string> members = companions(cameraID);
            if (members.empty())
                members.insert(cameraID);
            for (const std::string& key : members) {
                auto [entry, inserted] = moves.emplace(key, delta);
                if (!inserted && entry->second != delta)
                    throw XMLExportError(
                        "Linked clips have incompatible offsets. Check the selection and links.");
            }
            continue;
        }

        // Cameras are video clip items; their own audio moves with them when it
        // is linked to them or sits exactly where they sit.
        moves[cameraID] = delta;
        auto video = itemByKey.find(cameraID);
        if (video == itemByKey.end())
            continue;
        const XMLSyncItem& camItem = *video->second;
        const double halfFrame = 0.5 / fps;
        for (const XMLSyncItem& audio : items_) {
            if (audio.kind != "audio" || audio.clip.source != camItem.clip.source)
                continue;
            // A link names its clip by xmeml id or, without one, by item key.
            auto names = [](const XMLSyncItem& from, const XMLSyncItem& to) {
                return (to.originalID && from.links.count(*to.originalID)) || from.links.count(to.key);
            };
            bool linked = names(camItem, audio) || names(audio, camItem);
            bool identical = audio.start == camItem.start && audio.end == camItem.end &&
                             std::fabs(audio.clip.sourceIn - camItem.clip.sourceIn) < halfFrame &&
                             std::fabs(audio.clip.sourceOut - camItem.clip.sourceOut) < halfFrame;
            if (!linked && !identical)
                continue;
            auto [entry, inserted] = moves.emplace(audio.key, delta);
            if (!inserted && entry->second != delta)
                throw XMLExportError(
                    "An audio clip is linked to two different moves. Check the timeline links.");
        }
    }

    // 4. The rewrite checks starts and overlaps and keeps the name and marks.
    return ResolveXML::write(*this, moves, {}, std::nullopt);
}

} // namespace brevlund
