/*
 * These tests check how ResolveXML::document turns a recorder and a list of camera clips into an
 * xmeml timeline, and which inputs it refuses. Media descriptions are built in memory by video()
 * and sound(), so no media files are needed. Successful output is checked in three ways: against
 * one complete expected text, through XPath queries on the parsed result, and against the document
 * type when the machine has it. Refusals pass through failure(), which turns the thrown error into
 * its message so that a whole table of cases can be compared as strings.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FolderFixtures.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/platform/XmlDocument.hpp"
#include "brevlund/timeline/XMLDocumentWriter.hpp"

using namespace brevlund;
namespace fs = std::filesystem;

namespace {

// Default rate of video(), so a test that names no rate works in whole 25 fps frames: 4 s is 100
// frames and 0.04 s is one.
const XMLFrameRate rate25{25, false};

// With channels set to 0 the media is a picture without sound, and the file element in the
// document then has no audio part.
XMLMedia video(const std::string& path, double seconds, XMLFrameRate rate = rate25, std::int64_t width = 1920,
               std::int64_t height = 1080, std::int64_t channels = 2) {
    return XMLMedia{path, seconds, rate, width, height, channels, 48000};
}

// The missing rate marks media without video. The recorder is then measured in the sequence's
// rate, and its file element carries no video part although a width and height are filled in here.
XMLMedia sound(const std::string& path, double seconds, std::int64_t channels = 2) {
    return XMLMedia{path, seconds, std::nullopt, 1920, 1080, channels, 48000};
}

// An empty string means the document was written. Only XMLExportError becomes a message; an
// exception of another type leaves the helper and fails the calling test.
std::string failure(const XMLMedia& recorder, const std::vector<XMLCameraClip>& cameras,
                    std::optional<XMLFrameRate> rate = std::nullopt) {
    try {
        ResolveXML::document("Shoot", recorder, cameras, rate);
        return "";
    } catch (const XMLExportError& error) {
        return error.what();
    }
}

// Uses the library's own serializer, so comparing with it shows which rate was chosen, not whether
// the rate is spelled correctly. The spelling is covered by r25, which is written out by hand.
std::string rateXML(int timebase, bool ntsc) {
    return XMLFrameRate{timebase, ntsc}.xml();
}

const std::string r25 = "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>";
// Begins after the height and closes the samplecharacteristics element that the surrounding text
// opened. Sequence format and file descriptions share it.
const std::string pictureTail = "<anamorphic>FALSE</anamorphic><pixelaspectratio>square</"
                                "pixelaspectratio><fielddominance>none</fielddominance>"
                                "</samplecharacteristics>";
// The flags follow the clip items inside a track, so this text comes after the last clipitem and
// also closes the track.
const std::string trackTail = "<enabled>TRUE</enabled><locked>FALSE</locked></track>";

// One list covers several rules at once: a negative offset, two clips on one track, a clip without
// sound, and a path used twice (a.mov on tracks 1 and 2). The two tests that use it depend on
// these exact values.
std::vector<XMLCameraClip> goldenCameras() {
    return {XMLCameraClip{1, video("/m/a.mov", 4), -2.0},
            XMLCameraClip{1, video("/m/b.mov", 2, rate25, 1280, 720, 0), 5.0},
            XMLCameraClip{2, video("/m/a.mov", 4), 1.0}};
}

} // namespace

// Offsets are relative to the recorder's start. The earliest clip begins 50 frames before it, so
// the recorder starts at 50 and ends at 300, which is also the sequence duration; b.mov lands on
// 125 + 50 = 175. In a clip id the first number is the track and the second the position in the
// whole list, hence camera-2-3. File ids follow first use, cameras before the recorder, and a
// repeated path keeps its id. Each recorder channel gets its own audio track.
TEST(StandaloneDocument, WritesTheExactDocument) {
    std::string text =
        ResolveXML::document("Shoot & <Day 1>", sound("/m/rec.wav", 10), goldenCameras(), std::nullopt);
    // Offsets -2, 5 and 1 s are -50, 125 and 25 frames: everything moves by 50.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n"
        "<xmeml version=\"5\"><sequence id=\"quenlar-sequence\"><name>Shoot &amp; &lt;Day 1&gt;</name>"
        "<duration>300</duration>" +
        r25 + "<timecode>" + r25 +
        "<string>00:00:00:00</string><frame>0</frame><displayformat>NDF</displayformat></"
        "timecode><media><video>"
        "<format><samplecharacteristics>" +
        r25 + "<width>1920</width><height>1080</height>" + pictureTail + "</format>" +
        // Video track 1: a.mov from frame 0, b.mov from frame 175.
        "<track><clipitem "
        "id=\"camera-1-1\"><name>a.mov</name><enabled>TRUE</enabled><duration>100</duration>" +
        r25 +
        "<start>0</start><end>100</end><in>0</in><out>100</out><file id=\"file-1\"><name>a.mov</name>"
        "<pathurl>file:///m/a.mov</pathurl>" +
        r25 + "<duration>100</duration><media><video><samplecharacteristics>" + r25 +
        "<width>1920</width><height>1080</height>" + pictureTail +
        "</video><audio><samplecharacteristics><samplerate>48000</samplerate></samplecharacteristics>"
        "<channelcount>2</channelcount></audio></media></file><sourcetrack><mediatype>video</mediatype>"
        "<trackindex>1</trackindex></sourcetrack></clipitem>"
        "<clipitem id=\"camera-1-2\"><name>b.mov</name><enabled>TRUE</enabled><duration>50</duration>" +
        r25 +
        "<start>175</start><end>225</end><in>0</in><out>50</out><file id=\"file-2\"><name>b.mov</name>"
        "<pathurl>file:///m/b.mov</pathurl>" +
        r25 + "<duration>50</duration><media><video><samplecharacteristics>" + r25 +
        "<width>1280</width><height>720</height>" + pictureTail +
        "</video></media></file><sourcetrack><mediatype>video</mediatype><trackindex>1</trackindex></"
        "sourcetrack>"
        "</clipitem>" +
        trackTail +
        // Video track 2: the same file again, described by its id alone.
        "<track><clipitem "
        "id=\"camera-2-3\"><name>a.mov</name><enabled>TRUE</enabled><duration>100</duration>" +
        r25 +
        "<start>75</start><end>175</end><in>0</in><out>100</out><file id=\"file-1\"/><sourcetrack>"
        "<mediatype>video</mediatype><trackindex>1</trackindex></sourcetrack></clipitem>" +
        trackTail +
        "</video><audio><format><samplecharacteristics><samplerate>48000</samplerate>"
        "</samplecharacteristics></format>" +
        "<track><clipitem id=\"recorder-1\"><name>rec.wav \u00B7 CH 1</name><enabled>TRUE</enabled>"
        "<duration>250</duration>" +
        r25 +
        "<start>50</start><end>300</end><in>0</in><out>250</out><file id=\"file-3\"><name>rec.wav</name>"
        "<pathurl>file:///m/rec.wav</pathurl>" +
        r25 +
        "<duration>250</duration><media><audio><samplecharacteristics><samplerate>48000</samplerate>"
        "</samplecharacteristics><channelcount>2</channelcount></audio></media></file><sourcetrack>"
        "<mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack></clipitem>" +
        trackTail +
        "<track><clipitem id=\"recorder-2\"><name>rec.wav \u00B7 CH 2</name><enabled>TRUE</enabled>"
        "<duration>250</duration>" +
        r25 +
        "<start>50</start><end>300</end><in>0</in><out>250</out><file id=\"file-3\"/><sourcetrack>"
        "<mediatype>audio</mediatype><trackindex>2</trackindex></sourcetrack></clipitem>" +
        trackTail + "</audio></media></sequence></xmeml>";
    // The comparison covers the whole text, so a change in element order, ids or whitespace fails
    // here even when the XML would mean the same.
    EXPECT_EQ(text, expected);
}

// Frame counts are rounded to whole frames. The 10 s recorder is 299.7 frames at 29.97 and is
// written as 300; the second camera's start at 3 s is 89.91 and becomes 90. That start counts in
// sequence frames, while the same clip's duration of 50 is 2 s in its own rate of 25.
TEST(StandaloneDocument, WritesAnEmptySecondTrackAndKeepsEachCamerasOwnRate) {
    // No rate given: the first camera's 29.97 rules the sequence and the
    // recorder; the 25 camera keeps its own rate in its clip and file.
    std::vector<XMLCameraClip> cameras{XMLCameraClip{1, video("/m/ntsc.mov", 2, {30, true}), 0},
                                       XMLCameraClip{1, video("/m/pal.mov", 2), 3}};
    std::string text = ResolveXML::document("Shoot", sound("/m/rec.wav", 10, 1), cameras, std::nullopt);
    XmlDocument document = XmlDocument::parse(text);
    const std::string ntsc = rateXML(30, true);
    EXPECT_EQ(document.select("/xmeml/sequence/rate").front().xmlString(), ntsc);
    EXPECT_EQ(document.select("//clipitem[@id='recorder-1']/rate").front().xmlString(), ntsc);
    EXPECT_EQ(document.select("//clipitem[@id='recorder-1']/file/rate").front().xmlString(), ntsc);
    EXPECT_EQ(document.select("//clipitem[@id='recorder-1']/duration").front().text(), "300");
    EXPECT_EQ(document.select("//clipitem[@id='camera-1-2']/rate").front().xmlString(), r25);
    EXPECT_EQ(document.select("//clipitem[@id='camera-1-2']/duration").front().text(), "50");
    EXPECT_EQ(document.select("//clipitem[@id='camera-1-2']/start").front().text(), "90");
    // Searched in the raw text because the point is adjacency: no camera uses track 2, yet a track
    // with flags and no clip item must follow the first one directly.
    EXPECT_NE(text.find("</track><track><enabled>TRUE</enabled><locked>FALSE</locked></track></video>"),
              std::string::npos);
    // The recorder has a single channel, so there is one audio track; the cameras' own sound adds
    // none.
    EXPECT_EQ(document.select("/xmeml/sequence/media/audio/track").size(), 1u);
}

// Names and paths are treated differently. A control character is dropped from a name, since XML
// 1.0 cannot hold it, but survives in the path as a percent escape such as %01. In the path, & and
// the apostrophe are not percent-encoded and so still need XML escaping, while spaces, quotes and
// angle brackets become %20, %22, %3C and %3E.
TEST(StandaloneDocument, EscapesNamesAndPaths) {
    std::vector<XMLCameraClip> cameras{XMLCameraClip{1, video("/m/Tom & Jerry/<1>\x01 \"it's\".mov", 2), 0}};
    XMLMedia recorder = sound("/m/Rec \xff.wav", 10, 1);
    std::string text = ResolveXML::document("Name\x02 & 'more'", recorder, cameras, std::nullopt);
    EXPECT_NE(text.find("<name>Name &amp; &apos;more&apos;</name>"), std::string::npos);
    EXPECT_NE(text.find("<name>&lt;1&gt; &quot;it&apos;s&quot;.mov</name>"), std::string::npos);
    EXPECT_NE(text.find("<pathurl>file:///m/Tom%20&amp;%20Jerry/%3C1%3E%01%20%22it&apos;s%22.mov</pathurl>"),
              std::string::npos);
    // Bytes that are not UTF-8 are shown as U+FFFD, so the document stays well-formed.
    EXPECT_NE(text.find("<name>Rec \uFFFD.wav \u00B7 CH 1</name>"), std::string::npos);
    // Parsing proves the text is well-formed in spite of the raw bytes put in. The invalid byte
    // stays exact in the path as %FF, so the reference still points to the real file although the
    // displayed name has lost it.
    XmlDocument document = XmlDocument::parse(text);
    EXPECT_EQ(document.select("//file[@id='file-2']/pathurl").front().text(), "file:///m/Rec%20%FF.wav");
}

TEST(StandaloneDocument, AcceptsClipsThatTouchAndRefusesOverlappingOnes) {
    XMLMedia recorder = sound("/m/rec.wav", 20);
    // The first clip ends at frame 100 and the second starts at frame 100. The end is exclusive,
    // so they share no frame.
    std::vector<XMLCameraClip> touching{XMLCameraClip{1, video("/m/a.mov", 4), 0},
                                        XMLCameraClip{1, video("/m/b.mov", 4), 4.0}};
    EXPECT_EQ(failure(recorder, touching), "");
    // At 3.96 s the later clip starts on frame 99, one frame before the other ends at 100. It is
    // listed first, which shows that the check does not depend on the order of the list.
    std::vector<XMLCameraClip> overlapping{XMLCameraClip{2, video("/m/b.mov", 4), 3.96},
                                           XMLCameraClip{2, video("/m/a.mov", 4), 0}};
    EXPECT_EQ(failure(recorder, overlapping), "Two clips from camera 2 overlap on the same track. Check the "
                                              "offsets or deselect one of them for the "
                                              "XML.");
}

// Several cases carry two faults, and the expected text shows which check runs first. Clip
// validity and overlap with the recorder come before the timeline rate, so the unsupported rate of
// 48 goes unreported for camera 3 and for the clip at 10 s. Keep both faults in such cases, or the
// order is no longer tested.
TEST(StandaloneDocument, RefusesInTheOrderOfItsChecks) {
    const XMLMedia recorder = sound("/m/rec.wav", 10);
    const XMLCameraClip good{1, video("/m/a.mov", 4), 0};
    // Each call alters a fresh copy of the good clip, so a case differs from valid input only in
    // what its lambda changes.
    auto withCamera = [&](auto change) {
        XMLCameraClip camera = good;
        change(camera);
        return std::vector<XMLCameraClip>{camera};
    };
    auto withRecorder = [&](auto change) {
        XMLMedia media = recorder;
        change(media);
        return media;
    };
    const std::string needs = "The timeline requires video clips and a recorder with audio.";
    const std::string invalidClip = "Invalid video clip or offset: a.mov";
    const std::string noOverlap = "Clip does not overlap the recorder: a.mov";
    const std::string badRate = "The timeline frame rate must be a supported standard value.";
    struct Case {
        const char* label;
        XMLMedia recorder;
        std::vector<XMLCameraClip> cameras;
        std::optional<XMLFrameRate> rate;
        std::string text;
    };
    // The bounds are exact. A clip at 10 s starts where the 10 s recorder ends, and a 4 s clip at
    // -4 ends where it starts; both share no time with it and are refused.
    const std::vector<Case> cases{
        {"no camera", recorder, {}, std::nullopt, needs},
        {"silent recorder",
         withRecorder([](XMLMedia& m) { m.audioChannels = 0; }),
         {good},
         std::nullopt,
         needs},
        {"endless recorder",
         withRecorder([](XMLMedia& m) { m.duration = INFINITY; }),
         {good},
         std::nullopt,
         needs},
        {"camera 3", recorder, withCamera([](XMLCameraClip& c) { c.camera = 3; }), XMLFrameRate{48, false},
         invalidClip},
        {"camera without video", recorder, withCamera([](XMLCameraClip& c) { c.media.videoRate.reset(); }),
         std::nullopt, invalidClip},
        {"offset not a number", recorder, withCamera([](XMLCameraClip& c) { c.offset = NAN; }), std::nullopt,
         invalidClip},
        {"camera without duration", recorder, withCamera([](XMLCameraClip& c) { c.media.duration = 0; }),
         std::nullopt, invalidClip},
        {"camera after the recorder", recorder, withCamera([](XMLCameraClip& c) { c.offset = 10; }),
         XMLFrameRate{48, false}, noOverlap},
        {"camera ends where the recorder starts", recorder,
         withCamera([](XMLCameraClip& c) { c.offset = -4; }), std::nullopt, noOverlap},
        {"given rate unsupported", recorder, {good}, XMLFrameRate{48, false}, badRate},
        {"first camera's rate unsupported", recorder, withCamera([](XMLCameraClip& c) {
             // With no rate given, the first camera's rate becomes the timeline's, so the error
             // names the timeline and not the clip.
             c.media.videoRate = XMLFrameRate{25, true};
         }),
         std::nullopt, badRate},
        {"recorder without sample rate",
         withRecorder([](XMLMedia& m) { m.sampleRate = 0; }),
         {good},
         std::nullopt,
         "Invalid media metadata: rec.wav"},
        {"camera rate unsupported", recorder, withCamera([](XMLCameraClip& c) {
             // Here the timeline rate is given as 25 and passes, so the check goes on to the
             // camera's own rate and the error names the file.
             c.media.videoRate = XMLFrameRate{12, false};
         }),
         rate25, "Invalid media metadata: a.mov"},
        {"camera without picture size", recorder, withCamera([](XMLCameraClip& c) { c.media.height = 0; }),
         std::nullopt, "Invalid media metadata: a.mov"},
        {"camera too long", recorder, withCamera([](XMLCameraClip& c) { c.media.duration = 2.0e16; }),
         std::nullopt, "Invalid media metadata: a.mov"},
        {"recorder without location",
         withRecorder([](XMLMedia& m) { m.url.clear(); }),
         {good},
         std::nullopt,
         "Invalid media metadata: "},
        {"recorder under a frame",
         withRecorder([](XMLMedia& m) { m.duration = 0.01; }),
         {good},
         std::nullopt,
         "The recorder is shorter than one timeline frame."},
        {"camera under a frame", recorder, withCamera([](XMLCameraClip& c) { c.media.duration = 0.01; }),
         std::nullopt, "Clip is shorter than one frame: a.mov"},
    };
    // The trace adds the case's label to a failure, which is needed because many cases share the
    // same message.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(failure(test.recorder, test.cameras, test.rate), test.text);
    }
}

// Validates the same document that the exact comparison covers, so an intended change to the
// golden text is also checked against the format's rules. dtdProblems gives an empty string when
// it finds nothing to report.
TEST(StandaloneDocument, ValidatesAgainstTheXmemlType) {
    std::optional<fs::path> dtd = folderfixtures::xmemlDtd();
    if (!dtd)
        GTEST_SKIP() << "the xmeml document type is not on this machine";
    std::string text =
        ResolveXML::document("Shoot & <Day 1>", sound("/m/rec.wav", 10), goldenCameras(), std::nullopt);
    EXPECT_EQ(folderfixtures::dtdProblems(text, *dtd), "");
}
