/*
 * Checks how XMLSyncProject turns an exported XML timeline into clips, items, link groups and
 * errors. The tests build a small timeline in memory with xmeml::Timeline, change a field or two,
 * serialise it with xml() and pass the bytes through import() or failure(). The first gives the
 * project to inspect, the second flattens the outcome into a string, so that accepted and refused
 * documents can be compared in tables. Two base timelines carry most of the cases:
 * cameraAndRecorder(), with one camera and one recorder, and fixedTimeline(), with two cameras and
 * a recorder for the layouts with set track roles.
 */
#include <gtest/gtest.h>

#include <functional>

#include "XmemlBuilder.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/platform/XmlDocument.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

using namespace brevlund;
using xmeml::Timeline;
using Keys = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Handed over beside the bytes as the origin of the project. Its stem, Interview, is also the name
// expected when the sequence has no name element, so renaming this path breaks
// NameMarksAndSpeedEffects.
const fs::path source = "/projects/Interview.xml";

// Lets exceptions through, so an unexpected refusal ends the calling test with the import's own
// error. Tests that expect a refusal use failure() instead.
XMLSyncProject import(const std::string& bytes, XMLSyncLayout layout = XMLSyncLayout::automatic()) {
    return XMLSyncProject(bytes, source, layout);
}

// An empty string stands for a successful import, which is why callers test the result with
// empty(). Exceptions of other types are not caught and fail the test.
std::string failure(const std::string& bytes, XMLSyncLayout layout = XMLSyncLayout::automatic()) {
    try {
        import(bytes, layout);
        return "";
    } catch (const XMLExportError& error) {
        return error.what();
    } catch (const XmlDocumentError&) {
        // A fixed text in place of the parser's own. It differs from "" and from the messages in
        // the tables, so a malformed document cannot pass for either success or an expected
        // refusal.
        return "<document model error>";
    }
}

// Edits the serialised text where the builder has no field for the change. Only the first
// occurrence is replaced, so the search text has to be specific enough to hit the intended element
// first.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    // A silent miss would hand back the unchanged document, and the row would then test the wrong
    // input. Throwing shows at once that the builder's output no longer holds the searched text.
    if (at == std::string::npos)
        throw std::logic_error("test text not found: " + from);
    return text.replace(at, from.size(), to);
}

// Keeps the order of the clips, so comparing the result also checks the order in which the project
// lists them.
Keys ids(const std::vector<XMLSyncClip>& clips) {
    Keys keys;
    for (const XMLSyncClip& clip : clips)
        keys.push_back(clip.id);
    return keys;
}

// The index counts from 0 while the count is a total: a stereo pair is exploded(2, 0) on its first
// track and exploded(2, 1) on the next.
std::string exploded(int count, int index) {
    return "totalExplodedTrackCount=\"" + std::to_string(count) + "\" currentExplodedTrackIndex=\"" +
           std::to_string(index) + "\"";
}

// Cameras on A1 (a stereo pair exploded over two tracks when stereo), A2 and
// the recorder on the last audio track; video on V1 and V2.
Timeline fixedTimeline(bool stereo = false) {
    using xmeml::clip;
    Timeline t;
    // The last argument lists link targets: v1 and a1 name each other, and so do v2 and a2. That
    // makes two separate groups, one for each camera.
    t.video = {xmeml::Track{{clip("v1", "/m/cam1.mov", 0, 100, {"a1"})}},
               xmeml::Track{{clip("v2", "/m/cam2.mov", 0, 100, {"a2"})}}};
    xmeml::Track a1{{clip("a1", "/m/cam1.mov", 0, 100, {"v1"})}};
    xmeml::Track a2{{clip("a2", "/m/cam2.mov", 0, 100, {"v2"})}};
    // The recorder has no links, so following links from either camera does not lead to it. The
    // fixed layouts refuse a camera that reaches the reference.
    xmeml::Track rec{{clip("rec", "/m/rec.wav", 0, 500)}};
    if (stereo) {
        // The right channel links to v1, but v1 names only a1 in return. The stereo test still
        // expects this clip among the companions of v1, so a link has to count from both of its
        // ends.
        xmeml::Track right{{clip("a1r", "/m/cam1.mov", 0, 100, {"v1"})}};
        // Both channel clips use the same file and the same span; this source track number and the
        // track attributes tell them apart.
        right.clips[0].sourceTrack = 2;
        a1.attributes = exploded(2, 0);
        right.attributes = exploded(2, 1);
        // The two halves stand next to each other in index order. They fold into one logical
        // track, so four physical tracks count as three.
        t.audio = {a1, right, a2, rec};
    } else {
        t.audio = {a1, a2, rec};
    }
    return t;
}

} // namespace

// The base timeline read with the automatic layout. The expected values here also document what
// the other tests start from: camera video and audio at frames 10 to 110, the recorder on A2, and
// a sequence rate of 25.
TEST(TimelineImport, ReadsCameraAndRecorder) {
    Timeline timeline = xmeml::cameraAndRecorder();
    std::string bytes = timeline.xml();
    XMLSyncProject project = import(bytes);
    EXPECT_EQ(project.name(), "Timeline 1");
    EXPECT_EQ(project.frameRate(), (XMLFrameRate{25, false}));
    EXPECT_EQ(project.sourceURL(), source);
    EXPECT_EQ(project.layout(), XMLSyncLayout::automatic());
    EXPECT_EQ(project.data(), bytes);
    EXPECT_EQ(project.videoTrackCount(), 1);
    // Track numbers count from 1, and each inner list is one logical track. Without stereo
    // attributes each physical track forms a group of its own.
    EXPECT_EQ(project.audioTrackGroups(), (std::vector<std::vector<std::int64_t>>{{1}, {2}}));
    ASSERT_EQ(project.cameraClips().size(), 1u);
    const XMLSyncClip& camera = project.cameraClips().front();
    // Times are in seconds. The clip runs from frame 10 to 110 at 25 frames a second, so it starts
    // at 10 / 25 = 0.4 and lasts 100 / 25 = 4.0, the same length as its source range of 0.0 to
    // 4.0.
    EXPECT_EQ(camera, (XMLSyncClip{"audio-1-1", "cam-a.mov", 1, "/media/cam-a.mov", 0.0, 4.0, 0.4, 4.0}));
    EXPECT_EQ(ids(project.recorderClips()), Keys{"audio-2-1"});
    // In the automatic layout the recorder is numbered by its audio track as well. The other two
    // layouts give it camera 0.
    EXPECT_EQ(project.recorderClips().front().camera, 2);
    EXPECT_EQ(project.allFiles(), (std::vector<fs::path>{"/media/cam-a.mov", "/media/recorder.wav"}));
    EXPECT_EQ(project.fixedItemKeys(), (std::set<std::string>{"audio-2-1"}));
    // The set includes the key that was asked for, so a caller can move the whole set without
    // adding the clip itself.
    EXPECT_EQ(project.companions("video-1-1"), (std::set<std::string>{"video-1-1", "audio-1-1"}));
    // The fixed recorder has no companions, and an unknown key also gives an empty set instead of
    // an error.
    EXPECT_TRUE(project.companions("audio-2-1").empty());
    EXPECT_TRUE(project.companions("nothing").empty());
    ASSERT_EQ(project.items().size(), 3u);
    // Video items come before audio items, so the front one is on V1. Keys are made of the kind,
    // the track and the position on the track, each number counting from 1.
    const XMLSyncItem& video = project.items().front();
    EXPECT_EQ(video.key, "video-1-1");
    EXPECT_EQ(video.originalID, "cam-v");
    // Links hold the identifiers written in the XML, not the generated keys that companions()
    // works with.
    EXPECT_EQ(video.links, (std::set<std::string>{"cam-v", "cam-a"}));
    EXPECT_EQ(video.start, 10);
    EXPECT_EQ(video.end, 110);
    EXPECT_TRUE(video.enabled);
}

// One row for each way an import can be refused, with the exact message. A row starts from a fresh
// valid document and changes as little as it can, so that the expected check is the one that
// fires.
TEST(TimelineImport, ErrorTable) {
    using Edit = std::function<std::string()>;
    auto base = [] { return xmeml::cameraAndRecorder(); };
    // Wraps a change in a function that builds the document only when called. The inner lambda
    // copies what it uses, because it is called after edited() has returned.
    auto edited = [&](std::function<void(Timeline&)> change) {
        return [=] {
            Timeline t = base();
            change(t);
            return t.xml();
        };
    };
    const auto automatic = XMLSyncLayout::automatic();
    // The base document has two audio tracks, so with a count of 2 the camera is on A1 and the
    // reference on A2. The messages still speak of A1/A2 and A3.
    const auto fixed2 = XMLSyncLayout::audioTracksToFixedReference(2);
    const auto external = XMLSyncLayout::videoWithExternalAudio();
    struct Case {
        const char* step;
        Edit bytes;
        XMLSyncLayout layout;
        // The whole message is compared, not a part of it, so rewording one in the importer means
        // changing its row here.
        std::string text;
    } cases[] = {
        {"1 not UTF-8", edited([](Timeline& t) { t.name = "caf\xE9"; }), automatic,
         "The XML must be UTF-8 and exported from Resolve as Final Cut Pro 7 XML."},
        {"1 not xmeml", edited([](Timeline& t) { t.version = "6"; }), automatic,
         "Select Final Cut Pro 7 XML (.xml) when exporting from Resolve. FCPXML and .drp files are not "
         "supported."},
        {"1 namespaces in scope", edited([](Timeline& t) {
             // Within a clip item, 50 declarations around 51 more.
             std::string declared[2];
             // The first 50 declarations go on the outer element and the other 51 on the inner
             // one. Neither exceeds 100 alone, but 101 are in scope at the inner element, which
             // shows that the limit counts nested declarations together.
             for (int i = 0; i < 101; ++i)
                 declared[i < 50 ? 0 : 1] +=
                     " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
             t.video[0].clips[0].extra = "<n" + declared[0] + "><n" + declared[1] + "/></n>";
         }),
         automatic, "The timeline is too large to read: its XML declares more than 100 namespaces at once."},
        {"2 nested sequence",
         edited([](Timeline& t) { t.video[0].clips[0].extra = "<sequence><name>n</name></sequence>"; }),
         automatic,
         "Export a single, simple timeline from Resolve. Multiple or nested timelines are not supported."},
        {"2 two sequences", [&] { return replaced(base().xml(), "</xmeml>", "<sequence/></xmeml>"); },
         automatic,
         "Export a single, simple timeline from Resolve. Multiple or nested timelines are not supported."},
        {"2 no sequence", [] { return std::string("<xmeml version=\"5\"><project/></xmeml>"); }, automatic,
         "Export a single, simple timeline from Resolve. Multiple or nested timelines are not supported."},
        {"3 no sequence rate", edited([](Timeline& t) { t.rate.reset(); }), automatic,
         "The timeline frame rate is missing from the XML."},
        {"3 unsupported sequence rate", edited([](Timeline& t) {
             // The number 25 by itself is accepted, as the base timeline shows. It is the
             // combination with the true flag that is unsupported, though the message names only
             // the number.
             t.rate = xmeml::Rate{25, true};
         }),
         automatic, "Unsupported frame rate: 25."},
        {"4 duration malformed", edited([](Timeline& t) { t.duration = "10.5"; }), automatic,
         "Missing or invalid duration value in the XML."},
        {"4 duration below 0", edited([](Timeline& t) { t.duration = "-1"; }), automatic,
         "Invalid timeline duration."},
        {"5 out below -1", edited([](Timeline& t) { t.out = "-2"; }), automatic,
         "Invalid marker or selection position in the XML."},
        {"5 marker not a number", edited([](Timeline& t) {
             // Positions must be whole numbers. The value -1 is the one negative that is allowed,
             // as the out point here and the marks accepted in NameMarksAndSpeedEffects show.
             t.sequenceExtra = "<marker><name>m</name><in>1.5</in><out>-1</out></marker>";
         }),
         automatic, "Invalid marker or selection position in the XML."},
        {"5 marker beyond the largest frame",
         edited([](Timeline& t) { t.sequenceExtra = "<marker><in>1152921504606846975</in></marker>"; }),
         automatic, "Invalid marker or selection position in the XML."},
        {"7 transition",
         edited([](Timeline& t) { t.video[0].extra = "<transitionitem><start>5</start></transitionitem>"; }),
         automatic,
         "The timeline contains transitions, generators, or multicam clips. Export a timeline with source "
         "clips only "
         "for synchronization."},
        {"7 generator", edited([](Timeline& t) { t.video[0].extra = "<generatoritem id=\"g\"/>"; }),
         automatic,
         "The timeline contains transitions, generators, or multicam clips. Export a timeline with source "
         "clips only "
         "for synchronization."},
        {"7 multiclip", edited([](Timeline& t) { t.video[0].clips[0].extra = "<multiclip id=\"m\"/>"; }),
         automatic,
         "The timeline contains transitions, generators, or multicam clips. Export a timeline with source "
         "clips only "
         "for synchronization."},
        {"8 one file id, two paths",
         [&] { return replaced(base().xml(), "<file id=\"file-2\">", "<file id=\"file-1\">"); }, automatic,
         "A file/id identifier points to two different files."},
        {"9 stereo count", edited([](Timeline& t) { t.audio[1].attributes = exploded(2, 0); }), automatic,
         "Metadatele canalelor stereo din XML sunt incomplete."},
        {"9 stereo order", edited([](Timeline& t) {
             // Both tracks claim to be the first of two. The pair is complete in number, so it
             // gets past the incomplete case in the row above and fails on the order, which has to
             // be 0 and then 1.
             t.audio[0].attributes = exploded(2, 0);
             t.audio[1].attributes = exploded(2, 0);
         }),
         automatic, "The stereo channel order in the XML is inconsistent."},
        {"10 reference track count", [&] { return base().xml(); },
         XMLSyncLayout::audioTracksToFixedReference(3),
         "Camera audio tracks must be followed by the reference track."},
        {"10 reference track count of one", [&] { return base().xml(); },
         XMLSyncLayout::audioTracksToFixedReference(1),
         "Camera audio tracks must be followed by the reference track."},
        {"10 not three audio tracks", [&] { return base().xml(); }, XMLSyncLayout::a1a2ToFixedA3(),
         "Exactly three audio tracks are required: A1 and A2 for cameras, A3 for the recorder. The XML has 2 "
         "tracks "
         "after stereo channels are combined. Check the Resolve track layout and export the XML again."},
        {"12 video beyond V2",
         [] {
             Timeline t = fixedTimeline();
             // This layout has two cameras, so a clip on V3 has no camera to belong to. The clip
             // is unlinked, which keeps the link checks out of the result.
             t.video.push_back(xmeml::Track{{xmeml::clip("v3", "/m/cam3.mov", 0, 100)}});
             return t.xml();
         },
         XMLSyncLayout::a1a2ToFixedA3(), "Place Camera 1 on V1 and Camera 2 on V2 before exporting the XML."},
        {"13.2 speed change", edited([](Timeline& t) {
             // The effect sits on the video clip alone, and the message gives the clip's name,
             // cam-a.mov, so the editor can find it.
             t.video[0].clips[0].extra =
                 "<filter><effect><name>Time Remap</name><effectid>timeremap</effectid></effect></filter>";
         }),
         automatic, "Clip cam-a.mov has speed changes. Synchronize sources at their original speed."},
        {"13.3 no file", edited([](Timeline& t) { t.video[0].clips[0].noFile = true; }), automatic,
         "A clip has no media reference. Nested timelines are not supported."},
        {"13.3 undefined file id", edited([](Timeline& t) { t.audio[1].clips[0].bareFile = "ghost"; }),
         automatic, "A file/id reference has no definition in the XML."},
        {"13.3 file without id", edited([](Timeline& t) { t.audio[1].clips[0].bareFile = ""; }), automatic,
         "A file/id reference has no definition in the XML."},
        {"13.4 remote media", edited([](Timeline& t) { t.audio[1].clips[0].path = "smb://server/rec.wav"; }),
         automatic, "The XML contains an unsupported media path. Local files must use file:// references."},
        {"13.5 file rate", edited([](Timeline& t) {
             // Here the file's rate is at fault, and in the next row the clip's own rate. Both are
             // checked, although only one of them ends up converting the source times.
             t.audio[1].clips[0].fileRate = xmeml::Rate{48, false};
         }),
         automatic, "Unsupported frame rate: 48."},
        {"13.5 clip rate", edited([](Timeline& t) {
             t.audio[1].clips[0].rate = xmeml::Rate{31, false};
         }),
         automatic, "Unsupported frame rate: 31."},
        {"13.6 in missing",
         [&] { return replaced(base().xml(), "<in>0</in><out>500</out>", "<out>500</out>"); }, automatic,
         "Missing or invalid in value in the XML."},
        {"13.6 end malformed", [&] { return replaced(base().xml(), "<end>500</end>", "<end>5e2</end>"); },
         automatic, "Missing or invalid end value in the XML."},
        {"13.7 empty clip", edited([](Timeline& t) { t.video[0].clips[0].end = 10; }), automatic,
         "Invalid times or edit points in clip cam-a.mov. Transitions are not supported."},
        {"13.7 empty source", edited([](Timeline& t) { t.audio[1].clips[0].out = 0; }), automatic,
         "Invalid times or edit points in clip recorder.wav. Transitions are not supported."},
        {"13.7 negative start", edited([](Timeline& t) { t.audio[1].clips[0].start = -1; }), automatic,
         "Invalid times or edit points in clip recorder.wav. Transitions are not supported."},
        {"13.8 spans differ", edited([](Timeline& t) { t.audio[1].clips[0].out = 503; }), automatic,
         "Source duration does not match timeline duration: recorder.wav.. Speed changes are not supported."},
        {"13.9 repeated id", edited([](Timeline& t) { t.audio[1].clips[0].id = "cam-v"; }), automatic,
         "The XML contains duplicate clip identifiers."},
        {"16 automatic, one group", edited([](Timeline& t) { t.audio[1].clips[0].links = {"cam-a"}; }),
         automatic,
         "At least two independent sources are required for synchronization. All clips are linked to the "
         "same "
         "reference, or only one active source exists."},
        {"16 automatic, nothing enabled", edited([](Timeline& t) {
             // Switches off the tracks and leaves the clips as they are, so the row also shows
             // that a disabled track is enough to take its clips out of the sync.
             for (auto* track : {&t.video[0], &t.audio[0], &t.audio[1]})
                 track->enabled = "FALSE";
         }),
         automatic, "The XML contains no active clips to synchronize."},
        {"16 automatic, missing link target",
         edited([](Timeline& t) { t.audio[1].clips[0].links = {"gone"}; }), automatic,
         "Some audio-video links point to a clip that does not exist: gone. Export the XML from Resolve "
         "again."},
        {"16 fixed, no camera", edited([](Timeline& t) { t.audio[0].clips[0].enabled = "FALSE"; }), fixed2,
         "The XML contains no active audio on A1/A2."},
        {"16 fixed, no reference", edited([](Timeline& t) { t.audio[1].enabled = "FALSE"; }), fixed2,
         "A3 contains no active audio. Place the recorder on A3 in Resolve before exporting."},
        {"16 external audio, no camera", edited([](Timeline& t) { t.video[0].clips[0].enabled = "FALSE"; }),
         external, "The XML contains no active clips on V1/V2."},
        {"16 external audio, no recorder",
         edited([](Timeline& t) { t.audio[1].clips[0].path = "/media/cam-a.mov"; }), external,
         "No recorder was found in the XML. Add the external audio to an audio track in the Resolve timeline "
         "before "
         "exporting."},
        {"17 fixed, missing link target",
         edited([](Timeline& t) { t.audio[0].clips[0].links = {"nowhere"}; }), fixed2,
         "An audio-video link points to a clip missing from the XML: nowhere.. Export the timeline from "
         "Resolve again."},
        {"18 fixed, camera linked to the reference",
         edited([](Timeline& t) { t.audio[0].clips[0].links = {"rec"}; }), fixed2,
         "Links for a clip on A1 includes another camera or A3. Separate the links before synchronizing; A3 "
         "must "
         "remain locked."},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the step printed
    // with it tells which row failed. A document that imports after all shows up as an empty
    // string against the expected text.
    for (const Case& c : cases) {
        EXPECT_EQ(failure(c.bytes(), c.layout), c.text) << c.step;
    }
    // The base document of the table imports in every layout it is used with.
    for (XMLSyncLayout layout : {automatic, fixed2, external})
        EXPECT_EQ(failure(base().xml(), layout), "");
}

// The elements are never closed, so parsing fails before any timeline rule applies. The parser's
// exception has to arrive with its own type, not wrapped as an XMLExportError; failure() has a
// separate handler for it.
TEST(TimelineImport, DocumentModelErrorsPassUp) {
    EXPECT_THROW(import("<xmeml version=\"5\"><sequence>"), XmlDocumentError);
}

TEST(TimelineImport, NameMarksAndSpeedEffects) {
    Timeline unnamed = xmeml::cameraAndRecorder();
    // A missing name and an empty one are different cases: without the element the name comes from
    // the file's stem, while an empty element is taken as it stands and gives an empty name.
    unnamed.name.reset();
    EXPECT_EQ(import(unnamed.xml()).name(), "Interview");
    Timeline empty = xmeml::cameraAndRecorder();
    empty.name = "";
    EXPECT_EQ(import(empty.xml()).name(), "");

    Timeline marks = xmeml::cameraAndRecorder();
    marks.in = "0";
    // The largest position accepted, 2^60 - 2. The error table uses the next number, 2^60 - 1, and
    // expects it to be refused, so the two tests pin the limit from both sides.
    marks.out = "1152921504606846974";
    // A marker with -1 for both positions is valid, so -1 must not be handled as a negative frame.
    marks.sequenceExtra = "<marker><name>m</name><in>-1</in><out>-1</out></marker>";
    EXPECT_EQ(failure(marks.xml()), "");

    // The rows outline the match, which ignores case. A name has to be exactly "speed", so "Speed
    // Ramp" passes, while "time remap" also counts inside a longer name. An effectid of timeremap
    // counts under another parent too, but a name only inside an effect element.
    struct Effect {
        const char* markup;
        bool speedChange;
    } effects[] = {
        {"<effect><name>Speed Ramp</name><effectid>speedramp</effectid></effect>", false},
        {"<effect><name>Basic Motion</name><effectid>basic</effectid></effect>", false},
        {"<effect><name>SPEED</name></effect>", true},
        {"<effect><effectid>TimeRemap</effectid></effect>", true},
        {"<effect><name>My time remap</name></effect>", true},
        {"<x><effectid>timeremap</effectid></x>", true},
        {"<name>Speed</name>", false}, // a name outside an effect
    };
    for (const Effect& e : effects) {
        Timeline t = xmeml::cameraAndRecorder();
        // The markup goes on the recorder's clip, so a speed change is refused on audio as well as
        // on the video clip of the error table.
        t.audio[1].clips[0].extra = std::string("<filter>") + e.markup + "</filter>";
        EXPECT_EQ(failure(t.xml()).empty(), !e.speedChange) << e.markup;
    }
}

// Source and timeline spans are compared as durations, each at its own rate. At equal rates a
// difference of two frames passes in either direction and three fail: 102 and 98 against 100 are
// accepted, 103 and 97 are not.
TEST(TimelineImport, SourceAndTimelineSpansAgreeWithinAFrameAtEachRate) {
    struct Case {
        std::int64_t sourceFrames;
        std::int64_t timelineFrames;
        // With no value the clip carries no rate of its own. At 50, 200 source frames last 4 s, as
        // long as 100 timeline frames at 25, and pass; 205 frames last 4.1 s and are refused.
        std::optional<xmeml::Rate> clipRate;
        bool accepted;
    } cases[] = {
        {100, 100, std::nullopt, true},
        {101, 100, std::nullopt, true},
        {102, 100, std::nullopt, true},
        {103, 100, std::nullopt, false},
        {98, 100, std::nullopt, true},
        {97, 100, std::nullopt, false},
        {200, 100, xmeml::Rate{50, false}, true},
        {205, 100, xmeml::Rate{50, false}, false},
        {96, 100, xmeml::Rate{24, true}, true},
    };
    for (const Case& c : cases) {
        Timeline t = xmeml::cameraAndRecorder();
        xmeml::Clip& recorder = t.audio[1].clips[0];
        // Both ends are set from the clip's own start and in point, so the two spans are exactly
        // the frame counts of the row.
        recorder.end = recorder.start + c.timelineFrames;
        recorder.out = recorder.in + c.sourceFrames;
        recorder.rate = c.clipRate;
        EXPECT_EQ(failure(t.xml()).empty(), c.accepted) << c.sourceFrames << " against " << c.timelineFrames;
    }
}

// Identifiers that are present and not empty must be unique, as the repeated cam-v in the error
// table shows. Missing and empty ones may occur more than once.
TEST(TimelineImport, ClipIdentifiersMayRepeatOnlyWhenEmpty) {
    Timeline noIDs = xmeml::cameraAndRecorder();
    noIDs.video[0].clips[0].id.reset();
    noIDs.audio[0].clips[0].id.reset();
    // With no identifier in the XML, a clip can be linked by its generated key. This is the only
    // link left in the document, and it must still join the video and the audio.
    noIDs.video[0].clips[0].links = {"audio-1-1"};
    noIDs.audio[0].clips[0].links.clear();
    noIDs.audio[1].clips[0].id.reset();
    XMLSyncProject project = import(noIDs.xml());
    EXPECT_FALSE(project.items().front().originalID.has_value());
    EXPECT_EQ(project.companions("video-1-1"), (std::set<std::string>{"video-1-1", "audio-1-1"}));

    Timeline emptyIDs = xmeml::cameraAndRecorder();
    emptyIDs.video[0].clips[0].links = {"cam-a"};
    emptyIDs.video[0].clips[0].id = "";
    // The audio linked back to cam-v, which no longer exists once the video's identifier is empty.
    // Left in place, that link would fail as a missing target and hide what is tested here.
    emptyIDs.audio[0].clips[0].links.clear();
    // The second empty identifier in the document, after the one on the video clip. Two equal
    // non-empty ones would be refused as duplicates.
    emptyIDs.audio[1].clips[0].id = "";
    EXPECT_EQ(failure(emptyIDs.xml()), "");
}

TEST(TimelineImport, BareFileReferencesAndRateFallbacks) {
    Timeline t = xmeml::cameraAndRecorder();
    t.rate = xmeml::Rate{25, false};
    xmeml::Clip& recorder = t.audio[1].clips[0];
    recorder.fileRate = xmeml::Rate{50, false};
    recorder.end = 100;
    // Keeps the spans equal after the change of file rate: 200 source frames at 50 and 100
    // timeline frames at 25 both last 4 s.
    recorder.out = 200;
    // A second clip of the recorder file: a bare <file id="…"/> with neither its own rate nor a path.
    xmeml::Clip again = xmeml::clip("rec-2", "/media/recorder.wav", 200, 300);
    // The source range is 1000 to 1200, 200 frames at the file's 50, which matches the 100
    // timeline frames from 200 to 300 at 25.
    again.in = 1000;
    again.out = 1200;
    t.audio[1].clips.push_back(again);
    std::string bytes = t.xml();
    // Guards the test itself. If the builder wrote the file in full a second time, the checks
    // below would pass without covering the bare reference.
    ASSERT_NE(bytes.find("<file id=\"file-2\"/>"), std::string::npos);
    XMLSyncProject project = import(bytes);
    const XMLSyncItem& second = project.items().back();
    EXPECT_EQ(second.key, "audio-2-2");
    // The bare reference has no path, so this one comes from the definition with the same id on
    // the first recorder clip.
    EXPECT_EQ(second.clip.source, fs::path("/media/recorder.wav"));
    EXPECT_DOUBLE_EQ(second.clip.sourceIn, 20.0); // 1000 frames at the file's 50
    EXPECT_DOUBLE_EQ(second.clip.sourceOut, 24.0);
    EXPECT_DOUBLE_EQ(second.clip.timelineStart, 8.0); // 200 frames at the sequence's 25
    EXPECT_DOUBLE_EQ(second.clip.duration, 4.0);

    // The clip's own rate wins over the file's.
    t.audio[1].clips[1].rate = xmeml::Rate{30, false};
    // At 30 frames a second, 120 source frames last the 4 s that the timeline span needs. The
    // earlier 1200 would make 200 / 30, about 6.7 s, and the import would be refused for differing
    // spans.
    t.audio[1].clips[1].out = 1120;
    // 1120 frames at the clip's 30 are about 37.3 s; at the file's 50 they would be 22.4 s, so the
    // result tells which rate was used.
    EXPECT_DOUBLE_EQ(import(t.xml()).items().back().clip.sourceOut, 1120.0 / 30.0);
}

// An item is enabled unless its clip or its track says FALSE, compared after upper-casing. A
// missing value counts as enabled, and so does other text such as "yes"; an enabled clip cannot
// override a disabled track.
TEST(TimelineImport, ClipAndTrackEnabledPrecedence) {
    struct Case {
        std::optional<std::string> clip;
        std::optional<std::string> track;
        bool enabled;
    } cases[] = {
        {"TRUE", "TRUE", true},
        {std::nullopt, std::nullopt, true},
        {"FALSE", "TRUE", false},
        {"false", std::nullopt, false},
        {std::nullopt, "false", false},
        {"TRUE", "FALSE", false},
        {"yes", "TRUE", true},
        {"fal\xC5\xBF"
         "e",
         std::nullopt, false}, // long s upper-cases to S
    };
    for (const Case& c : cases) {
        Timeline t = xmeml::cameraAndRecorder();
        // The tested clip gets an extra track at the end. Camera and recorder stay active whatever
        // the row sets, so the import succeeds and the last item is the one to look at.
        xmeml::Track track{{xmeml::clip("other", "/media/other.wav", 600, 700)}};
        track.clips[0].enabled = c.clip;
        track.enabled = c.track;
        t.audio.push_back(track);
        // The project is a temporary, so the list is held as a value of its own. Disabled items
        // remain in it, marked as such, instead of being dropped.
        std::vector<XMLSyncItem> items = import(t.xml()).items();
        EXPECT_EQ(items.back().enabled, c.enabled) << c.clip.value_or("-") << "/" << c.track.value_or("-");
    }
}

// The number is the audio track, not a count of the cameras found: the one camera here becomes
// number 2 because its sound is on A2.
TEST(TimelineImport, AutomaticCameraNumbersFollowTheTrack) {
    Timeline t = xmeml::cameraAndRecorder();
    std::swap(t.audio[0], t.audio[1]); // the camera's audio on A2, the recorder on A1
    XMLSyncProject project = import(t.xml());
    ASSERT_EQ(project.cameraClips().size(), 1u);
    EXPECT_EQ(project.cameraClips().front().id, "audio-2-1");
    EXPECT_EQ(project.cameraClips().front().camera, 2);
}

// The layout counts logical tracks. The four physical tracks fold into {1, 2}, {3} and {4}, so a
// count of 3 fits, with two cameras followed by the reference.
TEST(TimelineImport, FixedReferenceLayoutWithStereoCamera) {
    XMLSyncProject project = import(fixedTimeline(true).xml(), XMLSyncLayout::audioTracksToFixedReference(3));
    EXPECT_EQ(project.audioTrackGroups(), (std::vector<std::vector<std::int64_t>>{{1, 2}, {3}, {4}}));
    // Keys use physical track numbers and camera numbers use logical ones, so the second camera is
    // audio-3-1 but camera 2. The right channel, audio-2-1, is not listed as a camera.
    EXPECT_EQ(ids(project.cameraClips()), (Keys{"audio-1-1", "audio-3-1"}));
    EXPECT_EQ(project.cameraClips()[0].camera, 1);
    EXPECT_EQ(project.cameraClips()[1].camera, 2);
    EXPECT_EQ(ids(project.recorderClips()), Keys{"audio-4-1"});
    EXPECT_EQ(project.recorderClips().front().camera, 0);
    // Unlike the automatic layout, this one does not report the reference as a fixed item,
    // although it is listed as the recorder.
    EXPECT_TRUE(project.fixedItemKeys().empty());
    // The two channels of one clip give one camera, whose companions hold both and its video.
    EXPECT_EQ(project.companions("audio-1-1"),
              (std::set<std::string>{"audio-1-1", "audio-2-1", "video-1-1"}));
    // The right channel is a companion but has no entry of its own; the group is found through the
    // first channel or through the video.
    EXPECT_TRUE(project.companions("audio-2-1").empty());
    EXPECT_EQ(project.companions("video-1-1"),
              (std::set<std::string>{"audio-1-1", "audio-2-1", "video-1-1"}));
    EXPECT_EQ(project.companions("audio-3-1"), (std::set<std::string>{"audio-3-1", "video-2-1"}));
    // Video items carry no camera number in the fixed layouts.
    EXPECT_EQ(project.items().front().clip.camera, 0);

    // Only two logical tracks for n = 3.
    EXPECT_EQ(failure(fixedTimeline(false).xml(), XMLSyncLayout::audioTracksToFixedReference(4)),
              "Camera audio tracks must be followed by the reference track.");
}

TEST(TimelineImport, FixedLayoutVideoTracksAndLinks) {
    // A clip on V3 fails with n = 3 (V1 and V2 allowed) and passes with n = 4.
    Timeline three = fixedTimeline();
    three.video.push_back(xmeml::Track{{xmeml::clip("v3", "/m/cam3.mov", 0, 100)}});
    EXPECT_EQ(failure(three.xml(), XMLSyncLayout::audioTracksToFixedReference(3)),
              "Place Camera 1 on V1 and Camera 2 on V2 before exporting the XML.");
    Timeline four = three;
    // Inserted before the recorder, so A3 now belongs to the third camera and the reference moves
    // to A4, the last track, as a count of 4 requires.
    four.audio.insert(four.audio.begin() + 2, xmeml::Track{{xmeml::clip("a3", "/m/cam3.mov", 0, 100)}});
    EXPECT_EQ(failure(four.xml(), XMLSyncLayout::audioTracksToFixedReference(4)), "");
    // An empty V3 track is no clip.
    Timeline emptyTrack = fixedTimeline();
    emptyTrack.video.push_back(xmeml::Track{});
    EXPECT_EQ(failure(emptyTrack.xml(), XMLSyncLayout::a1a2ToFixedA3()), "");
    // The empty track still counts in videoTrackCount(), so that number can be higher than the
    // highest track with a clip.
    EXPECT_EQ(import(emptyTrack.xml(), XMLSyncLayout::a1a2ToFixedA3()).videoTrackCount(), 3);

    // Video on V1 linked to the second camera's audio fails, naming the first track.
    Timeline crossed = fixedTimeline();
    // The first camera's audio links to v1 and v1 now leads to a2, so the walk from A1 arrives at
    // the second camera.
    crossed.video[0].clips[0].links = {"a2"};
    EXPECT_EQ(failure(crossed.xml(), XMLSyncLayout::a1a2ToFixedA3()),
              "Links for a clip on A1 includes another camera or A3. Separate the links before "
              "synchronizing; A3 must "
              "remain locked.");
    // Disabled clips are walked too: the first camera reaches the disabled second one through the disabled
    // video.
    Timeline disabled = fixedTimeline();
    // Here v1 still names only a1. The second camera is reached because its own link points at v1,
    // so the walk also follows links against their direction.
    disabled.audio[1].clips[0].links = {"v1"};
    disabled.audio[1].clips[0].enabled = "FALSE";
    disabled.video[0].clips[0].enabled = "FALSE";
    EXPECT_EQ(failure(disabled.xml(), XMLSyncLayout::a1a2ToFixedA3()),
              "Links for a clip on A1 includes another camera or A3. Separate the links before "
              "synchronizing; A3 must "
              "remain locked.");
}

// The cameras are the video clips in this layout, numbered by video track. Audio that uses a
// camera's own file is not a recorder, which leaves only rec.wav on A3.
TEST(TimelineImport, VideoWithExternalAudio) {
    Timeline t = fixedTimeline();
    // Malformed exploded-track attributes are not read in this layout.
    t.audio[0].attributes = "totalExplodedTrackCount=\"abc\"";
    XMLSyncProject project = import(t.xml(), XMLSyncLayout::videoWithExternalAudio());
    EXPECT_EQ(ids(project.cameraClips()), (Keys{"video-1-1", "video-2-1"}));
    EXPECT_EQ(project.cameraClips()[1].camera, 2);
    EXPECT_EQ(ids(project.recorderClips()), Keys{"audio-3-1"});
    EXPECT_EQ(project.recorderClips().front().camera, 0);
    EXPECT_EQ(project.audioTrackGroups(), (std::vector<std::vector<std::int64_t>>{{1}, {2}, {3}}));
    // No link groups are built here, although the timeline has links between video and audio. Code
    // that moves clips in this layout cannot rely on companions.
    EXPECT_TRUE(project.companionKeys().empty());
    EXPECT_TRUE(project.fixedItemKeys().empty());
}

// Each path appears once, however many clips use it. The order goes by character code, so the
// capital B comes before the small a, and a-cam.mov before cam-a.mov.
TEST(TimelineImport, AllFilesOnceInPathOrder) {
    Timeline t = xmeml::cameraAndRecorder();
    t.audio[1].clips.push_back(xmeml::clip("r2", "/media/recorder.wav", 600, 700));
    t.audio[1].clips.push_back(xmeml::clip("b", "/media/B.wav", 800, 900));
    t.audio[1].clips.push_back(xmeml::clip("c", "/media/a-cam.mov", 1000, 1100));
    EXPECT_EQ(import(t.xml()).allFiles(), (std::vector<fs::path>{"/media/B.wav", "/media/a-cam.mov",
                                                                 "/media/cam-a.mov", "/media/recorder.wav"}));
}

TEST(TimelineImport, PathsReadAsUTF8WhateverTheDeclaration) {
    Timeline t = xmeml::cameraAndRecorder();
    // The declaration names another encoding, but the bytes are UTF-8 and must be read as such.
    // Taken at its word, it would turn the two bytes of the accented letter into two characters.
    t.header = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    // The literal is split because a hex escape takes in all hex digits that follow: the c of
    // "cord" would otherwise become part of \xA9.
    t.audio[1].clips[0].path = "file:///media/r\xC3\xA9"
                               "cord.wav";
    t.audio[1].clips[0].name = "r\xC3\xA9"
                               "cord";
    XMLSyncProject project = import(t.xml());
    EXPECT_EQ(project.recorderClips().front().source, fs::path("/media/r\xC3\xA9"
                                                               "cord.wav"));
    EXPECT_EQ(project.recorderClips().front().name, "r\xC3\xA9"
                                                    "cord");
}

// An anchored layout keeps its reference in place; the rewriter moves the whole timeline to the
// right only when the layout is not anchored. Being anchored does not imply a reference index, as
// the automatic layout shows.
TEST(XMLSyncLayoutValues, AnchoringReferenceIndexAndEquality) {
    EXPECT_TRUE(XMLSyncLayout::automatic().isAnchored());
    EXPECT_TRUE(XMLSyncLayout::a1a2ToFixedA3().isAnchored());
    EXPECT_TRUE(XMLSyncLayout::audioTracksToFixedReference(3).isAnchored());
    EXPECT_FALSE(XMLSyncLayout::videoWithExternalAudio().isAnchored());
    // The index counts from 0, so A3 is 2 and a reference on the fifth track is 4. Layouts without
    // a set reference track return -1, which must not be used as a subscript.
    EXPECT_EQ(XMLSyncLayout::a1a2ToFixedA3().referenceIndex(), 2);
    EXPECT_EQ(XMLSyncLayout::audioTracksToFixedReference(5).referenceIndex(), 4);
    EXPECT_EQ(XMLSyncLayout::automatic().referenceIndex(), -1);
    EXPECT_EQ(XMLSyncLayout::videoWithExternalAudio().referenceIndex(), -1);
    EXPECT_EQ(XMLSyncLayout::audioTracksToFixedReference(3), XMLSyncLayout::audioTracksToFixedReference(3));
    // Equality takes the track count into account, not just the kind of layout.
    EXPECT_NE(XMLSyncLayout::audioTracksToFixedReference(3), XMLSyncLayout::audioTracksToFixedReference(4));
    EXPECT_NE(XMLSyncLayout::audioTracksToFixedReference(3), XMLSyncLayout::automatic());
    EXPECT_EQ(XMLSyncLayout::audioTracksToFixedReference(3).referenceTrackCount(), 3);
    EXPECT_EQ(XMLSyncLayout::automatic().referenceTrackCount(), std::nullopt);
}
