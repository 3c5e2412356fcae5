// Generated multi-track timelines with everything that makes an export work
// hard at once: clips that already overlap on their track, a long clip before
// short ones, disabled clips, video without camera audio, bare file references,
// links by index, and placements that collide, miss the reference, start before
// the timeline or are missing. The export must give exactly the bytes and the
// lists that the straightforward per-pair algorithm gave (recorded below), and
// the labels must equal those of a plain scan over every item.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/platform/Sha256.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;

namespace {

std::string number(std::int64_t value) {
    return integerText(value);
}

std::string rate() {
    return "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>";
}

struct GeneratedClip {
    std::string id;
    std::string file;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t in = 0;
    bool enabled = true;
    std::vector<std::string> links; // linkclipref texts, or item keys written by index
};

// Three video tracks and five audio tracks: cameras as video on V1/V2 linked
// with their audio on A1/A2, audio-only cameras on A3 whose files are also
// camera video (so they are never taken for the reference), video without
// audio on V3 after one long clip, a disabled track-mate here and there, and
// the recorder on A5 over the whole edit. (B-roll without audio becomes a
// camera of its own in the automatic layout.)
std::string generatedTimeline(std::uint64_t seed) {
    SeededRandom random(seed);
    std::vector<std::vector<GeneratedClip>> video(3);
    std::vector<std::vector<GeneratedClip>> audio(5);
    std::int64_t end = 0;
    for (int camera = 0; camera < 2; ++camera) {
        std::int64_t cursor = static_cast<std::int64_t>(random.below(40));
        for (int n = 0; n < 30; ++n) {
            GeneratedClip clip;
            const std::string name = "cam" + number(camera) + "-" + number(n);
            clip.file = name + ".mov";
            // Now and then the clip starts a little before the previous one ends.
            const bool overlapping = n > 0 && random.below(6) == 0;
            clip.start = overlapping ? cursor - static_cast<std::int64_t>(1 + random.below(8))
                                     : cursor + static_cast<std::int64_t>(random.below(30));
            clip.end = clip.start + 40 + static_cast<std::int64_t>(random.below(120));
            clip.in = static_cast<std::int64_t>(random.below(50));
            clip.enabled = random.below(15) != 0;
            GeneratedClip sound = clip;
            clip.id = name + "-v";
            sound.id = name + "-a";
            // Half the links name their clip by id, the others by track and index.
            if (random.below(2) == 0) {
                clip.links = sound.links = {clip.id, sound.id};
            } else {
                const std::string index = number(n + 1);
                clip.links = sound.links = {"video-" + number(camera + 1) + "-" + index,
                                            "audio-" + number(camera + 1) + "-" + index};
            }
            sound.enabled = random.below(20) != 0;
            video[static_cast<std::size_t>(camera)].push_back(clip);
            audio[static_cast<std::size_t>(camera)].push_back(sound);
            cursor = clip.end;
        }
        end = std::max(end, cursor);
    }
    std::int64_t cursor = 0;
    for (int n = 0; n < 12; ++n) {
        GeneratedClip clip;
        clip.id = "solo-" + number(n);
        clip.file = "cam" + number(static_cast<std::int64_t>(random.below(2))) + "-" +
                    number(static_cast<std::int64_t>(random.below(30))) + ".mov";
        clip.start = cursor + static_cast<std::int64_t>(random.below(200));
        clip.end = clip.start + 30 + static_cast<std::int64_t>(random.below(300));
        clip.in = 200 + static_cast<std::int64_t>(random.below(50));
        audio[2].push_back(clip);
        cursor = clip.end;
    }
    end = std::max(end, cursor);
    cursor = 0;
    for (int n = 0; n < 10; ++n) {
        GeneratedClip clip;
        clip.id = "broll-" + number(n);
        clip.file = "broll-" + number(n) + ".mov";
        clip.start = cursor + static_cast<std::int64_t>(random.below(60));
        // The first b-roll clip runs long, the others are short.
        clip.end = clip.start + (n == 0 ? 1500 : 20 + static_cast<std::int64_t>(random.below(100)));
        clip.enabled = random.below(8) != 0;
        video[2].push_back(clip);
        cursor = clip.end;
    }
    end = std::max(end, cursor);
    GeneratedClip recorder;
    recorder.id = "rec";
    recorder.file = "rec.wav";
    recorder.end = end + 500;
    audio[4].push_back(recorder);

    std::set<std::string> defined;
    auto clipItem = [&](const GeneratedClip& clip, bool sound) {
        std::string text = "<clipitem id=\"" + clip.id + "\"><name>" + clip.id + "</name>" + rate() +
                           "<start>" + number(clip.start) + "</start><end>" + number(clip.end) +
                           "</end><enabled>" + (clip.enabled ? "TRUE" : "FALSE") + "</enabled><in>" +
                           number(clip.in) + "</in><out>" + number(clip.in + clip.end - clip.start) +
                           "</out>";
        if (defined.insert(clip.file).second)
            text += "<file id=\"" + clip.file + "\"><name>" + clip.file + "</name><pathurl>file:///media/" +
                    clip.file + "</pathurl>" + rate() + "</file>";
        else
            text += "<file id=\"" + clip.file + "\"/>";
        if (sound)
            text += "<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack>";
        for (const std::string& link : clip.links) {
            if (link.rfind("video-", 0) == 0 || link.rfind("audio-", 0) == 0) {
                const std::size_t dash = link.rfind('-');
                text += "<link><mediatype>" + link.substr(0, 5) + "</mediatype><trackindex>" +
                        link.substr(6, dash - 6) + "</trackindex><clipindex>" + link.substr(dash + 1) +
                        "</clipindex></link>";
            } else {
                text += "<link><linkclipref>" + link + "</linkclipref></link>";
            }
        }
        return text + "</clipitem>";
    };
    auto tracks = [&](const std::vector<std::vector<GeneratedClip>>& list, bool sound) {
        std::string text;
        for (const auto& track : list) {
            text += "<track>";
            for (const GeneratedClip& clip : track)
                text += clipItem(clip, sound);
            text += "<enabled>TRUE</enabled><locked>FALSE</locked></track>";
        }
        return text;
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\"><sequence>"
           "<name>Generated</name><duration>" +
           number(recorder.end) + "</duration>" + rate() + "<in>-1</in><out>-1</out><media><video>" +
           tracks(video, false) + "</video><audio>" + tracks(audio, true) +
           "</audio></media></sequence></xmeml>\n";
}

struct Placements {
    std::map<std::string, XMLSyncPlacement> offsets;
    std::map<std::string, double> confidence;
    std::map<std::string, XMLSyncPlacement> valid;   // the offsets that are small moves
    std::map<std::string, XMLSyncPlacement> uniform; // every camera two frames later
};

// Mostly small moves that now and then run into a neighbour, with scores that
// often tie; a few placements that are invalid in each of the ways an export
// parks a camera for.
Placements generatedPlacements(const XMLSyncProject& project, std::uint64_t seed) {
    SeededRandom random(seed);
    const XMLSyncClip& recorder = project.recorderClips().front();
    Placements result;
    std::uint64_t count = 0;
    for (const XMLSyncClip& camera : project.cameraClips()) {
        // The first cameras are refused in every way, then one in eight at random.
        const std::uint64_t kind = count < 5 ? count++ : random.below(40);
        if (kind == 0)
            continue;
        const std::int64_t start = project.frameRate().frames(camera.timelineStart);
        std::int64_t move = static_cast<std::int64_t>(random.below(81)) - 40;
        if (kind == 1)
            move = -start - 1; // just before the timeline
        if (kind == 2)
            move = 1000000; // beyond the reference
        auto offsetFor = [&](std::int64_t frames) {
            const double target = camera.timelineStart + static_cast<double>(frames) / 25.0;
            return target - recorder.timelineStart - camera.sourceIn + recorder.sourceIn;
        };
        result.uniform[camera.id] = XMLSyncPlacement{recorder.id, offsetFor(2)};
        double offset = offsetFor(move);
        if (kind == 3)
            offset = std::numeric_limits<double>::quiet_NaN();
        result.offsets[camera.id] = XMLSyncPlacement{kind == 4 ? "nobody" : recorder.id, offset};
        result.confidence[camera.id] = static_cast<double>(random.below(5)) / 4.0;
        if (kind >= 5 && start + move >= 0)
            result.valid[camera.id] = result.offsets[camera.id];
    }
    return result;
}

// Everything an export returns besides the document, one line per entry.
std::string listed(const XMLSyncExportResult& result) {
    std::string text = result.timelineName + "\n";
    for (const std::string& id : result.alignedClipIDs)
        text += "aligned " + id + "\n";
    for (const XMLDeferredClip& clip : result.deferred)
        text += "deferred " + clip.id + " " + clip.name + " " + clip.reason + " " +
                shortestText(clip.timelineStart) + "\n";
    for (const XMLRedMarkerTarget& target : result.redMarkers)
        text += "marker " + number(target.track) + " " + number(target.startFrame) + " " +
                number(target.endFrame) + " " + target.sourceURL.string() + " " + target.name + " " +
                target.reason + "\n";
    return text;
}

// The label of a set of item keys as a plain scan over every item gives it.
std::string scannedLabel(const XMLSyncProject& project, const std::set<std::string>& keys) {
    std::vector<std::string> labels;
    for (const XMLSyncItem& item : project.items()) {
        if (keys.count(item.key))
            labels.push_back((item.kind == "audio" ? "A" : "V") + number(item.track + 1));
    }
    // Track labels differ only in their number, and every label here is short.
    std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
        return a[0] != b[0] ? a[0] < b[0] : a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    std::string joined;
    for (const std::string& label : labels)
        joined += (joined.empty() ? "" : " \u00B7 ") + label;
    return joined;
}

} // namespace

TEST(GeneratedTimeline, ExportsMatchTheRecordedResults) {
    const char* const overlapV1 =
        "Synchronization would overlap clips on track V1. Adjust the offset or deselect one clip move.";
    struct Case {
        std::uint64_t seed;
        const char* data;    // SHA-256 of the exported document
        const char* listed;  // SHA-256 of everything else the export returns
        const char* strict;  // the strict export of the valid placements: its message or SHA-256
        const char* uniform; // the strict export of every camera moved by two frames
    } cases[] = {
        {1, "75f7d67774443cfaf6b1d4cbddf834f200d929b89e2e5a95a65a4251a761732a",
         "74dd99117f673dc733f781cf839033fcf6d8a89e8cab96d66019b64e45cfcbde", overlapV1,
         "fa6f673afaf3f51fda6a9c751790547de50b5dfce4058fc1eb33f58a32841bf5"},
        {2, "20acb9b6ad62bf99d8af2de198bdef3da2557b0f85c70390c3330d5ad5d2b80e",
         "41eaf556f5b5e72080dd6d507eaa9a911e9255a77ca7f5da9fc0812e269ab7b9", overlapV1, overlapV1},
        {3, "0e251251eb99933b0264725ef2a419d7c1ca366a535c2c4cdbddd28c6f1310e9",
         "b9953706331f742bf94bef2efbdd80c2458bb019b351158d5438e4824065569e", overlapV1,
         "efc8daf7deee07ad49a3b7be0c2b807256abc3d579195792828e89945e289939"},
    };
    for (const Case& c : cases) {
        XMLSyncProject project(generatedTimeline(c.seed), "/projects/Generated.xml",
                               XMLSyncLayout::automatic());
        Placements placements = generatedPlacements(project, c.seed);
        XMLSyncExportResult result =
            project.exportResolvingConflicts(placements.offsets, placements.confidence);
        // The timeline holds every kind of refusal the export parks for.
        const std::string text = listed(result);
        for (const char* reason : {"Suprapunere pe ", "No confirmed match", "Invalid offset or recorder",
                                   "Offset does not overlap", "Would start before the timeline"})
            EXPECT_NE(text.find(reason), std::string::npos) << c.seed << ": " << reason;
        EXPECT_EQ(sha256Hex(result.data), c.data) << c.seed;
        EXPECT_EQ(sha256Hex(text), c.listed) << c.seed << "\n" << text;
        auto strict = [&](const std::map<std::string, XMLSyncPlacement>& offsets) {
            try {
                return sha256Hex(project.exportByOffsets(offsets));
            } catch (const XMLExportError& error) {
                return std::string(error.what());
            }
        };
        EXPECT_EQ(strict(placements.valid), c.strict) << c.seed;
        EXPECT_EQ(strict(placements.uniform), c.uniform) << c.seed;
    }
}

TEST(GeneratedTimeline, LabelsAndLinkedVideoMatchAScanOverEveryItem) {
    for (std::uint64_t seed : {1, 2}) {
        XMLSyncProject project(generatedTimeline(seed), "/projects/Generated.xml",
                               XMLSyncLayout::automatic());
        for (const XMLSyncItem& item : project.items()) {
            std::set<std::string> keys = project.companions(item.key);
            if (keys.empty())
                keys.insert(item.key);
            EXPECT_EQ(project.trackLabel(item.key), scannedLabel(project, keys)) << item.key;
            std::optional<XMLSyncClip> video;
            for (const XMLSyncItem& candidate : project.items()) {
                if (candidate.kind == "video" && keys.count(candidate.key)) {
                    video = candidate.clip;
                    break;
                }
            }
            EXPECT_EQ(project.linkedVideo(item.key), video) << item.key;
        }
        std::set<std::string> reference = project.fixedItemKeys();
        for (const XMLSyncClip& clip : project.recorderClips())
            reference.insert(clip.id);
        EXPECT_EQ(project.referenceTrackLabel(), scannedLabel(project, reference));
        EXPECT_EQ(project.trackLabel("no-such-clip"), "");
        EXPECT_EQ(project.linkedVideo("no-such-clip"), std::nullopt);
    }
}
