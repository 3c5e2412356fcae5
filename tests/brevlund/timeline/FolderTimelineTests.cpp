/*
 * Lays out invented media facts on a timeline and checks the result twice: as the project the
 * builder returns, and as the XML text that project carries. The helpers make the inputs, run the
 * builder and boil its answer down to short lists that compare in one step. The tests share
 * nothing but constants and helpers, so they can run in any order. The last two also need outside
 * tools, one to validate the XML and one to make and inspect real media, and they skip when these
 * are absent.
 */
#include <gtest/gtest.h>

#include "FolderFixtures.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/platform/XmlDocument.hpp"
#include "brevlund/timeline/FolderTimeline.hpp"
#include "brevlund/timeline/XMLMedia.hpp"

using namespace brevlund;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// Handed to the builder as the timeline's own location and expected back unchanged from
// sourceURL(); the helpers write nothing there.
const fs::path nominalSource = "/media/Shoot/Folder Timeline.xml";

// The group key comes from the parent folder, so two cameras from one folder share a group and
// follow one another on its tracks. A test that needs two camera groups must use two folders.
FolderMediaInput camera(const std::string& path, double seconds, XMLFrameRate rate = {25, false}) {
    fs::path url(path);
    return FolderMediaInput{url, seconds, rate, 2, 48000, 1920, 1080, "camera:" + url.parent_path().string()};
}

// The key holds the whole path, so two recorders never share a group unless their paths are equal.
// The missing rate is what marks the file as having no video; the width and height are filled in
// all the same.
FolderMediaInput recorder(const std::string& path, double seconds, std::int64_t channels = 2) {
    return FolderMediaInput{fs::path(path), seconds, std::nullopt, channels,
                            48000,          1920,    1080,         "audio:" + path};
}

// The reference is chosen by path and has to be one of the media as well; it is not added to them
// here.
XMLSyncProject build(const std::vector<FolderMediaInput>& media, const std::string& reference) {
    return FolderTimelineBuilder::build(media, reference, "Shoot", nominalSource);
}

// Gives the error text, or an empty text when the build succeeds, so a case that wrongly passes
// shows up as a mismatch with the expected message. Exceptions of other types are not caught and
// fail the test.
std::string failure(const std::vector<FolderMediaInput>& media, const std::string& reference) {
    try {
        build(media, reference);
        return "";
    } catch (const XMLExportError& error) {
        return error.what();
    }
}

// One clip item as the import read it: key, xmeml id, start and end frames.
struct Placed {
    // Counts from one: "video-1-2" is the second clip placed on the first video track. Files that
    // get no clip are not counted.
    std::string key;
    // Counts from zero, by group and by the file's place in its sorted group, so "folder-v-0-3"
    // can belong to "video-1-2" when files between were left out.
    std::string id;
    // Both values are sequence frames, and the end is exclusive: a clip at 0-250 is followed
    // directly by one at 250-500.
    std::int64_t start;
    std::int64_t end;
    friend bool operator==(const Placed&, const Placed&) = default;
    // Lets GoogleTest print readable clips when two lists differ.
    friend std::ostream& operator<<(std::ostream& out, const Placed& p) {
        return out << p.key << " " << p.id << " " << p.start << "-" << p.end;
    }
};

// Keeps the order of the project's items, so comparing against a list also checks that video clips
// come before audio clips and the reference last.
std::vector<Placed> placed(const XMLSyncProject& project) {
    std::vector<Placed> result;
    for (const XMLSyncItem& item : project.items())
        result.push_back(Placed{item.key, item.originalID.value_or(""), item.start, item.end});
    return result;
}

// Names are kept in document order, as the tests check the sequence of the elements and not just
// their presence.
Names childNames(const XmlElement& element) {
    Names names;
    for (const XmlElement& child : element.childElements())
        names.push_back(child.name());
    return names;
}

// Throws when the id is missing and also when it occurs twice, so each lookup checks that the id
// is unique. The id goes into the XPath between single quotes and must not contain one.
XmlElement clipItem(const XmlDocument& document, const std::string& id) {
    std::vector<XmlElement> found = document.select("//clipitem[@id='" + id + "']");
    if (found.size() != 1)
        throw std::logic_error("no single clip item " + id);
    return found.front();
}

// B stands before A, so the expected layout with A first depends on the builder sorting the files
// by path.
std::vector<FolderMediaInput> oneFolderAndRecorder() {
    return {camera("/media/cam/B.mov", 10), camera("/media/cam/A.mov", 10), recorder("/media/rec.wav", 60)};
}

} // namespace

// At 25 frames per second each 10 s camera file takes 250 frames, so A spans 0-250 and B 250-500,
// while the 60 s reference spans 0-1500 on a track of its own.
TEST(FolderTimeline, LaysOutOneCameraFolderAgainstTheReference) {
    XMLSyncProject project = build(oneFolderAndRecorder(), "/media/rec.wav");

    EXPECT_EQ(project.name(), "Shoot");
    EXPECT_EQ(project.sourceURL(), nominalSource);
    EXPECT_EQ(project.frameRate(), (XMLFrameRate{25, false}));
    // The argument is the number of audio tracks with the reference's included: one for the camera
    // folder and one for the reference.
    EXPECT_EQ(project.layout(), XMLSyncLayout::audioTracksToFixedReference(2));
    EXPECT_EQ(project.videoTrackCount(), 1);
    EXPECT_EQ(project.audioTrackGroups(), (std::vector<std::vector<std::int64_t>>{{1}, {2}}));
    EXPECT_EQ(placed(project), (std::vector<Placed>{
                                   {"video-1-1", "folder-v-0-0", 0, 250},
                                   {"video-1-2", "folder-v-0-1", 250, 500},
                                   {"audio-1-1", "folder-a-0-0", 0, 250},
                                   {"audio-1-2", "folder-a-0-1", 250, 500},
                                   {"audio-2-1", "folder-reference", 0, 1500},
                               }));
    ASSERT_EQ(project.cameraClips().size(), 2u);
    EXPECT_EQ(project.cameraClips()[0].name, "A.mov");
    EXPECT_EQ(project.cameraClips()[0].source, fs::path("/media/cam/A.mov"));
    // The camera number belongs to the group, not the file: B is the second clip but still camera
    // 1.
    EXPECT_EQ(project.cameraClips()[1].camera, 1);
    ASSERT_EQ(project.recorderClips().size(), 1u);
    EXPECT_EQ(project.recorderClips()[0].source, fs::path("/media/rec.wav"));
    EXPECT_DOUBLE_EQ(project.recorderClips()[0].sourceOut, 60.0);
    // Each file's audio moves with its linked video.
    EXPECT_EQ(project.companions("audio-1-2"), (std::set<std::string>{"audio-1-2", "video-1-2"}));

    XmlDocument document = XmlDocument::parse(project.data());
    // The document names no DTD itself, which is why dtdProblems has to hand one to xmllint.
    EXPECT_EQ(project.data().find("<!DOCTYPE"), std::string::npos);
    EXPECT_EQ(document.root().attribute("version"), "5");
    XmlElement sequence = document.root().firstChild("sequence");
    EXPECT_EQ(childNames(sequence), (Names{"name", "rate", "media", "duration"}));
    // The sequence lasts until the end of its longest track, here the reference's 1500 frames, not
    // the 500 of the cameras.
    EXPECT_EQ(sequence.childText("duration"), "1500");

    XmlElement item = clipItem(document, "folder-a-0-1");
    EXPECT_EQ(childNames(item), (Names{"name", "enabled", "rate", "duration", "in", "out", "start", "end",
                                       "file", "sourcetrack", "link", "link"}));
    // Compares the complete text, so a change in element order or an added space fails too. The
    // values in and out are frames of the source (0-250), start and end frames of the sequence
    // (250-500). The clipindex counts from one, so the item whose id ends in 1 has clipindex 2.
    // The links list the video partner first and then the item itself.
    EXPECT_EQ(item.xmlString(),
              "<clipitem id=\"folder-a-0-1\"><name>B.mov</name><enabled>TRUE</enabled>"
              "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><duration>250</duration><in>0</in>"
              "<out>250</out><start>250</start><end>500</end><file id=\"folder-file-4\"><name>B.mov</name>"
              "<pathurl>file:///media/cam/B.mov</pathurl><duration>250</duration>"
              "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><media><video><samplecharacteristics>"
              "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><width>1920</width><height>1080</height>"
              "<pixelaspectratio>square</pixelaspectratio></samplecharacteristics></video><audio>"
              "<samplecharacteristics><samplerate>48000</samplerate><depth>24</depth></samplecharacteristics>"
              "<channelcount>2</channelcount></audio></media></file><sourcetrack><mediatype>audio</mediatype>"
              "<trackindex>1</trackindex></sourcetrack><link><linkclipref>folder-v-0-1</linkclipref>"
              "<mediatype>video</mediatype><trackindex>1</trackindex><clipindex>2</clipindex></link><link>"
              "<linkclipref>folder-a-0-1</linkclipref><mediatype>audio</mediatype><trackindex>1</trackindex>"
              "<clipindex>2</clipindex></link></clipitem>");
    // File ids run across the document, the reference's last.
    Names fileIDs;
    for (const XmlElement& file : document.select("//file"))
        fileIDs.push_back(file.attribute("id").value_or(""));
    // The list is in document order, with the video track before the audio track, while the
    // numbers were given file by file: A's video and audio take 1 and 2, B's take 3 and 4, the
    // reference takes 5. The video and audio clips of one file therefore have separate file
    // elements.
    EXPECT_EQ(fileIDs,
              (Names{"folder-file-1", "folder-file-3", "folder-file-2", "folder-file-4", "folder-file-5"}));
    EXPECT_TRUE(clipItem(document, "folder-reference").children("link").empty());
}

TEST(FolderTimeline, GivesEveryDeviceGroupItsOwnPairOfTracks) {
    std::vector<FolderMediaInput> media{camera("/media/cam/A.mov", 10), recorder("/media/other.wav", 20),
                                        recorder("/media/rec.wav", 60)};
    XMLSyncProject project = build(media, "/media/rec.wav");
    EXPECT_EQ(project.layout(), XMLSyncLayout::audioTracksToFixedReference(3));
    // The "audio:" group sorts first: its video track stays empty.
    EXPECT_EQ(project.videoTrackCount(), 2);
    // Group numbers stay aligned across both kinds of track: the camera is on video track 2 and
    // audio track 2, although video track 1 has no clip. Closing that gap would shift the video
    // keys away from their audio keys.
    EXPECT_EQ(placed(project), (std::vector<Placed>{
                                   {"video-2-1", "folder-v-1-0", 0, 250},
                                   {"audio-1-1", "folder-a-0-0", 0, 500},
                                   {"audio-2-1", "folder-a-1-0", 0, 250},
                                   {"audio-3-1", "folder-reference", 0, 1500},
                               }));
    XmlDocument document = XmlDocument::parse(project.data());
    std::vector<XmlElement> videoTracks = document.select("/xmeml/sequence/media/video/track");
    ASSERT_EQ(videoTracks.size(), 2u);
    EXPECT_EQ(videoTracks[0].xmlString(), "<track></track>");
    // With no video partner there is one link, where the audio of a camera file has two.
    EXPECT_EQ(clipItem(document, "folder-a-0-0").children("link").size(), 1u);
    ASSERT_EQ(project.cameraClips().size(), 2u);
    // A recorder that is not the reference is listed among the camera clips and takes a camera
    // number like any other group.
    EXPECT_EQ(project.cameraClips()[0].camera, 1);
    EXPECT_EQ(project.cameraClips()[1].camera, 2);
}

// The reference has no say in the rate when it has no video; its length is converted with the
// sequence rate, so 8 s at the default 25 gives 200 frames.
TEST(FolderTimeline, TakesTheSequenceRateFromTheFirstOtherFileWithVideo) {
    // No other file with video: 25, not NTSC, for every clip.
    XMLSyncProject audioOnly =
        build({recorder("/media/a.wav", 4), recorder("/media/rec.wav", 8)}, "/media/rec.wav");
    EXPECT_EQ(audioOnly.frameRate(), (XMLFrameRate{25, false}));
    EXPECT_EQ(placed(audioOnly).back(), (Placed{"audio-2-1", "folder-reference", 0, 200}));

    // A 59.94 camera first and a 25 camera in another folder: the second keeps
    // its own rate in rate, duration, in and out, and spans sequence frames.
    std::vector<FolderMediaInput> media{camera("/media/fast/F.mov", 10, {60, true}),
                                        camera("/media/slow/S.mov", 10, {25, false}),
                                        recorder("/media/rec.wav", 30)};
    XMLSyncProject project = build(media, "/media/rec.wav");
    EXPECT_EQ(project.frameRate(), (XMLFrameRate{60, true}));
    XmlDocument document = XmlDocument::parse(project.data());
    XmlElement slow = clipItem(document, "folder-v-1-0");
    // The clip's own rate governs its source frames: 10 s at 25 is 250 for both duration and out.
    EXPECT_EQ(slow.firstChild("rate").xmlString(), "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>");
    EXPECT_EQ(slow.childText("duration"), "250");
    EXPECT_EQ(slow.childText("out"), "250");
    // The same 10 s measured in sequence frames is 10 × 60000/1001 = 599.4, rounded to 599. Using
    // the clip's 250 here would make it end far too early on the timeline.
    EXPECT_EQ(slow.childText("end"), "599");
    // The reference has no rate of its own, so even its out point is in sequence frames: 30 ×
    // 60000/1001 = 1798.2, rounded to 1798.
    EXPECT_EQ(clipItem(document, "folder-reference").childText("out"), "1798");
}

TEST(FolderTimeline, SkipsFilesShorterThanHalfAFrameAndKeepsGapsOfSilentFiles) {
    // Neither a video rate nor an audio channel, so there is nothing to place, yet its 4 s still
    // count.
    FolderMediaInput blank{"/media/cam/C.mov", 4, std::nullopt, 0, 48000, 1920, 1080, "camera:/media/cam"};
    std::vector<FolderMediaInput> media{camera("/media/cam/A.mov", 2), camera("/media/cam/B.mov", 0.01),
                                        blank, camera("/media/cam/D.mov", 2), recorder("/media/rec.wav", 20)};
    XMLSyncProject project = build(media, "/media/rec.wav");
    // A takes 0-50. B lasts 0.01 × 25 = 0.25 frames, gets no clip and does not move the position.
    // C gets no clip either but moves it by 100 frames, so D starts at 150 and not at 50. D keeps
    // file index 3 in its id while its key says it is the second clip placed.
    EXPECT_EQ(placed(project), (std::vector<Placed>{
                                   {"video-1-1", "folder-v-0-0", 0, 50},
                                   {"video-1-2", "folder-v-0-3", 150, 200},
                                   {"audio-1-1", "folder-a-0-0", 0, 50},
                                   {"audio-1-2", "folder-a-0-3", 150, 200},
                                   {"audio-2-1", "folder-reference", 0, 500},
                               }));
}

// The reference sits in the same folder group as A but is taken out of it: it gets no video clip,
// and it starts at 0 on its own track instead of following A at 250. Its 30 s become 750 frames.
TEST(FolderTimeline, WritesAReferenceWithVideoOnlyAsSoundOnTheLastTrack) {
    std::vector<FolderMediaInput> media{camera("/media/cam/A.mov", 10), camera("/media/cam/B.mov", 30)};
    XMLSyncProject project = build(media, "/media/cam/B.mov");
    EXPECT_EQ(placed(project), (std::vector<Placed>{
                                   {"video-1-1", "folder-v-0-0", 0, 250},
                                   {"audio-1-1", "folder-a-0-0", 0, 250},
                                   {"audio-2-1", "folder-reference", 0, 750},
                               }));
    XmlDocument document = XmlDocument::parse(project.data());
    XmlElement reference = clipItem(document, "folder-reference");
    // The file element still describes the picture the file has; it is the mediatype of the
    // sourcetrack that makes the clip sound.
    EXPECT_TRUE(reference.firstChild("file").firstChild("media").firstChild("video"));
    EXPECT_EQ(reference.firstChild("sourcetrack").childText("mediatype"), "audio");
}

TEST(FolderTimeline, RefusesInputsItCannotLayOut) {
    // Each row holds a label, the media, the reference and the full message. A file of 0 s is
    // dropped, which leaves the reference alone and gives the same message as having no other
    // source. The size limit lies below what 64 bits can hold: 4.0e16 s is 1e18 frames and passes
    // for A, but adding B reaches 2e18 and B is the one named. NaN needs its own row because it
    // compares false with any limit.
    const std::vector<std::tuple<const char*, std::vector<FolderMediaInput>, std::string, std::string>> cases{
        {"reference missing",
         {camera("/media/cam/A.mov", 10)},
         "/media/rec.wav",
         "No usable audio reference was found."},
        {"reference without sound",
         {camera("/media/cam/A.mov", 10), recorder("/media/rec.wav", 60, 0)},
         "/media/rec.wav",
         "No usable audio reference was found."},
        {"only the reference",
         {recorder("/media/rec.wav", 60)},
         "/media/rec.wav",
         "At least two sources are required for synchronization."},
        {"others without duration",
         {camera("/media/cam/A.mov", 0), recorder("/media/rec.wav", 60)},
         "/media/rec.wav",
         "At least two sources are required for synchronization."},
        // Frame values beyond what the import reads are refused before they could overflow.
        {"camera too long",
         {camera("/media/cam/Long.mov", 1e17), recorder("/media/rec.wav", 60)},
         "/media/rec.wav",
         "Invalid duration: Long.mov"},
        {"reference too long",
         {camera("/media/cam/A.mov", 10), recorder("/media/rec.wav", 1e300)},
         "/media/rec.wav",
         "Invalid duration: rec.wav"},
        {"running position too far",
         {camera("/media/cam/A.mov", 4.0e16), camera("/media/cam/B.mov", 4.0e16),
          recorder("/media/rec.wav", 60)},
         "/media/rec.wav",
         "Invalid duration: B.mov"},
        {"reference duration not a number",
         {camera("/media/cam/A.mov", 10), recorder("/media/rec.wav", std::nan(""))},
         "/media/rec.wav",
         "Invalid duration: rec.wav"},
    };
    for (const auto& [label, media, reference, text] : cases) {
        // Adds the label to a failure message, as the loop reports the same source line for all
        // rows.
        SCOPED_TRACE(label);
        EXPECT_EQ(failure(media, reference), text);
    }
}

// The names must survive two layers, XML escaping and percent-encoding in the location, and come
// back as the paths that went in.
TEST(FolderTimeline, KeepsAwkwardNamesThroughTheImport) {
    const std::string folder = "/media/Tom & Jerry <1>/100% Card #2";
    const std::string awkward = folder + "/Take #3 \"a\" 'b' 50%.mov";
    const std::string other = "/media/Zo\u00EB \u00B7 A&B.wav";
    std::vector<FolderMediaInput> media{camera(awkward, 4), recorder(other, 10),
                                        recorder("/media/rec.wav", 20)};
    XMLSyncProject project = build(media, "/media/rec.wav");

    ASSERT_EQ(project.cameraClips().size(), 2u);
    // "audio:" sorts before "camera:": the other recorder is camera 1.
    EXPECT_EQ(project.cameraClips()[0].source, fs::path(other));
    EXPECT_EQ(project.cameraClips()[0].name, "Zo\u00EB \u00B7 A&B.wav");
    EXPECT_EQ(project.cameraClips()[1].source, fs::path(awkward));
    EXPECT_EQ(project.cameraClips()[1].name, "Take #3 \"a\" 'b' 50%.mov");
    EXPECT_EQ(project.allFiles(),
              (std::vector<fs::path>{fs::path(awkward), fs::path(other), "/media/rec.wav"}));
    XmlDocument document = XmlDocument::parse(project.data());
    // The parser has already undone the XML escaping, so this is the bare URL. Spaces, quotes,
    // angle brackets, "#" and "%" are percent-encoded, while "&" and the apostrophe stay as they
    // are. An unencoded "#" would start a fragment and cut the path short, and a bare "%" would
    // read as the start of an escape.
    EXPECT_EQ(clipItem(document, "folder-v-1-0").firstChild("file").childText("pathurl"),
              "file:///media/Tom%20&%20Jerry%20%3C1%3E/100%25%20Card%20%232/"
              "Take%20%233%20%22a%22%20'b'%2050%25.mov");
}

TEST(FolderTimeline, ShowsBytesThatAreNotUTF8AsReplacementCharactersInNames) {
    const std::string broken = "/media/Recorder \xff\xfe.wav";
    std::vector<FolderMediaInput> media{recorder(broken, 10), recorder("/media/rec.wav", 20)};
    // Takes the written bytes directly instead of going through a project. The title ends in a
    // lone lead byte, an unfinished UTF-8 sequence.
    FolderTimelineBuilder::Document written =
        FolderTimelineBuilder::document(media, "/media/rec.wav", "Shoot \xc3");
    XmlDocument document = XmlDocument::parse(written.bytes);
    EXPECT_EQ(document.select("/xmeml/sequence/name").front().text(), "Shoot \uFFFD");
    XmlElement item = clipItem(document, "folder-a-0-0");
    // Each of the two bad bytes becomes a replacement character of its own; they are not merged
    // into one.
    EXPECT_EQ(item.childText("name"), "Recorder \uFFFD\uFFFD.wav");
    EXPECT_EQ(item.firstChild("file").childText("name"), "Recorder \uFFFD\uFFFD.wav");
    // The location itself keeps the bytes, percent-encoded.
    EXPECT_EQ(item.firstChild("file").childText("pathurl"), "file:///media/Recorder%20%FF%FE.wav");
}

TEST(FolderTimeline, ComparesGroupKeysAndPathsInComposedForm) {
    const std::string composed = "/media/Caf\u00E9";
    const std::string decomposed = "/media/Cafe\u0301";
    // One folder written two ways is one device group; the files sort by their
    // composed paths, so "\u00E9-2" (decomposed) comes after "\u00E9-1".
    std::vector<FolderMediaInput> media{camera(decomposed + "/\u00E9-2.mov", 2),
                                        camera(composed + "/e\u0301-1.mov", 2),
                                        recorder("/media/rec.wav", 10)};
    // The two keys differ in bytes but are the same text once composed. Compared as raw bytes they
    // would form two groups, and the layout below would have three audio tracks instead of two.
    media[0].deviceGroup = "camera:" + decomposed;
    media[1].deviceGroup = "camera:" + composed;
    XMLSyncProject project = build(media, "/media/rec.wav");
    EXPECT_EQ(project.layout(), XMLSyncLayout::audioTracksToFixedReference(2));
    ASSERT_EQ(project.cameraClips().size(), 2u);
    EXPECT_EQ(project.cameraClips()[0].name, "e\u0301-1.mov");
    EXPECT_EQ(project.cameraClips()[1].name, "\u00E9-2.mov");
}

TEST(FolderTimeline, WritesADocumentThatValidatesAgainstTheXmemlType) {
    std::optional<fs::path> dtd = folderfixtures::xmemlDtd();
    if (!dtd)
        GTEST_SKIP() << "the xmeml document type is not on this machine";
    std::vector<FolderMediaInput> media = oneFolderAndRecorder();
    // The extra recorder brings characters that need escaping and, as its group sorts first, an
    // empty video track, so the validation covers both.
    media.push_back(recorder("/media/second & <other>.wav", 12));
    XMLSyncProject project = build(media, "/media/rec.wav");
    // An empty text means xmllint accepted the document; otherwise the failure shows its
    // complaints.
    EXPECT_EQ(folderfixtures::dtdProblems(project.data(), *dtd), "");
}

// Runs the path from real files through inspection to the layout. The reference has 96000 sample
// frames at 48000 per second, so 2 s, and 2 × 30000/1001 = 59.94 rounds up to the 60 frames
// expected at the end.
TEST(FolderTimeline, BuildsFromInspectedFiles) {
    if (!folderfixtures::haveTools())
        GTEST_SKIP() << "ffmpeg is not installed";
    TempDir directory;
    fs::create_directory(directory.path() / "Card A");
    fs::path camera = directory.path() / "Card A" / "Take #1.mp4";
    folderfixtures::makeVideo(camera, "30000/1001", 1.0);
    fs::path reference = directory.path() / "Recorder & Mix.wav";
    mediafixtures::writeWav(reference, 2, 48000, 96000);

    std::vector<FolderMediaInput> media;
    for (const fs::path& file : {camera, reference}) {
        XMLMedia facts = XMLMedia::inspect(file);
        // Builds the same kind of key as camera() and recorder(), with the inspected video rate
        // deciding between folder and file.
        std::string group =
            facts.videoRate ? "camera:" + file.parent_path().string() : "audio:" + file.string();
        media.push_back(FolderMediaInput{file, facts.duration, facts.videoRate, facts.audioChannels,
                                         facts.sampleRate, facts.width, facts.height, group});
    }
    XMLSyncProject project =
        FolderTimelineBuilder::build(media, reference, "Card A", directory.path() / "Card A" / "Card A.xml");
    // The fraction 30000/1001 is held as a timebase of 30 with the NTSC flag set, not as a decimal
    // number.
    EXPECT_EQ(project.frameRate(), (XMLFrameRate{30, true}));
    EXPECT_EQ(project.layout(), XMLSyncLayout::audioTracksToFixedReference(2));
    ASSERT_EQ(project.cameraClips().size(), 1u);
    // The path contains spaces and "#", so equality shows that it was encoded and decoded without
    // loss.
    EXPECT_EQ(project.cameraClips()[0].source, camera);
    EXPECT_EQ(project.cameraClips()[0].name, "Take #1.mp4");
    ASSERT_EQ(project.recorderClips().size(), 1u);
    EXPECT_EQ(project.recorderClips()[0].source, reference);
    // 2 s at 29.97 frames per second.
    EXPECT_EQ(placed(project).back(), (Placed{"audio-2-1", "folder-reference", 0, 60}));
}
