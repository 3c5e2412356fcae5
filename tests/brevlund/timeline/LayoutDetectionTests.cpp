/*
 * Feeds hand-built timeline items to the track detection and checks how it splits them into
 * cameras, recorders, locked keys and companion groups, or which message it throws. The helper
 * item() derives a whole item from a key, a path and a frame range, and ids() reduces the returned
 * clips to their keys for comparison. No XML is parsed here, so a failure points at the detection
 * or the range key and not at the reading of a project.
 */
#include <gtest/gtest.h>

#include "brevlund/core/Errors.hpp"
#include "brevlund/timeline/XMLLayoutDetection.hpp"

using namespace brevlund;
using Keys = std::vector<std::string>;

namespace {

const std::string noActiveClips = "The XML contains no active clips to synchronize.";
// Two opposite cases end in this message: two unlinked clips of a.wav are separate groups but one
// source, while a camera linked with rec.wav has two sources but only one group.
const std::string twoSources =
    "At least two independent sources are required for synchronization. All clips are "
    "linked to the same reference, or only one active source exists.";

// An item on the timeline at 25 frames per second; the key says kind, track and clip.
XMLSyncItem item(const std::string& key, const std::string& path, std::int64_t start, std::int64_t end,
                 std::set<std::string> links = {}, bool enabled = true,
                 std::optional<std::string> id = std::nullopt, double sourceIn = 0) {
    XMLSyncItem i;
    i.key = key;
    // The kind is the text before the first dash, so a key must start with "video-" or "audio-".
    // The item's track field is not set here.
    i.kind = key.substr(0, key.find('-'));
    i.originalID = id;
    i.start = start;
    i.end = end;
    i.links = std::move(links);
    i.enabled = enabled;
    // The source range gets the same length as the range on the timeline: frames 0 to 100 last 4
    // seconds, so a sourceIn of 8 gives a source end of 12.
    double duration = static_cast<double>(end - start) / 25.0;
    i.clip = XMLSyncClip{
        key, path, 1, path, sourceIn, sourceIn + duration, static_cast<double>(start) / 25.0, duration};
    return i;
}

// Keeps the order of the clips, so the tests also fix the order in which cameras and recorders are
// returned.
Keys ids(const std::vector<XMLSyncClip>& clips) {
    Keys keys;
    for (const XMLSyncClip& clip : clips)
        keys.push_back(clip.id);
    return keys;
}

} // namespace

// Links join items into groups, by item key or by xmeml id. A group is reference-like when its
// file appears nowhere as video, even disabled video. If no group qualifies, or no camera would
// remain, the file used furthest along the timeline is the reference: with ends at frames 100, 300
// and 200 that is b.wav, and on a tie the path that sorts first wins. A group is represented by
// its audio if it has some, otherwise by its video.
TEST(LayoutDetection, AutomaticDetectionTable) {
    struct Case {
        const char* what;
        std::vector<XMLSyncItem> items;
        Keys cameras;
        Keys recorders;
        std::set<std::string> fixedKeys;
        std::string error;
    } cases[] = {
        {"camera with linked audio and a separate recorder",
         {item("video-1-1", "/m/cam.mov", 0, 100, {"a1"}, true, "v1"),
          item("audio-1-1", "/m/cam.mov", 0, 100, {"v1"}, true, "a1"),
          item("audio-2-1", "/m/rec.wav", 0, 500)},
         {"audio-1-1"},
         {"audio-2-1"},
         {"audio-2-1"},
         ""},
        {"recorder channels on two tracks over the same range, unlinked",
         {item("video-1-1", "/m/cam.mov", 0, 100, {"audio-1-1"}), item("audio-1-1", "/m/cam.mov", 0, 100),
          item("audio-2-1", "/m/rec.wav", 0, 500), item("audio-3-1", "/m/rec.wav", 0, 500)},
         {"audio-1-1"},
         {"audio-2-1"},
         {"audio-2-1", "audio-3-1"},
         ""},
        {"a camera's own audio laid apart is never reference-like",
         {item("video-1-1", "/m/cam.mov", 0, 100),
          item("audio-1-1", "/m/cam.mov", 200, 300, {}, true, std::nullopt, 8),
          item("audio-2-1", "/m/rec.wav", 0, 500)},
         {"video-1-1", "audio-1-1"},
         {"audio-2-1"},
         {"audio-2-1"},
         ""},
        {"audio only: the file used furthest is the reference",
         {item("audio-1-1", "/m/a.wav", 0, 100), item("audio-2-1", "/m/b.wav", 0, 300),
          item("audio-3-1", "/m/c.wav", 0, 200)},
         {"audio-1-1", "audio-3-1"},
         {"audio-2-1"},
         {"audio-2-1"},
         ""},
        {"equal furthest use: the path that sorts first",
         {item("audio-1-1", "/m/b.wav", 0, 100), item("audio-2-1", "/m/a.wav", 0, 100)},
         {"audio-1-1"},
         {"audio-2-1"},
         {"audio-2-1"},
         ""},
        {"several reference-like groups while a camera exists",
         {item("video-1-1", "/m/cam.mov", 0, 100, {"audio-1-1"}), item("audio-1-1", "/m/cam.mov", 0, 100),
          item("audio-2-1", "/m/rec1.wav", 0, 500), item("audio-3-1", "/m/rec2.wav", 0, 500)},
         {"audio-1-1"},
         {"audio-2-1", "audio-3-1"},
         {"audio-2-1", "audio-3-1"},
         ""},
        {"a camera without audio is its video",
         {item("video-1-1", "/m/cam.mov", 0, 100), item("audio-1-1", "/m/rec.wav", 0, 500)},
         {"video-1-1"},
         {"audio-1-1"},
         {"audio-1-1"},
         ""},
        {"a disabled video still marks its file and its group",
         {item("video-1-1", "/m/cam.mov", 0, 100, {"audio-1-1"}, false),
          item("audio-1-1", "/m/cam.mov", 0, 100), item("video-2-1", "/m/cam2.mov", 0, 100, {}, false),
          item("audio-2-1", "/m/cam2.mov", 300, 400), item("audio-3-1", "/m/rec.wav", 0, 500)},
         {"audio-1-1", "audio-2-1"},
         {"audio-3-1"},
         {"audio-3-1"},
         ""},
        {"a disabled group reached by the fallback is still locked",
         {item("audio-1-1", "/m/a.wav", 0, 100), item("audio-2-1", "/m/b.wav", 0, 300),
          item("audio-3-1", "/m/b.wav", 400, 500, {}, false)},
         {"audio-1-1"},
         {"audio-2-1"},
         {"audio-2-1", "audio-3-1"},
         ""},
        {"links by item key and by xmeml id",
         {item("video-1-1", "/m/cam.mov", 0, 100, {"audio-1-1"}),
          item("audio-1-1", "/m/cam.mov", 0, 100, {}, true, "x"),
          item("video-2-1", "/m/cam.mov", 100, 200, {"x"}), item("audio-2-1", "/m/rec.wav", 0, 500)},
         {"audio-1-1"},
         {"audio-2-1"},
         {"audio-2-1"},
         ""},
        {"a reference group of video only gives its video",
         {item("video-1-1", "/m/cam.mov", 0, 100), item("audio-1-1", "/m/cam.mov", 200, 300),
          item("video-2-1", "/m/long.mov", 0, 1000), item("video-3-1", "/m/long.mov", 0, 1000)},
         {"video-1-1", "audio-1-1"},
         {"video-2-1"},
         {"video-2-1", "video-3-1"},
         ""},
        {"one active source",
         {item("audio-1-1", "/m/a.wav", 0, 100), item("audio-2-1", "/m/a.wav", 200, 300)},
         {},
         {},
         {},
         twoSources},
        {"everything linked into one group",
         {item("video-1-1", "/m/cam.mov", 0, 100, {"audio-1-1", "audio-2-1"}),
          item("audio-1-1", "/m/cam.mov", 0, 100), item("audio-2-1", "/m/rec.wav", 0, 500)},
         {},
         {},
         {},
         twoSources},
        {"everything disabled",
         {item("video-1-1", "/m/cam.mov", 0, 100, {}, false),
          item("audio-1-1", "/m/rec.wav", 0, 100, {}, false)},
         {},
         {},
         {},
         noActiveClips},
        {"no items", {}, {}, {}, {}, noActiveClips},
        {"a link to a missing clip",
         {item("video-1-1", "/m/cam.mov", 0, 100, {"audio-9-9"}), item("audio-1-1", "/m/rec.wav", 0, 100)},
         {},
         {},
         {},
         "Some audio-video links point to a clip that does not exist: audio-9-9. Export the XML from Resolve "
         "again."},
    };
    for (const Case& c : cases) {
        // A row with a message expects an exception and leaves its three lists unused; without the
        // ADD_FAILURE a call that returned normally would pass unnoticed.
        if (!c.error.empty()) {
            try {
                ResolveXML::detectTracks(c.items);
                ADD_FAILURE() << c.what;
            } catch (const XMLExportError& error) {
                EXPECT_EQ(error.what(), c.error) << c.what;
            }
            continue;
        }
        ResolveXML::DetectedTracks detected = ResolveXML::detectTracks(c.items);
        EXPECT_EQ(ids(detected.cameras), c.cameras) << c.what;
        EXPECT_EQ(ids(detected.recorders), c.recorders) << c.what;
        // The locked keys can go beyond the recorders: two unlinked channels of rec.wav over
        // frames 0 to 500 give the one recorder audio-2-1, yet audio-3-1 is locked too, as is a
        // disabled clip of the reference file.
        EXPECT_EQ(detected.fixedKeys, c.fixedKeys) << c.what;
    }
}

TEST(LayoutDetection, CompanionsHoldWholeCameraGroups) {
    // The disabled audio-2-1 has no links of its own; the link to a2 from the video is enough to
    // bring it into the group.
    std::vector<XMLSyncItem> items{
        item("video-1-1", "/m/cam.mov", 0, 100, {"a1", "a2"}, true, "v1"),
        item("audio-1-1", "/m/cam.mov", 0, 100, {"v1"}, true, "a1"),
        item("audio-2-1", "/m/cam.mov", 0, 100, {}, false, "a2"),
        item("video-1-2", "/m/off.mov", 200, 300, {}, false),
        item("audio-3-1", "/m/rec.wav", 0, 500),
    };
    ResolveXML::DetectedTracks detected = ResolveXML::detectTracks(items);
    const std::set<std::string> camera{"video-1-1", "audio-1-1", "audio-2-1"};
    // Each member, the disabled one included, maps to the complete group with itself in it, so a
    // lookup may start from whichever clip is at hand.
    for (const char* key : {"video-1-1", "audio-1-1", "audio-2-1"}) {
        ASSERT_TRUE(detected.companions.count(key)) << key;
        EXPECT_EQ(*detected.companions.at(key), camera) << key;
    }
    // A group of disabled members contributes neither a camera nor companions; nor does the reference.
    EXPECT_FALSE(detected.companions.count("video-1-2"));
    EXPECT_FALSE(detected.companions.count("audio-3-1"));
    // The three linked items yield one camera, represented by the enabled audio clip, which is
    // items[1].
    EXPECT_EQ(ids(detected.cameras), Keys{"audio-1-1"});
    // The clips are copies of the items' clips, unchanged.
    EXPECT_EQ(detected.cameras.front(), items[1].clip);
}

// Frames 10 to 20 last 0.4 seconds, so a source start of 12.5 gives the end 12.9. The path is
// written as a file address with its space as %20.
TEST(LayoutDetection, RangeKeyNamesSourceRangeAndPlace) {
    XMLSyncItem a = item("audio-1-1", "/m/a b.wav", 10, 20, {}, true, std::nullopt, 12.5);
    EXPECT_EQ(ResolveXML::rangeKey(a), "file:///m/a%20b.wav|10|20|12.5|12.9");
    XMLSyncItem b = a;
    // Neither the item key nor the enabled state enters the range key, so recorder channels on
    // different tracks compare equal when file, place and source range agree.
    b.key = "audio-2-1";
    b.enabled = false;
    EXPECT_EQ(ResolveXML::rangeKey(a), ResolveXML::rangeKey(b));
    // Moving only the source end, from 12.9 to 13.0, must be enough to tell two items apart, even
    // with the same place on the timeline.
    b.clip.sourceOut = 13.0;
    EXPECT_NE(ResolveXML::rangeKey(a), ResolveXML::rangeKey(b));
}
