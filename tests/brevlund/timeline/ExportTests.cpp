#include "ExportSupport.hpp"

#include <cmath>
#include <limits>

using namespace brevlund;
using namespace exporttest;
using xmeml::clip;
using xmeml::Clip;
using xmeml::Timeline;
using Offsets = std::map<std::string, XMLSyncPlacement>;
using Scores = std::map<std::string, double>;
using IDs = std::set<std::string>;

namespace {

const double infinite = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const std::string noMatch = "No confirmed match";

// 25 fps. Two cameras, each video on V1 linked with its audio on A1, and the
// recorder on A2 from frame 0 to 1000 (40 seconds of source from 0).
Timeline twoCameras() {
    Timeline timeline;
    timeline.video = {track({clip("v1", "/media/cam1.mov", 10, 110, {"v1", "a1"}),
                             clip("v2", "/media/cam2.mov", 300, 400, {"v2", "a2"})})};
    timeline.audio = {track({clip("a1", "/media/cam1.mov", 10, 110, {"v1", "a1"}),
                             clip("a2", "/media/cam2.mov", 300, 400, {"v2", "a2"})}),
                      track({clip("rec", "/media/rec.wav", 0, 1000)})};
    return timeline;
}

// Two audio-only cameras on A1 (c1 from 0 to 100, c2 from 200 to 300) and the
// recorder, the longest source, on A2.
Timeline twoAudioCameras() {
    Timeline timeline;
    timeline.audio = {track({clip("c1", "/media/c1.wav", 0, 100), clip("c2", "/media/c2.wav", 200, 300)}),
                      track({clip("rec", "/media/rec.wav", 0, 1000)})};
    return timeline;
}

// Fixed layout with two linked camera clips on A1 (one group, two anchors), an
// unlinked video clip on V1 and the recorder on A2.
XMLSyncProject linkedCamerasFixed() {
    Timeline timeline;
    timeline.video = {track({clip("x", "/media/x.mov", 500, 600)})};
    timeline.audio = {track({clip("ca", "/media/a.wav", 0, 100, {"ca", "cb"}),
                             clip("cb", "/media/b.wav", 200, 300, {"ca", "cb"})}),
                      track({clip("rec", "/media/rec.wav", 0, 1000)})};
    return project(timeline, XMLSyncLayout::audioTracksToFixedReference(2));
}

// A camera whose source in point is 2^59 frames, for targets beyond the range.
Timeline farSourceCamera() {
    Timeline timeline = twoCameras();
    for (Clip* camera : {&timeline.video[0].clips[0], &timeline.audio[0].clips[0]}) {
        camera->in = std::int64_t{1} << 59;
        camera->out = camera->in + 100;
    }
    return timeline;
}

XMLSyncPlacement at(double seconds, std::string recorder = "audio-2-1") {
    return {std::move(recorder), seconds};
}

const XMLSyncItem* itemOf(const XMLSyncProject& project, const std::string& kind, const std::string& path) {
    for (const XMLSyncItem& item : project.items()) {
        if (item.kind == kind && item.clip.source == fs::path(path))
            return &item;
    }
    return nullptr;
}

} // namespace

TEST(ExportResolvingConflicts, UnplacedGroupsAreParkedAfterTheEditInTimelineOrder) {
    XMLSyncProject edit = project(twoCameras());
    XMLSyncExportResult result = edit.exportResolvingConflicts({}, {});
    EXPECT_EQ(result.timelineName, "Timeline 1 \u2014 QNL");
    EXPECT_TRUE(result.alignedClipIDs.empty());
    // The edit ends at frame 1000 (the recorder); 2 s at 25 fps is 50 frames.
    EXPECT_EQ(result.deferred, (std::vector<XMLDeferredClip>{{"audio-1-1", "cam1.mov", noMatch, 42.0},
                                                             {"audio-1-2", "cam2.mov", noMatch, 48.0}}));
    EXPECT_EQ(result.redMarkers,
              (std::vector<XMLRedMarkerTarget>{{1, 1050, 1150, "/media/cam1.mov", "cam1.mov", noMatch},
                                               {1, 1200, 1300, "/media/cam2.mov", "cam2.mov", noMatch}}));
    Written out(result.data);
    EXPECT_EQ(out.sequence().childText("name"), "Timeline 1 \u2014 QNL");
    EXPECT_EQ(Written::number(out.byID("a1"), "start"), 1050);
    EXPECT_EQ(Written::number(out.byID("a2"), "end"), 1300);
    EXPECT_EQ(Written::number(out.byID("rec"), "start"), 0);
    EXPECT_EQ(out.byID("v1").childText("name"), "[UNSYNCED] cam1.mov");
    EXPECT_EQ(Written::number(out.sequence(), "duration"), 1300);
}

TEST(ExportResolvingConflicts, PlacementReasonsPerGroup) {
    struct Case {
        const char* what;
        XMLSyncPlacement placement;
        std::string reason; // empty: placed
        std::int64_t start; // the camera's new start frame when placed
    } cases[] = {
        {"placed at 20 s", at(20.0), "", 500},
        {"placed at frame 0", at(0.0), "", 0},
        {"one frame before the timeline", at(-0.04),
         "Would start before the timeline; the reference remains locked", 0},
        {"unknown recorder", at(20.0, "audio-1-2"), "Invalid offset or recorder", 0},
        {"infinite offset", at(infinite), "Invalid offset or recorder", 0},
        {"NaN offset", at(notANumber), "Invalid offset or recorder", 0},
        {"offset beyond the frame range", at(1e17), "Invalid offset or recorder", 0},
        {"ends exactly where the reference begins", at(-4.0), "Offset does not overlap the reference segment",
         0},
        {"begins exactly where the reference ends", at(40.0), "Offset does not overlap the reference segment",
         0},
    };
    XMLSyncProject edit = project(twoCameras());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLSyncExportResult result = edit.exportResolvingConflicts({{"audio-1-1", c.placement}}, {});
        Written out(result.data);
        if (c.reason.empty()) {
            EXPECT_EQ(result.alignedClipIDs, IDs{"audio-1-1"});
            EXPECT_EQ(Written::number(out.byID("v1"), "start"), c.start);
            EXPECT_EQ(Written::number(out.byID("a1"), "start"), c.start);
            EXPECT_EQ(out.byID("v1").childText("name"), "cam1.mov");
            ASSERT_EQ(result.deferred.size(), 1u);
            EXPECT_EQ(result.deferred[0].id, "audio-1-2");
        } else {
            EXPECT_TRUE(result.alignedClipIDs.empty());
            ASSERT_EQ(result.deferred.size(), 2u);
            EXPECT_EQ(result.deferred[0], (XMLDeferredClip{"audio-1-1", "cam1.mov", c.reason, 42.0}));
            EXPECT_EQ(result.deferred[1].reason, noMatch);
        }
    }

    // A target past the frame range, from a camera whose source starts far in.
    XMLSyncProject far = project(farSourceCamera());
    const double offset = 0.6 * std::ldexp(1.0, 60) / 25.0;
    EXPECT_EQ(far.exportResolvingConflicts({{"audio-1-1", at(offset)}}, {}).deferred.at(0).reason,
              "Offset falls outside the timeline");
}

TEST(ExportResolvingConflicts, CollisionsGoToTheHigherScore) {
    struct Case {
        const char* what;
        Scores confidence;
        std::string placed;
        std::string reason;
    } cases[] = {
        {"higher score wins",
         {{"audio-1-1", 0.5}, {"audio-1-2", 0.9}},
         "audio-1-2",
         "Suprapunere pe A1 cu c2.wav"},
        {"equal scores: created first wins",
         {{"audio-1-1", 0.7}, {"audio-1-2", 0.7}},
         "audio-1-1",
         "Suprapunere pe A1 cu c1.wav"},
        {"NaN counts as 0",
         {{"audio-1-1", notANumber}, {"audio-1-2", 0.1}},
         "audio-1-2",
         "Suprapunere pe A1 cu c2.wav"},
        {"NaN ties with 0",
         {{"audio-1-1", notANumber}, {"audio-1-2", 0.0}},
         "audio-1-1",
         "Suprapunere pe A1 cu c1.wav"},
        {"missing ties with 0", {{"audio-1-2", 0.0}}, "audio-1-1", "Suprapunere pe A1 cu c1.wav"},
        {"a negative score loses to a missing one",
         {{"audio-1-1", -1.0}},
         "audio-1-2",
         "Suprapunere pe A1 cu c2.wav"},
    };
    XMLSyncProject edit = project(twoAudioCameras());
    // Both cameras want frames 500 to 600 on A1.
    const Offsets offsets = {{"audio-1-1", at(20.0)}, {"audio-1-2", at(20.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLSyncExportResult result = edit.exportResolvingConflicts(offsets, c.confidence);
        EXPECT_EQ(result.alignedClipIDs, IDs{c.placed});
        ASSERT_EQ(result.deferred.size(), 1u);
        EXPECT_EQ(result.deferred[0].reason, c.reason);
        // Parked after the recorder's end at 1000; audio members get no red marker.
        EXPECT_EQ(result.deferred[0].timelineStart, 1050.0 / 25.0);
        EXPECT_TRUE(result.redMarkers.empty());
    }
}

TEST(ExportResolvingConflicts, CollisionReasonNamesTheLogicalTrack) {
    // A1 and A2 carry the two channels of one logical track; the recorder is on
    // A3. Camera two has both channels, camera one lies on A2 alone.
    Timeline timeline;
    Clip two1 = clip("two-1", "/media/two.wav", 200, 300);
    two1.name = "Cam two";
    Clip two2 = two1;
    two2.id = "two-2";
    two2.sourceTrack = 2;
    Clip one = clip("one", "/media/one.wav", 0, 100);
    one.name = "Cam one";
    timeline.audio = {track({two1}), track({one, two2}), track({clip("rec", "/media/rec.wav", 0, 1000)})};
    timeline.audio[0].attributes = "totalExplodedTrackCount=\"2\" currentExplodedTrackIndex=\"0\"";
    timeline.audio[1].attributes = "totalExplodedTrackCount=\"2\" currentExplodedTrackIndex=\"1\"";
    XMLSyncProject edit(timeline.xml(), "/p/e.xml", XMLSyncLayout::audioTracksToFixedReference(2));
    ASSERT_EQ(edit.audioTrackGroups(), (std::vector<std::vector<std::int64_t>>{{1, 2}, {3}}));

    XMLSyncExportResult result = edit.exportResolvingConflicts(
        {{"audio-1-1", at(20.0, "audio-3-1")}, {"audio-2-1", at(20.0, "audio-3-1")}}, {{"audio-2-1", 1.0}});
    EXPECT_EQ(result.alignedClipIDs, IDs{"audio-2-1"});
    ASSERT_EQ(result.deferred.size(), 1u);
    // The collision is on physical track A2, the first logical track.
    EXPECT_EQ(result.deferred[0].reason, "Suprapunere pe A1 cu Cam one");
}

TEST(ExportResolvingConflicts, LinkedCamerasMustAgreeToTheFrame) {
    XMLSyncProject edit = linkedCamerasFixed();
    // ca (from frame 0) at 20 s moves by 500; cb (from frame 200) at 28 s too.
    struct Case {
        double second;
        std::string reason;
    } cases[] = {{28.0, ""}, {28.01, ""}, {28.04, "Linked clips have incompatible offsets"}};
    for (const Case& c : cases) {
        XMLSyncExportResult result =
            edit.exportResolvingConflicts({{"audio-1-1", at(20.0)}, {"audio-1-2", at(c.second)}}, {});
        std::vector<std::string> reasons;
        for (const XMLDeferredClip& clip : result.deferred)
            reasons.push_back(clip.id + ": " + clip.reason);
        if (c.reason.empty()) {
            EXPECT_EQ(result.alignedClipIDs, (IDs{"audio-1-1", "audio-1-2"})) << c.second;
            EXPECT_EQ(reasons, std::vector<std::string>{"video-1-1: Video has no linked camera audio"});
        } else {
            EXPECT_TRUE(result.alignedClipIDs.empty()) << c.second;
            EXPECT_EQ(reasons, (std::vector<std::string>{"audio-1-1: " + c.reason, "audio-1-2: " + c.reason,
                                                         "video-1-1: Video has no linked camera audio"}));
        }
    }
    // The strict export refuses the same disagreement.
    EXPECT_EQ(errorText([&] {
                  edit.exportByOffsets({{"audio-1-1", at(20.0)}, {"audio-1-2", at(28.04)}});
              }),
              "Linked clips have incompatible offsets. Check the selection and links.");
    EXPECT_EQ(errorText([&] {
                  edit.exportByOffsets({{"audio-1-1", at(20.0)}, {"audio-1-2", at(28.01)}});
              }),
              "no error");
}

TEST(ExportResolvingConflicts, VideoWithoutCameraAudioIsParkedWithARedMarker) {
    XMLSyncExportResult result = linkedCamerasFixed().exportResolvingConflicts({}, {});
    // Parking order: the camera group (from frame 0), then the video (from 500).
    EXPECT_EQ(result.redMarkers, (std::vector<XMLRedMarkerTarget>{{1, 1400, 1500, "/media/x.mov", "x.mov",
                                                                   "Video has no linked camera audio"}}));
    ASSERT_EQ(result.deferred.size(), 3u);
    EXPECT_EQ(result.deferred[2],
              (XMLDeferredClip{"video-1-1", "x.mov", "Video has no linked camera audio", 56.0}));
    // The camera group keeps its inner arrangement: ca at 1050, cb at 1250.
    EXPECT_EQ(result.deferred[0].timelineStart, 42.0);
    EXPECT_EQ(result.deferred[1].timelineStart, 50.0);
}

TEST(ExportResolvingConflicts, RefusalsOfTheWholeExport) {
    EXPECT_EQ(
        errorText([] {
            project(twoCameras(), XMLSyncLayout::videoWithExternalAudio()).exportResolvingConflicts({}, {});
        }),
        "Exporting unmatched clips at the end requires a locked reference.");
    EXPECT_EQ(errorText([] {
                  project(twoCameras()).exportResolvingConflicts({{"video-1-1", at(1.0)}}, {});
              }),
              "The export contains an unknown camera identifier.");
    // Confidence keys are not checked.
    EXPECT_EQ(errorText([] {
                  project(twoCameras()).exportResolvingConflicts({}, {{"nothing", 1.0}});
              }),
              "no error");

    // The recorder ends at the largest frame the XML may hold: nothing fits after it.
    Timeline timeline = twoCameras();
    Clip& recorder = timeline.audio[1].clips[0];
    recorder.end = ResolveXML::maximumFrame;
    recorder.start = recorder.end - 1000;
    EXPECT_EQ(errorText([&] { project(timeline).exportResolvingConflicts({}, {}); }),
              "The resulting timeline exceeds the supported XML range.");
}

TEST(ExportResolvingConflicts, SameResultWhateverTheOrderOfTheArguments) {
    XMLSyncProject edit = project(twoAudioCameras());
    Offsets forward;
    forward.emplace("audio-1-1", at(20.0));
    forward.emplace("audio-1-2", at(20.0));
    Offsets backward;
    backward.emplace("audio-1-2", at(20.0));
    backward.emplace("audio-1-1", at(20.0));
    Scores scores = {{"audio-1-1", 0.5}, {"audio-1-2", 0.5}};
    Scores reversed;
    reversed.emplace("audio-1-2", 0.5);
    reversed.emplace("audio-1-1", 0.5);
    XMLSyncExportResult first = edit.exportResolvingConflicts(forward, scores);
    XMLSyncExportResult second = edit.exportResolvingConflicts(backward, reversed);
    EXPECT_EQ(first.data, second.data);
    EXPECT_EQ(first.alignedClipIDs, second.alignedClipIDs);
    EXPECT_EQ(first.deferred, second.deferred);
    EXPECT_EQ(first.redMarkers, second.redMarkers);
    EXPECT_EQ(edit.exportResolvingConflicts(forward, scores).data, first.data);
}

TEST(ExportResolvingConflicts, RoundTripFindsEveryClipWherePlaced) {
    XMLSyncProject edit = project(twoCameras());
    // cam1 (timeline 0.4 s, source from 0) heard at 12.5 s on the recorder; cam2 left unplaced.
    XMLSyncExportResult result =
        edit.exportResolvingConflicts({{"audio-1-1", at(12.5)}}, {{"audio-1-1", 0.9}});
    XMLSyncProject again(result.data, "/projects/Edit synced.xml", XMLSyncLayout::automatic());
    EXPECT_EQ(again.name(), "Timeline 1 \u2014 QNL");

    struct Expected {
        const char* kind;
        const char* path;
        std::int64_t start;
        std::int64_t end;
        const char* name;
    } expected[] = {
        {"video", "/media/cam1.mov", 313, 413, "cam1.mov"},
        {"audio", "/media/cam1.mov", 313, 413, "cam1.mov"},
        {"video", "/media/cam2.mov", 1050, 1150, "[UNSYNCED] cam2.mov"},
        {"audio", "/media/cam2.mov", 1050, 1150, "[UNSYNCED] cam2.mov"},
        {"audio", "/media/rec.wav", 0, 1000, "rec.wav"},
    };
    for (const Expected& e : expected) {
        const XMLSyncItem* item = itemOf(again, e.kind, e.path);
        ASSERT_TRUE(item) << e.kind << " " << e.path;
        EXPECT_EQ(item->start, e.start) << e.kind << " " << e.path;
        EXPECT_EQ(item->end, e.end) << e.kind << " " << e.path;
        EXPECT_EQ(item->clip.name, e.name);
    }
    // The placed camera's source time 0 now lines up with the recorder's 12.5 s.
    const XMLSyncItem* camera = itemOf(again, "audio", "/media/cam1.mov");
    EXPECT_NEAR(camera->clip.timelineStart - camera->clip.sourceIn, 12.5, 0.5 / 25.0);
    EXPECT_EQ(again.cameraClips().size(), 2u);
    EXPECT_EQ(again.recorderClips().size(), 1u);

    // Exporting the re-imported timeline with the camera in place keeps it there.
    XMLSyncExportResult twice = again.exportResolvingConflicts({}, {});
    EXPECT_EQ(Written::number(Written(twice.data).byID("rec"), "end"), 1000);
}

TEST(ExportResolvingConflicts, PlacedClipsLoseTheMarksOfAnEarlierExport) {
    // B001 was parked and marked by an earlier export; now it is placed at
    // frame 1000 while A001 has no placement.
    XMLSyncProject marked = fixture("reexported-with-marks.xml");
    XMLSyncExportResult result = marked.exportResolvingConflicts({{"audio-2-1", at(40.0, "audio-3-1")}}, {});
    EXPECT_EQ(result.alignedClipIDs, IDs{"audio-2-1"});
    Written out(result.data);
    XmlElement placed = out.byID("B001.mov 3");
    EXPECT_EQ(Written::number(placed, "start"), 1000);
    EXPECT_EQ(placed.childText("name"), "B001.mov");
    EXPECT_TRUE(placed.children("marker").empty());
    EXPECT_TRUE(placed.firstChild("labels").children("label2").empty());
    EXPECT_EQ(out.byID("B001.mov 5").childText("name"), "B001.mov");
    XmlElement parked = out.byID("A001.mov 0");
    EXPECT_EQ(parked.childText("name"), "[UNSYNCED] A001.mov");
    EXPECT_EQ(parked.firstChild("marker").childText("comment"), "Quenlar: No confirmed match");
    // The sequence marker of the editor stays.
    EXPECT_EQ(out.sequence().firstChild("marker").childText("name"), "Scene start");
}

TEST(ExportByOffsets, EmptyMapReturnsTheImportedBytes) {
    Timeline timeline = twoCameras();
    timeline.video[0].clips = {timeline.video[0].clips[1], timeline.video[0].clips[0]}; // out of order
    const std::string xml = timeline.xml();
    XMLSyncProject edit(xml, "/p/e.xml", XMLSyncLayout::automatic());
    EXPECT_EQ(edit.exportByOffsets({}), xml);
}

TEST(ExportByOffsets, InvalidPlacementsFailTheWholeExport) {
    const std::string invalid = "Invalid mapping or offset for XML export.";
    XMLSyncProject edit = project(twoCameras());
    struct Case {
        const char* what;
        Offsets offsets;
        std::string error;
    } cases[] = {
        {"unknown recorder", {{"audio-1-1", at(1.0, "audio-1-2")}}, invalid},
        {"unknown camera", {{"video-1-1", at(1.0)}}, invalid},
        {"infinite offset", {{"audio-1-1", at(infinite)}}, invalid},
        {"too large an offset", {{"audio-1-1", at(1e17)}}, invalid},
        {"a valid one and an invalid one", {{"audio-1-1", at(1.0)}, {"audio-1-2", at(notANumber)}}, invalid},
        {"camera outside the reference clip's range", {{"audio-1-1", at(100.0)}}, "no error"},
        {"a move to frame -1",
         {{"audio-1-1", at(-0.04)}},
         "A camera would start before the timeline. The reference remains locked: adjust or deselect that "
         "offset. To preserve the opening section, add space before all clips in Resolve and export the XML "
         "again."},
        {"two cameras onto each other",
         {{"audio-1-1", at(20.0)}, {"audio-1-2", at(20.0)}},
         "Synchronization would overlap clips on track V1. Adjust the offset or deselect one clip move."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorText([&] { edit.exportByOffsets(c.offsets); }), c.error) << c.what;

    XMLSyncProject far = project(farSourceCamera());
    EXPECT_EQ(errorText([&] {
                  far.exportByOffsets({{"audio-1-1", at(0.6 * std::ldexp(1.0, 60) / 25.0)}});
              }),
              "The offset cannot be represented in the timeline.");
}

TEST(ExportByOffsets, MovesTheGroupAndKeepsNameAndMarks) {
    Timeline timeline = twoCameras();
    timeline.video[0].clips[1].name = "[UNSYNCED] cam2.mov";
    timeline.video[0].clips[1].extra =
        "<marker><name>UNSYNCED</name><comment>Quenlar: old</comment><in>0</in><out>-1</out></marker>";
    XMLSyncProject edit = project(timeline);
    Written out(edit.exportByOffsets({{"audio-1-1", at(100.0)}, {"audio-1-2", at(3.0)}}));
    EXPECT_EQ(Written::number(out.byID("v1"), "start"), 2500);
    EXPECT_EQ(Written::number(out.byID("a1"), "start"), 2500);
    EXPECT_EQ(Written::number(out.byID("v2"), "start"), 75);
    EXPECT_EQ(out.byID("v2").childText("name"), "[UNSYNCED] cam2.mov");
    EXPECT_EQ(out.byID("v2").children("marker").size(), 1u);
    EXPECT_EQ(out.sequence().childText("name"), "Timeline 1");
    // The moved clips come first on their tracks now.
    EXPECT_EQ(out.clipItem("video", 1, 1).attribute("id"), "v2");
}

TEST(ExportByOffsets, UnlockedLayoutMovesTheCamerasOwnAudio) {
    // The camera video on V1; on A1 its audio laid identically without a link,
    // an audio linked to it elsewhere, one off by a frame in its source, and one
    // elsewhere without a link.
    Timeline timeline;
    timeline.video = {track({clip("cv", "/media/cam.mov", 10, 110, {"linked"})})};
    Clip offByAFrame = clip("off", "/media/cam.mov", 10, 110);
    offByAFrame.in = 1;
    offByAFrame.out = 101;
    timeline.audio = {
        track({clip("same", "/media/cam.mov", 10, 110)}), track({offByAFrame}),
        track({clip("linked", "/media/cam.mov", 300, 400), clip("apart", "/media/cam.mov", 500, 600)}),
        track({clip("rec", "/media/rec.wav", 0, 1000)})};
    XMLSyncProject unlocked = project(timeline, XMLSyncLayout::videoWithExternalAudio());
    Written out(unlocked.exportByOffsets({{"video-1-1", at(2.0, "audio-4-1")}}));
    EXPECT_EQ(Written::number(out.byID("cv"), "start"), 50);
    EXPECT_EQ(Written::number(out.byID("same"), "start"), 50);
    EXPECT_EQ(Written::number(out.byID("linked"), "start"), 340);
    EXPECT_EQ(Written::number(out.byID("off"), "start"), 10);
    EXPECT_EQ(Written::number(out.byID("apart"), "start"), 500);

    // A move before frame 0 shifts the whole timeline right instead of failing.
    Written shifted(unlocked.exportByOffsets({{"video-1-1", at(-0.04, "audio-4-1")}}));
    EXPECT_EQ(Written::number(shifted.byID("cv"), "start"), 0);
    EXPECT_EQ(Written::number(shifted.byID("rec"), "start"), 1);
    EXPECT_EQ(Written::number(shifted.byID("apart"), "start"), 501);
}

TEST(ExportByOffsets, AnExportOfAnEditorTimelineStillValidates) {
    const fs::path dtd = samples / "xmeml-v5.dtd";
    const fs::path sample = samples / "resolve" / "resolve-export-5v8a.xml";
    if (!tool("xmllint") || !fs::exists(dtd) || !fs::exists(sample))
        GTEST_SKIP() << "xmllint or the editor's sample is missing";
    // The editor's export of five video and eight audio tracks reads with
    // video cameras and external audio.
    XMLSyncProject edit(readWholeFile(sample), sample, XMLSyncLayout::videoWithExternalAudio());
    ASSERT_EQ(xmllint(edit.data(), {"--noout", "--dtdvalid", dtd.string()}), "");
    // A placement that keeps the first camera where it is: the whole document
    // is still read, rewritten and written.
    const XMLSyncClip& camera = edit.cameraClips().front();
    const XMLSyncClip& recorder = edit.recorderClips().front();
    const double offset = camera.timelineStart - recorder.timelineStart - camera.sourceIn + recorder.sourceIn;
    const std::string out = edit.exportByOffsets({{camera.id, {recorder.id, offset}}});
    EXPECT_NE(out, edit.data());
    EXPECT_EQ(xmllint(out, {"--noout", "--dtdvalid", dtd.string()}), "");
}

namespace {

// Where a timeline reaches a large frame value: on the timeline itself (camera
// and recorder both end there), in the sources (both sources end there), or
// only in the camera's source, so that the placement's offset spans it.
enum class Edge { timeline, sources, offset };

struct EdgeTimeline {
    Timeline timeline;
    std::int64_t cameraStart = 0;
    std::int64_t stay = 0; // the offset, in frames, that keeps the camera where it is
};

// At 25 fps, a camera clip of 100 frames on A1 inside a recorder clip of
// 100000 frames on A2. The camera's source may run at a multiple of 25 fps.
EdgeTimeline edgeTimeline(std::int64_t edge, Edge where, std::int64_t cameraTimebase = 25) {
    const std::int64_t ratio = cameraTimebase / 25; // camera source frames per timeline frame
    Clip camera = clip("cam", "/media/cam.wav", 50000, 50100);
    Clip recorder = clip("rec", "/media/rec.wav", 0, 100000);
    switch (where) {
    case Edge::timeline:
        camera.start = edge - 100;
        camera.end = edge;
        recorder.start = edge - 100000;
        recorder.end = edge;
        break;
    case Edge::sources:
        recorder.in = edge / ratio - 100000;
        recorder.out = edge / ratio;
        [[fallthrough]];
    case Edge::offset:
        camera.in = edge - 100 * ratio;
        camera.out = edge;
        break;
    }
    if (ratio != 1)
        camera.rate = xmeml::Rate{cameraTimebase, false};
    Timeline timeline;
    timeline.audio = {track({camera}), track({recorder})};
    return {timeline, camera.start, camera.start - recorder.start - camera.in / ratio + recorder.in};
}

// The camera's new start in each export, or the text that refuses it.
struct EdgeResult {
    std::string strict;
    std::string resolving;
};

EdgeResult exportAtTheEdge(const EdgeTimeline& edge, std::int64_t move) {
    XMLSyncProject edit = project(edge.timeline, XMLSyncLayout::audioTracksToFixedReference(2));
    const Offsets offsets = {{"audio-1-1", at(static_cast<double>(edge.stay + move) / 25.0)}};
    auto placed = [](const std::string& data) {
        Written out(data);
        const std::int64_t start = Written::number(out.byID("cam"), "start");
        const std::int64_t end = Written::number(out.byID("cam"), "end");
        return end - start == 100 ? integerText(start) : "span " + integerText(end - start);
    };
    EdgeResult result;
    std::string error = errorText([&] { result.strict = placed(edit.exportByOffsets(offsets)); });
    if (error != "no error")
        result.strict = error;
    error = errorText([&] {
        XMLSyncExportResult exported = edit.exportResolvingConflicts(offsets, {});
        result.resolving = exported.deferred.empty() ? placed(exported.data) : exported.deferred[0].reason;
        EXPECT_EQ(exported.alignedClipIDs, exported.deferred.empty() ? IDs{"audio-1-1"} : IDs{});
    });
    if (error != "no error")
        result.resolving = error;
    return result;
}

} // namespace

TEST(ExportAtTheEdge, MovesAreExactToTheFrameOrRefused) {
    const std::string unrepresentable = "The offset cannot be represented in the timeline.";
    const std::string outside = "Offset falls outside the timeline";
    const std::string range = "The resulting timeline exceeds the supported XML range.";
    const std::int64_t edges[] = {(std::int64_t{1} << 53) - 1, std::int64_t{1} << 54, std::int64_t{1} << 58,
                                  ResolveXML::maximumFrame};
    for (std::int64_t edge : edges) {
        for (Edge where : {Edge::timeline, Edge::sources, Edge::offset}) {
            const EdgeTimeline timeline = edgeTimeline(edge, where);
            for (std::int64_t move : {0, 48, -48}) {
                SCOPED_TRACE(std::string(where == Edge::timeline  ? "timeline"
                                         : where == Edge::sources ? "sources"
                                                                  : "offset") +
                             " reaching " + integerText(edge) + ", move " + integerText(move));
                EdgeResult expected;
                if (where == Edge::offset) {
                    // A double offset this long no longer tells one frame from the next.
                    expected = {unrepresentable, outside};
                } else if (where == Edge::timeline && edge == ResolveXML::maximumFrame && move > 0) {
                    expected = {range, range};
                } else {
                    const std::string start = integerText(timeline.cameraStart + move);
                    expected = {start, start};
                }
                EdgeResult result = exportAtTheEdge(timeline, move);
                EXPECT_EQ(result.strict, expected.strict);
                EXPECT_EQ(result.resolving, expected.resolving);
            }
        }
    }
}

TEST(ExportAtTheEdge, ASourceAtAnotherRateCountsOnlyOnWholeTimelineFrames) {
    // A 50 fps camera source in the 25 fps timeline: an even source frame is a
    // whole timeline frame, an odd one falls between two.
    const std::int64_t edge = std::int64_t{1} << 58;
    const EdgeTimeline even = edgeTimeline(edge, Edge::sources, 50);
    EdgeResult placed = exportAtTheEdge(even, 48);
    EXPECT_EQ(placed.strict, integerText(even.cameraStart + 48));
    EXPECT_EQ(placed.resolving, integerText(even.cameraStart + 48));

    const EdgeTimeline odd = edgeTimeline(edge + 1, Edge::sources, 50);
    EdgeResult refused = exportAtTheEdge(odd, 48);
    EXPECT_EQ(refused.strict, "The offset cannot be represented in the timeline.");
    EXPECT_EQ(refused.resolving, "Offset falls outside the timeline");
}
