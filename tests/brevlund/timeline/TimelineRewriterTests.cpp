/*
 * Checks how ResolveXML::write puts frame moves, unsynced marks and a new timeline name into an
 * imported project's XML. A test builds or loads a project, calls write() with moves keyed by
 * item, such as video-1-2, and reads the result back through Written or compares the raw text. The
 * cases cover refused moves, the sorting of clips with their links and files, the shift of
 * unanchored timelines, the adding and removing of marks, and the survival of content the program
 * does not know. The last two run xmllint on the output where it is installed.
 */
#include "ExportSupport.hpp"

#include "brevlund/timeline/TimelineRewriter.hpp"

using namespace brevlund;
using namespace exporttest;
using ResolveXML::FrameMoves;
using ResolveXML::UnsyncedReasons;
using xmeml::clip;
using xmeml::Clip;
using xmeml::Timeline;

namespace {

// Expected when a move takes a clip below frame 0 in an anchored layout, where the other clips
// cannot be shifted to make room.
const std::string startBeforeTimeline =
    "A camera would start before the timeline. The reference remains locked: adjust or deselect that "
    "offset. To preserve the opening section, add space before all clips in Resolve and export the XML "
    "again.";

// The track is named the way the editor shows it, such as V1 or A1, so the kind of track is part
// of the expected text.
std::string overlapText(const std::string& track) {
    return "Synchronization would overlap clips on track " + track +
           ". Adjust the offset or deselect one clip move.";
}

// The defaults describe the plainest export: nothing marked, and no new name. Leaving the name out
// also matters for old marks, which are removed only when a name is given.
std::string write(const XMLSyncProject& project, const FrameMoves& deltas,
                  const UnsyncedReasons& unsynced = {},
                  const std::optional<std::string>& name = std::nullopt) {
    return ResolveXML::write(project, deltas, unsynced, name);
}

// Two video-only clips on V1 and two audio-only clips on A1: the recorder and
// one more reference-like recording.
Timeline twoClipsOnV1(std::int64_t firstEnd) {
    Timeline timeline;
    // The second clip starts at 100, so an end of 100 for the first makes them touch and 105 makes
    // them overlap by 5. None of the clips has links, so each can be moved alone.
    timeline.video = {track({clip("x", "/media/x.mov", 10, firstEnd), clip("y", "/media/y.mov", 100, 200)})};
    // The two recordings meet at frame 900, which lets an audio overlap be provoked by moving the
    // second one back by a single frame.
    timeline.audio = {track({clip("rec", "/media/rec.wav", 0, 900), clip("z", "/media/z.wav", 900, 1000)})};
    return timeline;
}

// Names come in document order, so comparing them checks where a child was inserted as well as
// whether it is there.
std::vector<std::string> childNames(const XmlElement& element) {
    std::vector<std::string> names;
    for (const XmlElement& child : element.childElements())
        names.push_back(child.name());
    return names;
}

} // namespace

// An overlap already in the editor's timeline is tolerated up to its old size. With ends at 105
// and starts at 100, moving the second clip by -1 gives 105 - 99 = 6 frames and is refused, while
// +1 gives 4 and passes. Clips that only touched may not overlap at all.
TEST(TimelineRewriter, OverlapsMayNeitherAppearNorGrow) {
    struct Case {
        const char* what;
        std::int64_t firstEnd; // 100: the clips abut; 105: they overlap by 5 frames
        // A clip without an entry stays where it is. An entry of 0 also leaves it in place, but
        // still counts as placed when old marks are removed.
        FrameMoves deltas;
        std::string error;
    } cases[] = {
        {"abutting, second one frame earlier", 100, {{"video-1-2", -1}}, overlapText("V1")},
        {"abutting, first one frame later", 100, {{"video-1-1", 1}}, overlapText("V1")},
        {"abutting, both one frame earlier", 100, {{"video-1-1", -1}, {"video-1-2", -1}}, "no error"},
        {"abutting, second one frame later", 100, {{"video-1-2", 1}}, "no error"},
        {"overlap of 5 kept", 105, {{"video-1-2", 0}}, "no error"},
        {"overlap of 5 kept while both move", 105, {{"video-1-1", 7}, {"video-1-2", 7}}, "no error"},
        {"overlap grows to 6", 105, {{"video-1-2", -1}}, overlapText("V1")},
        {"overlap shrinks to 4", 105, {{"video-1-2", 1}}, "no error"},
        {"overlapping clips separated", 105, {{"video-1-2", 10}}, "no error"},
        {"audio clip moved onto the one before", 100, {{"audio-1-2", -1}}, overlapText("A1")},
        {"a clip moved past the other", 100, {{"video-1-1", 300}}, "no error"},
    };
    for (const Case& c : cases) {
        XMLSyncProject edit = project(twoClipsOnV1(c.firstEnd));
        // errorText gives "no error" when nothing is thrown, so accepted and refused moves share
        // one column.
        EXPECT_EQ(errorText([&] { write(edit, c.deltas); }), c.error) << c.what;
    }
}

TEST(TimelineRewriter, TracksComeOutInTimelineOrderWithLinksAndFilesFollowing) {
    // V1 and A1 hold the camera's clips out of timeline order; the audio refers
    // to the camera's file only by id, and its links name the video by index.
    Timeline timeline;
    // Names its target by kind, track and position alone, each number counting from 1. Such a link
    // goes stale as soon as the clips of a track are reordered.
    auto indexLink = [](const char* kind, int track, int index) {
        return std::string("<link><mediatype>") + kind + "</mediatype><trackindex>" + std::to_string(track) +
               "</trackindex><clipindex>" + std::to_string(index) + "</clipindex></link>";
    };
    // First in the document but last in time, so its index has to change from 1 to 2. Its link
    // names audio clip 1, the matching late clip.
    Clip late = clip("late-v", "/media/cam.mov", 300, 400);
    late.extra = indexLink("audio", 1, 1);
    Clip early = clip("early-v", "/media/cam.mov", 10, 110);
    early.extra = indexLink("audio", 1, 2);
    Clip lateAudio = clip("late-a", "/media/cam.mov", 300, 400);
    lateAudio.extra = indexLink("video", 1, 1);
    // Carries both kinds of link to the same video: one by identifier, which sorting leaves valid,
    // and one by index, which has to be rewritten.
    Clip earlyAudio = clip("early-a", "/media/cam.mov", 10, 110, {"early-v"});
    earlyAudio.extra = indexLink("video", 1, 2);
    timeline.video = {track({late, early})};
    timeline.audio = {track({lateAudio, earlyAudio}), track({clip("rec", "/media/rec.wav", 0, 900)})};
    timeline.video[0].extra = "<!-- kept after the clips -->";
    XMLSyncProject edit = project(timeline);

    // No moves are asked for, so the new order comes from writing alone.
    Written out(write(edit, {}));
    EXPECT_EQ(out.namesOn("video", 1), (std::vector<std::string>{"cam.mov", "cam.mov"}));
    EXPECT_EQ(out.clipItem("video", 1, 1).attribute("id"), "early-v");
    EXPECT_EQ(out.clipItem("video", 1, 2).attribute("id"), "late-v");
    EXPECT_EQ(out.clipItem("audio", 1, 1).attribute("id"), "early-a");
    // The run of clip items stays where it stood, before enabled and locked.
    EXPECT_EQ(childNames(out.document.select("//video/track").front()),
              (std::vector<std::string>{"clipitem", "clipitem", "enabled", "locked"}));

    // Links by index name the new positions; a link by id only is unchanged.
    auto clipIndexes = [&](const std::string& id) {
        // Gives the index of a link, or "ref" and the identifier when it has none, so that both
        // kinds can be compared in one list.
        std::vector<std::string> values;
        for (const XmlElement& link : out.byID(id).children("link"))
            values.push_back(
                link.childText("clipindex").value_or("ref " + link.childText("linkclipref").value_or("")));
        return values;
    };
    // The early pair was second on its tracks and is now first, so its index links go from 2 to 1,
    // and those of the late pair from 1 to 2.
    EXPECT_EQ(clipIndexes("early-v"), std::vector<std::string>{"1"});
    EXPECT_EQ(clipIndexes("late-v"), std::vector<std::string>{"2"});
    EXPECT_EQ(clipIndexes("early-a"), (std::vector<std::string>{"ref early-v", "1"}));

    // Every clip item names its file in full, with the same definition.
    for (const XmlElement& file : out.document.select("//clipitem/file")) {
        EXPECT_EQ(file.childText("pathurl"),
                  std::optional<std::string>("file:///media/" + file.childText("name").value_or("")));
        EXPECT_TRUE(file.attribute("id"));
    }
    EXPECT_EQ(out.document.select("//clipitem/file[not(pathurl)]").size(), 0u);
    // Nothing else changed: the positions, the name and the duration stay.
    EXPECT_EQ(Written::number(out.byID("late-v"), "start"), 300);
    EXPECT_EQ(out.sequence().childText("name"), "Timeline 1");
    EXPECT_EQ(Written::number(out.sequence(), "duration"), 1000);
    EXPECT_NE(write(edit, {}).find("<!-- kept after the clips -->"), std::string::npos);
}

// The move takes the video from 10 to -30. This layout is not anchored, so everything is pushed
// right by 30: the video lands on 0, the recorder on 30, and markers, selection and duration
// follow.
TEST(TimelineRewriter, UnlockedLayoutShiftsTheWholeTimelineRight) {
    Timeline timeline;
    timeline.video = {track({clip("x", "/media/x.mov", 10, 100)})};
    timeline.audio = {track({clip("rec", "/media/rec.wav", 0, 900)})};
    timeline.in = "5";
    timeline.out = "700";
    timeline.sequenceExtra = "<marker><name>open</name><in>0</in><out>-1</out></marker>"
                             "<marker><name>range</name><in>50</in><out>60</out></marker>";
    struct Case {
        std::string duration;
        // The old duration is shifted too, but must at least reach the last clip. From 1000 it
        // becomes 1030; from 100 it would be 130, so the recorder's end at 930 decides.
        std::int64_t expectedDuration;
    } cases[] = {{"1000", 1030}, {"100", 930}};
    for (const Case& c : cases) {
        timeline.duration = c.duration;
        XMLSyncProject unlocked = project(timeline, XMLSyncLayout::videoWithExternalAudio());
        Written out(write(unlocked, {{"video-1-1", -40}}));
        EXPECT_EQ(Written::number(out.clipItem("video", 1, 1), "start"), 0);
        EXPECT_EQ(Written::number(out.clipItem("video", 1, 1), "end"), 90);
        EXPECT_EQ(Written::number(out.clipItem("audio", 1, 1), "start"), 30);
        EXPECT_EQ(Written::number(out.clipItem("audio", 1, 1), "end"), 930);
        std::vector<XmlElement> markers = out.sequence().children("marker");
        EXPECT_EQ(Written::number(markers[0], "in"), 30);
        // An out point of -1 means that none is set, so it must not be shifted to 29 with the
        // other positions.
        EXPECT_EQ(Written::number(markers[0], "out"), -1);
        EXPECT_EQ(Written::number(markers[1], "in"), 80);
        EXPECT_EQ(Written::number(markers[1], "out"), 90);
        EXPECT_EQ(Written::number(out.sequence(), "in"), 35);
        EXPECT_EQ(Written::number(out.sequence(), "out"), 730);
        EXPECT_EQ(Written::number(out.sequence(), "duration"), c.expectedDuration);
        // The clip items' source points never change.
        EXPECT_EQ(Written::number(out.clipItem("video", 1, 1), "in"), 0);

        // The same timeline in the automatic layout, which is anchored. Frame 0 is the limit: -10
        // puts the clip exactly there and passes, -11 puts it at -1 and fails.
        XMLSyncProject locked = project(timeline);
        EXPECT_EQ(errorText([&] { write(locked, {{"video-1-1", -11}}); }), startBeforeTimeline);
        EXPECT_EQ(errorText([&] { write(locked, {{"video-1-1", -10}}); }), "no error");
    }
}

TEST(TimelineRewriter, DurationNeverShrinksAndPositionsStayInRange) {
    Timeline timeline = twoClipsOnV1(100);
    timeline.duration = "5000";
    XMLSyncProject edit = project(timeline);
    // The last clip ends at 1000, yet the duration stays at 5000. It grows only when a clip passes
    // it: moved by 9000, that clip ends at 10000.
    EXPECT_EQ(Written::number(Written(write(edit, {})).sequence(), "duration"), 5000);
    EXPECT_EQ(Written::number(Written(write(edit, {{"audio-1-2", 9000}})).sequence(), "duration"), 10000);
    // A move that would take a clip past the largest frame the XML may hold.
    EXPECT_EQ(errorText([&] {
                  write(edit, {{"audio-1-2", ResolveXML::maximumFrame}});
              }),
              "The resulting timeline exceeds the supported XML range.");
    EXPECT_EQ(errorText([&] {
                  // Adding this to the clip's start of 900 would overflow a 64-bit integer. The
                  // range error is expected here as well, so the limit has to be tested without
                  // relying on the sum.
                  write(edit, {{"audio-1-2", std::numeric_limits<std::int64_t>::max()}});
              }),
              "The resulting timeline exceeds the supported XML range.");
}

// Both clips are placed with a move of 0 and marked at the same time. The marks from the earlier
// export have to give way to the new ones, otherwise the prefix, marker and label would pile up
// with each export.
TEST(TimelineRewriter, MarkingTwiceKeepsOneMark) {
    // B001 carries the marks of an earlier export: prefix, our marker, red label.
    XMLSyncProject marked = fixture("reexported-with-marks.xml");
    const std::string name = "Interview synced \u2014 QNL";
    const std::string once =
        write(marked, {{"video-2-1", 0}, {"audio-2-1", 0}},
              {{"video-2-1", "No confirmed match"}, {"audio-2-1", "No confirmed match"}}, name);
    Written out(once);
    XmlElement video = out.byID("B001.mov 3");
    EXPECT_EQ(video.childText("name"), "[UNSYNCED] B001.mov");
    // ASSERT rather than EXPECT, because the next check takes the first marker and needs it to
    // exist.
    ASSERT_EQ(video.children("marker").size(), 1u);
    EXPECT_EQ(video.children("marker")[0].childText("comment"), "Quenlar: No confirmed match");
    EXPECT_EQ(video.children("labels").size(), 1u);
    EXPECT_EQ(video.firstChild("labels").children("label2").size(), 1u);
    EXPECT_EQ(out.byID("B001.mov 5").childText("name"), "[UNSYNCED] B001.mov");
    EXPECT_TRUE(out.byID("B001.mov 5").children("marker").empty()) << "audio gets no marker";

    // The exported file imported again and exported the same way is unchanged.
    XMLSyncProject again(once, "/projects/again.xml", XMLSyncLayout::automatic());
    // Compares the complete text, so a second pass must not change anything, down to the order of
    // elements and the white space.
    EXPECT_EQ(write(again, {{"video-2-1", 0}, {"audio-2-1", 0}},
                    {{"video-2-1", "No confirmed match"}, {"audio-2-1", "No confirmed match"}}, name),
              once);
}

TEST(TimelineRewriter, NewMarksOnVideoAndAudio) {
    Timeline timeline;
    Clip video = clip("v", "/media/cam.mov", 10, 110, {"v", "a"});
    // The in point differs from the timeline start of 10, so the marker check below can tell
    // source frames from timeline frames.
    video.in = 120;
    video.out = 220;
    video.name.reset(); // the clip's name then comes from its file
    Clip audio = clip("a", "/media/cam.mov", 10, 110, {"v", "a"});
    audio.in = 120;
    audio.out = 220;
    timeline.video = {track({video})};
    timeline.audio = {track({audio}), track({clip("rec", "/media/rec.wav", 0, 900)})};
    XMLSyncProject edit = project(timeline);
    // The reason holds quotes and angle brackets. They must be escaped in the output and read back
    // unchanged, or the file would be broken XML.
    Written out(write(edit, {}, {{"video-1-1", "Why \"not\" <here>"}, {"audio-1-1", "Why"}}));

    XmlElement v = out.byID("v");
    EXPECT_EQ(v.childText("name"), "[UNSYNCED] cam.mov");
    EXPECT_EQ(v.firstChild("labels").childText("label2"), "Red");
    ASSERT_EQ(v.children("marker").size(), 1u);
    XmlElement marker = v.firstChild("marker");
    EXPECT_EQ(childNames(marker), (std::vector<std::string>{"name", "comment", "in", "out"}));
    EXPECT_EQ(marker.childText("name"), "UNSYNCED");
    EXPECT_EQ(marker.childText("comment"), "Quenlar: Why \"not\" <here>");
    // The marker sits at the clip's in point of 120, in source frames. With -1 as its out point it
    // marks a single frame, not a range.
    EXPECT_EQ(Written::number(marker, "in"), 120);
    EXPECT_EQ(Written::number(marker, "out"), -1);

    // Audio clips get the name prefix and the red label but no marker.
    XmlElement a = out.byID("a");
    EXPECT_EQ(a.childText("name"), "[UNSYNCED] cam.mov");
    EXPECT_EQ(a.firstChild("labels").childText("label2"), "Red");
    EXPECT_TRUE(a.children("marker").empty());
}

// Old marks are removed only when three things hold: the clip's name starts with a known prefix,
// the clip has an entry in the moves, even one of 0, and the export has a name. If one is missing,
// prefix, marker and label all stay.
TEST(TimelineRewriter, EarlierMarksGoOnlyFromPlacedClipsOfANamedExport) {
    const std::string ownMarker = "<marker><name>NESINCRONIZAT</name><comment>Quenlar: old "
                                  "reason</comment><in>0</in><out>-1</out></marker>";
    // Each of these resembles a mark in one respect only: the first in its comment, the second in
    // its name. Both have to survive, so a marker is removed only when name and comment match
    // together.
    const std::string userMarkers =
        "<marker><name>Note</name><comment>Quenlar: a user's note</comment><in>5</in><out>-1</out></marker>"
        "<marker><name>UNSYNCED</name><comment>typed by the user</comment><in>6</in><out>-1</out></marker>";
    // Only label2 belongs to the mark. The label next to it was set in the editor and must remain,
    // so the labels element cannot be dropped as a whole.
    const std::string redLabel = "<labels><label>keep</label><label2>Red</label2></labels>";
    struct Case {
        const char* what;
        std::string name;
        FrameMoves deltas;
        std::optional<std::string> timelineName;
        bool removed;
    } cases[] = {
        {"older prefix, placed, named export", "[NESINCRONIZAT] Cam A", {{"video-1-1", 0}}, "Cut", true},
        {"current prefix, placed, named export", "[UNSYNCED] Cam A", {{"video-1-1", 4}}, "Cut", true},
        {"no prefix", "Cam A", {{"video-1-1", 0}}, "Cut", false},
        {"strict export (no name)", "[UNSYNCED] Cam A", {{"video-1-1", 0}}, std::nullopt, false},
        {"not moved", "[UNSYNCED] Cam A", {}, "Cut", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Timeline timeline = xmeml::cameraAndRecorder();
        timeline.video[0].clips[0].name = c.name;
        timeline.video[0].clips[0].extra = ownMarker + userMarkers + redLabel;
        Written out(write(project(timeline), c.deltas, {}, c.timelineName));
        XmlElement video = out.byID("cam-v");
        std::vector<std::string> markers;
        for (const XmlElement& marker : video.children("marker"))
            markers.push_back(marker.childText("name").value_or(""));
        // When marks are removed, the name goes back to the bare "Cam A" and the two user markers
        // keep their order. Otherwise the clip is expected exactly as it was built.
        if (c.removed) {
            EXPECT_EQ(video.childText("name"), "Cam A");
            EXPECT_EQ(markers, (std::vector<std::string>{"Note", "UNSYNCED"}));
            EXPECT_EQ(childNames(video.firstChild("labels")), std::vector<std::string>{"label"});
        } else {
            EXPECT_EQ(video.childText("name"), c.name);
            EXPECT_EQ(markers, (std::vector<std::string>{"NESINCRONIZAT", "Note", "UNSYNCED"}));
            EXPECT_EQ(childNames(video.firstChild("labels")), (std::vector<std::string>{"label", "label2"}));
        }
        EXPECT_EQ(out.sequence().childText("name"), c.timelineName.value_or("Timeline 1"));
    }
}

TEST(TimelineRewriter, KeepsTheEditorsFileAndWritesValidXML) {
    Timeline timeline = xmeml::cameraAndRecorder();
    // The declaration names a different encoding on purpose: the output has to declare UTF-8,
    // while the document type and the comment before the root are kept.
    timeline.header =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE xmeml>\n<!-- from the editor -->\n";
    timeline.name = "Sc\u00E8ne 1";
    timeline.video[0].clips[0].extra = "<unknown flavour=\"x\"><deep>kept</deep></unknown>";
    timeline.sequenceExtra = "<!-- inside -->";
    std::string xml = timeline.xml();
    // The 10 is the length of "<sequence>". The builder's text is edited here to give the root
    // sequence attributes that must come through unchanged.
    xml.replace(xml.find("<sequence>"), 10, "<sequence id=\"seq-1\" custom=\"yes\">");
    XMLSyncProject edit(xml, "/projects/Edit.xml", XMLSyncLayout::automatic());

    const std::string out =
        write(edit, {{"video-1-1", 5}, {"audio-1-1", 5}}, {{"audio-1-1", "x"}}, "Sc\u00E8ne 1 \u2014 QNL");
    // Read as UTF-8, so declared as UTF-8 whatever the editor's file said.
    EXPECT_EQ(
        out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<!-- from the editor -->\n",
                  0),
        0u)
        << out.substr(0, 200);
    EXPECT_NE(out.find("<!-- inside -->"), std::string::npos);
    EXPECT_NE(out.find("<unknown flavour=\"x\">"), std::string::npos);
    EXPECT_NE(out.find("<deep>kept</deep>"), std::string::npos);
    EXPECT_NE(out.find("<sequence id=\"seq-1\" custom=\"yes\">"), std::string::npos);
    EXPECT_NE(out.find("<name>Sc\u00E8ne 1 \u2014 QNL</name>"), std::string::npos);
    // The checks above need no outside program, so the skip comes after them and they run on
    // machines without xmllint too.
    if (!tool("xmllint"))
        GTEST_SKIP() << "xmllint is not installed";
    EXPECT_EQ(xmllint(out, {"--noout"}), "");
}

TEST(TimelineRewriter, ATimelineValidAgainstTheDocumentTypeStaysValid) {
    // Looked up among the samples. Without this file or the xmllint tool the whole test is skipped
    // instead of failed.
    const fs::path dtd = samples / "xmeml-v5.dtd";
    if (!tool("xmllint") || !fs::exists(dtd))
        GTEST_SKIP() << "xmllint or the document type is missing";
    Timeline timeline = xmeml::cameraAndRecorder();
    timeline.video[0].clips.push_back(clip("late", "/media/cam-b.mov", 600, 700));
    XMLSyncProject edit = project(timeline);
    // Makes sure that the input is valid to begin with, so that a failure after writing can only
    // come from the rewriting.
    ASSERT_EQ(xmllint(edit.data(), {"--noout", "--dtdvalid", dtd.string()}), "");
    // Combines a move, a mark and a new name in one export. The marked clip goes from 600 to 1150,
    // beyond the recorder, so its name, marker and label and the longer timeline all face the
    // document type, which also fixes the order of child elements.
    const std::string out = write(edit, {{"video-1-1", 5}, {"audio-1-1", 5}, {"video-1-2", 550}},
                                  {{"video-1-2", "No confirmed match"}}, "Timeline 1 \u2014 QNL");
    EXPECT_EQ(xmllint(out, {"--noout", "--dtdvalid", dtd.string()}), "");
}
