/*
 * Builds small xmeml timelines, or loads fixtures, and checks what the projects made from them
 * report: the track labels of a linked group, the video belonging to a clip, the media files
 * absent from disk, and the copy a relink returns. Assertions address clips by item key (kind,
 * track and clip, counted from one), so a clip's position in a builder decides its key: the first
 * clip of audio[1] is audio-2-1. The ids such as cam-1 join clips through their links.
 */
#include "ExportSupport.hpp"

using namespace brevlund;
using namespace exporttest;
using xmeml::clip;
using xmeml::Clip;
using xmeml::Timeline;

namespace {

// A camera whose audio lies on A2 and A10 (linked channels), the recorder on
// A1, and nothing on the tracks between.
Timeline cameraOnA2AndA10() {
    Timeline timeline;
    // Index 9 is track A10, so the ten tracks must exist before clips are assigned to them.
    timeline.audio.resize(10);
    timeline.audio[0].clips = {clip("rec", "/media/recorder.wav", 0, 900)};
    timeline.audio[1].clips = {clip("cam-1", "/media/cam.mov", 10, 110, {"cam-1", "cam-2"})};
    timeline.audio[9].clips = {clip("cam-2", "/media/cam.mov", 10, 110, {"cam-1", "cam-2"})};
    return timeline;
}

// Two clips of one camera on V1 (the first disabled), linked with its audio on A1.
Timeline twoVideoClipsOfOneCamera() {
    Timeline timeline;
    // Each of the three clips names the whole group, so v1 and v2 are companions although they
    // only touch at frame 60. With the disabled clip first, the first video differs from the first
    // enabled one.
    Clip first = clip("v1", "/media/cam.mov", 10, 60, {"v1", "v2", "a1"});
    first.enabled = "FALSE";
    timeline.video = {track({first, clip("v2", "/media/cam.mov", 60, 110, {"v1", "v2", "a1"})})};
    timeline.audio = {track({clip("a1", "/media/cam.mov", 10, 110, {"v1", "v2", "a1"})}),
                      track({clip("rec", "/media/recorder.wav", 0, 900)})};
    return timeline;
}

} // namespace

// A plain text sort would put A10 before A2, because '1' sorts before '2'. A label names the
// tracks of a group, not its clips: v1, v2 and a1 are three items but give A1 and V1 once each.
TEST(TrackLabels, GroupsAreLabelledInNaturalOrder) {
    struct Case {
        const char* what;
        XMLSyncProject project;
        std::string clipID;
        std::string label;
    } cases[] = {
        {"video on V1, stereo audio on A1 and A2", fixture("camera25-exploded-stereo.xml"), "audio-1-1",
         "A1 \u00B7 A2 \u00B7 V1"},
        {"A2 sorts before A10", project(cameraOnA2AndA10()), "audio-2-1", "A2 \u00B7 A10"},
        {"two clips on V1 give one V1", project(twoVideoClipsOfOneCamera()), "audio-1-1", "A1 \u00B7 V1"},
        {"an id without companions labels its own item", project(twoVideoClipsOfOneCamera()), "audio-2-1",
         "A2"},
        {"an unknown id has no label", project(twoVideoClipsOfOneCamera()), "audio-9-9", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.project.trackLabel(c.clipID), c.label) << c.what;
}

TEST(TrackLabels, ReferenceLabelIncludesEveryLockedItem) {
    // The recorder lies on A3 and A4; A4 is a fixed item that is no recorder clip.
    EXPECT_EQ(fixture("camera25-exploded-stereo.xml").referenceTrackLabel(), "A3 \u00B7 A4");
    EXPECT_EQ(project(cameraOnA2AndA10()).referenceTrackLabel(), "A1");
}

// The group of a1 holds v1 and v2, and the answer is v1 although it is disabled. A group without
// video and an unknown key both give an empty optional instead of an error.
TEST(LinkedVideo, FirstVideoOfTheGroupEvenWhenDisabled) {
    XMLSyncProject twoClips = project(twoVideoClipsOfOneCamera());
    std::optional<XMLSyncClip> video = twoClips.linkedVideo("audio-1-1");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->id, "video-1-1");
    // Clip times are in seconds: frame 10 at 25 frames per second is 0.4.
    EXPECT_EQ(video->timelineStart, 10.0 / 25.0);

    EXPECT_FALSE(project(cameraOnA2AndA10()).linkedVideo("audio-2-1")) << "an audio-only camera";
    EXPECT_FALSE(twoClips.linkedVideo("nothing"));
}

// The same project object is asked again after each change on disk, so an answer remembered from
// an earlier call would fail.
TEST(MissingFiles, FollowTheDiskOnEveryRead) {
    TempDir directory;
    const fs::path camera = directory.path() / "cam a.mov";
    const fs::path recorder = directory.path() / "recorder.wav";
    writeFileAtomically(camera, "camera");
    writeFileAtomically(recorder, "recorder");
    Timeline timeline;
    timeline.video = {track({clip("v", camera.string(), 10, 110, {"v", "a"})})};
    timeline.audio = {track({clip("a", camera.string(), 10, 110, {"v", "a"})}),
                      track({clip("rec", recorder.string(), 0, 900)})};
    XMLSyncProject edit = project(timeline);
    EXPECT_TRUE(edit.missingFiles().empty());

    const fs::path moved = directory.path() / "elsewhere.mov";
    fs::rename(camera, moved);
    EXPECT_EQ(edit.missingFiles(), std::vector<fs::path>{camera});
    fs::rename(moved, camera);
    EXPECT_TRUE(edit.missingFiles().empty());

    // A dangling link counts as missing, like the file manager's test.
    fs::remove(recorder);
    // The recorder has to be removed first, because a link cannot be created over an existing
    // path. The link then exists while its target does not, so a check that did not follow it
    // would miss the file.
    fs::create_symlink(directory.path() / "gone.wav", recorder);
    EXPECT_EQ(edit.missingFiles(), std::vector<fs::path>{recorder});
}

TEST(Relink, RewritesEveryRepeatOfAFileAndKeepsSourceAndLayout) {
    // The camera's file appears in three full file elements (different ids)
    // and once as a bare reference; an unused file element with a web address
    // must not stop the relink.
    Timeline timeline;
    Clip video = clip("v", "/old/cam a.mov", 10, 110, {"v", "a"});
    video.fileID = "f-video";
    Clip audio = clip("a", "/old/cam a.mov", 10, 110, {"v", "a"});
    audio.fileID = "f-audio";
    Clip second = clip("v2", "/old/cam a.mov", 200, 300);
    second.fileID = "f-video"; // bare reference to the first definition
    Clip third = clip("v3", "/old/cam a.mov", 400, 500);
    third.fileID = "f-third";
    timeline.video = {track({video, second, third})};
    timeline.audio = {track({audio}), track({clip("rec", "/old/recorder.wav", 0, 900)})};
    timeline.sequenceExtra = "<file id=\"web\"><pathurl>https://example.com/a.mov</pathurl></file>";
    // The layout is given explicitly, so the comparison of layouts below fails if the relinked
    // project falls back to automatic detection.
    XMLSyncProject edit(timeline.xml(), "/projects/Edit.xml", XMLSyncLayout::audioTracksToFixedReference(2));

    XMLSyncProject relinked = edit.relink({{"/old/cam a.mov", "/new/card 1/cam a.mov"}});
    EXPECT_EQ(relinked.sourceURL(), edit.sourceURL());
    EXPECT_EQ(relinked.layout(), edit.layout());
    EXPECT_EQ(relinked.allFiles(), (std::vector<fs::path>{"/new/card 1/cam a.mov", "/old/recorder.wav"}));
    std::vector<std::string> urls;
    XmlDocument written = XmlDocument::parse(relinked.data());
    // Document order gives v, v3, a, the recorder and the web file. The bare reference v2 has no
    // pathurl, hence five entries for six file elements.
    for (const XmlElement& pathurl : written.select("//file/pathurl"))
        urls.push_back(pathurl.text());
    EXPECT_EQ(urls, (std::vector<std::string>{"file:///new/card%201/cam%20a.mov",
                                              "file:///new/card%201/cam%20a.mov",
                                              "file:///new/card%201/cam%20a.mov", "file:///old/recorder.wav",
                                              "https://example.com/a.mov"}));
    for (const XMLSyncItem& item : relinked.items()) {
        if (item.clip.name == "cam a.mov") {
            EXPECT_EQ(item.clip.source, fs::path("/new/card 1/cam a.mov")) << item.key;
        }
    }
    // The old project is unchanged.
    EXPECT_EQ(edit.allFiles().front(), fs::path("/old/cam a.mov"));
}

// An empty map is valid and replaces no path; comparing part by part shows which one changed.
TEST(Relink, EmptyMapGivesAnEqualProject) {
    XMLSyncProject edit = fixture("two-cameras-23976-disabled.xml");
    XMLSyncProject same = edit.relink({});
    EXPECT_EQ(same.name(), edit.name());
    EXPECT_EQ(same.frameRate(), edit.frameRate());
    EXPECT_EQ(same.cameraClips(), edit.cameraClips());
    EXPECT_EQ(same.recorderClips(), edit.recorderClips());
    EXPECT_EQ(same.items(), edit.items());
    EXPECT_EQ(same.fixedItemKeys(), edit.fixedItemKeys());
    EXPECT_EQ(same.allFiles(), edit.allFiles());
    EXPECT_EQ(same.audioTrackGroups(), edit.audioTrackGroups());
    EXPECT_EQ(same.companionKeys(), edit.companionKeys());
}

// The refusal depends on the key as well as the location: /media/cam-a.mov is used by the
// timeline, whereas the entry for /elsewhere.mov is ignored even though it points to a web
// address.
TEST(Relink, RefusesALocationThatIsNotALocalFile) {
    XMLSyncProject edit = project(xmeml::cameraAndRecorder());
    for (const char* location : {"https://example.com/cam-a.mov", "relative/cam-a.mov", ""}) {
        EXPECT_EQ(errorText([&] {
                      edit.relink({{"/media/cam-a.mov", location}});
                  }),
                  "Media must be on a local drive.")
            << location;
    }
    // A location that names no file of the timeline changes nothing.
    EXPECT_EQ(edit.relink({{"/elsewhere.mov", "https://example.com/x"}}).allFiles(), edit.allFiles());
}
