/*
 * These tests import whole timeline files through XMLSyncProject and check what it derives from
 * them: track groups, camera and recorder clips, fixed items, companions and files. The stored
 * fixtures have exact expected results, first for the automatic layout and then for layouts that
 * name the reference track. Optional samples from outside the repository have no known result, so
 * they only have to import with usable clips or fail with an accepted kind of error. In this file
 * item keys have the form kind-track-position, and both tracks and positions count from 1.
 */
#include <gtest/gtest.h>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/platform/XmlDocument.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

using namespace brevlund;
namespace fs = std::filesystem;
using Keys = std::vector<std::string>;
using Groups = std::vector<std::vector<std::int64_t>>;

namespace {

// Built from the source path recorded at compile time, so the source tree must still be in reach
// of that path when the tests run.
const fs::path fixtures = fs::path(__FILE__).parent_path() / "fixtures";
// The repository root holds tests/brevlund/timeline/; the third-party samples lie
// in ../shared/xmeml-samples beside it when the machine has them.
const fs::path repositoryRoot = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
// The ".." is removed by text alone, without looking at the disk, so this also works when the
// folder does not exist. It needs repositoryRoot to be initialized first and must stay below it.
const fs::path samples = (repositoryRoot / ".." / "shared" / "xmeml-samples").lexically_normal();

// The path is handed over together with the contents, as the project takes both.
XMLSyncProject load(const std::string& name, XMLSyncLayout layout = XMLSyncLayout::automatic()) {
    fs::path path = fixtures / name;
    return XMLSyncProject(readWholeFile(path), path, layout);
}

// Keeps the order of the clips, so comparing the result also checks the order in which the project
// returns them.
Keys ids(const std::vector<XMLSyncClip>& clips) {
    Keys keys;
    for (const XMLSyncClip& clip : clips)
        keys.push_back(clip.id);
    return keys;
}

std::vector<std::int64_t> cameraNumbers(const std::vector<XMLSyncClip>& clips) {
    std::vector<std::int64_t> numbers;
    for (const XMLSyncClip& clip : clips)
        numbers.push_back(clip.camera);
    return numbers;
}

// Every text with which an import may refuse a timeline; the parts of a text
// that carry data are written as the text before and the text after them.
bool isImportMessage(const std::string& text) {
    // A new or reworded import error must be entered here as well, or the sample test reports it
    // as unknown. An entry with an empty second part has to match completely.
    static const std::vector<std::pair<std::string, std::string>> messages = {
        {"The XML must be UTF-8 and exported from Resolve as Final Cut Pro 7 XML.", ""},
        {"XML containing entities or external resources is not supported.", ""},
        {"Select Final Cut Pro 7 XML (.xml) when exporting from Resolve. FCPXML and .drp files are not "
         "supported.",
         ""},
        {"Missing or invalid ", " value in the XML."},
        {"The timeline frame rate is missing from the XML.", ""},
        {"Invalid video frame rate in the XML.", ""},
        {"Unsupported frame rate: ", "."},
        {"A file/id identifier points to two different files.", ""},
        {"The XML contains an unsupported media path. Local files must use file:// references.", ""},
        {"Metadatele canalelor stereo din XML sunt incomplete.", ""},
        {"The stereo channel order in the XML is inconsistent.", ""},
        {"Some audio-video links point to a clip that does not exist: ",
         ". Export the XML from Resolve again."},
        {"The XML contains no active clips to synchronize.", ""},
        {"At least two independent sources are required for synchronization. All clips are linked to the "
         "same "
         "reference, or only one active source exists.",
         ""},
        {"Export a single, simple timeline from Resolve. Multiple or nested timelines are not supported.",
         ""},
        {"Invalid timeline duration.", ""},
        {"Invalid marker or selection position in the XML.", ""},
        {"The timeline contains transitions, generators, or multicam clips. Export a timeline with source "
         "clips only "
         "for synchronization.",
         ""},
        {"Clip ", " has speed changes. Synchronize sources at their original speed."},
        {"A clip has no media reference. Nested timelines are not supported.", ""},
        {"A file/id reference has no definition in the XML.", ""},
        {"Invalid times or edit points in clip ", ". Transitions are not supported."},
        {"Source duration does not match timeline duration: ", ".. Speed changes are not supported."},
        {"The XML contains duplicate clip identifiers.", ""},
    };
    // The length check comes first for two reasons: it keeps the subtraction for the suffix from
    // wrapping around, and it stops the two parts from sharing characters. "Missing or invalid
    // value in the XML." starts and ends correctly, but both parts would use the same space, so it
    // is one character too short and is refused.
    for (const auto& [before, after] : messages) {
        if (after.empty() ? text == before
                          : text.size() >= before.size() + after.size() && text.rfind(before, 0) == 0 &&
                                text.compare(text.size() - after.size(), after.size(), after) == 0)
            return true;
    }
    return false;
}

} // namespace

// Track groups are numbered from 1 here. With the automatic layout a camera's number is the first
// track of its group: in the six-track file the second camera sits on tracks 3 and 4 and gets
// number 3. A clip is listed once per group under its first track, while the fixed keys name every
// channel of the recorder, such as audio-5-1 and audio-6-1. A track whose item is disabled still
// forms a group, as track 4 of the two-camera file shows.
TEST(TimelineFixtures, EditorExportsImportAutomatically) {
    struct Expected {
        const char* file;
        const char* name;
        XMLFrameRate rate;
        Groups audioTrackGroups;
        std::int64_t videoTracks;
        Keys cameras;
        std::vector<std::int64_t> cameraNumbers;
        Keys recorders;
        std::set<std::string> fixedKeys;
        std::size_t files;
    } table[] = {
        {"camera25-exploded-stereo.xml",
         "Interview 25p",
         {25, false},
         {{1, 2}, {3, 4}},
         1,
         {"audio-1-1"},
         {1},
         {"audio-3-1"},
         {"audio-3-1", "audio-4-1"},
         2},
        {"two-cameras-23976-disabled.xml",
         "Two cameras 23.976",
         {24, true},
         {{1}, {2}, {3}, {4}},
         2,
         {"audio-1-1", "audio-2-1"},
         {1, 2},
         {"audio-3-1"},
         {"audio-3-1"},
         5},
        {"audio-only.xml",
         "Podcast audio",
         {30, false},
         {{1}, {2}, {3}},
         0,
         {"audio-1-1", "audio-3-1"},
         {1, 3},
         {"audio-2-1"},
         {"audio-2-1"},
         3},
        {"six-tracks-groupindex.xml",
         "Six tracks",
         {25, false},
         {{1, 2}, {3, 4}, {5, 6}},
         0,
         {"audio-1-1", "audio-3-1"},
         {1, 3},
         {"audio-5-1"},
         {"audio-5-1", "audio-6-1"},
         3},
        {"reexported-with-marks.xml",
         "Interview synced",
         {25, false},
         {{1}, {2}, {3}},
         2,
         {"audio-1-1", "audio-2-1"},
         {1, 2},
         {"audio-3-1"},
         {"audio-3-1"},
         3},
    };
    // A failed expectation does not end the loop, so one run reports the differences of all the
    // fixtures.
    for (const Expected& e : table) {
        SCOPED_TRACE(e.file);
        XMLSyncProject project = load(e.file);
        EXPECT_EQ(project.name(), e.name);
        EXPECT_EQ(project.frameRate(), e.rate);
        EXPECT_EQ(project.audioTrackGroups(), e.audioTrackGroups);
        EXPECT_EQ(project.videoTrackCount(), e.videoTracks);
        EXPECT_EQ(ids(project.cameraClips()), e.cameras);
        EXPECT_EQ(cameraNumbers(project.cameraClips()), e.cameraNumbers);
        EXPECT_EQ(ids(project.recorderClips()), e.recorders);
        EXPECT_EQ(project.fixedItemKeys(), e.fixedKeys);
        EXPECT_EQ(project.allFiles().size(), e.files);
    }
}

TEST(TimelineFixtures, ClipDetailsOfTheExports) {
    XMLSyncProject stereo = load("camera25-exploded-stereo.xml");
    // Compares the whole clip at once, so a change in any field that takes part in equality is
    // noticed.
    EXPECT_EQ(stereo.cameraClips().front(),
              (XMLSyncClip{"audio-1-1", "A001_C003.mov", 1, "/Volumes/Shoot/Camera A/A001_C003.mov", 0.0,
                           180.0, 10.0, 180.0}));
    // The set includes the item that was asked for, along with the picture and both sound channels
    // that are linked to it.
    EXPECT_EQ(stereo.companions("video-1-1"), (std::set<std::string>{"video-1-1", "audio-1-1", "audio-2-1"}));

    // 23.976: the camera's in point of 120 frames is 5.005 s; the disabled clip and track stay as items.
    XMLSyncProject two = load("two-cameras-23976-disabled.xml");
    // The rate is stored as 24 with the NTSC flag, so a frame lasts 1001/24000 s and 120 frames
    // give 5.005 s. A tolerance is used because the value is a floating-point result.
    EXPECT_NEAR(two.cameraClips().front().sourceIn, 5.005, 1e-9);
    EXPECT_EQ(two.frameRate().label(), "23.98");
    Keys disabled;
    // Items list video before audio and keep what is switched off, so a disabled item can be found
    // here even though it is not among the camera or recorder clips.
    for (const XMLSyncItem& item : two.items()) {
        if (!item.enabled)
            disabled.push_back(item.key);
    }
    EXPECT_EQ(disabled, (Keys{"video-1-2", "audio-1-2", "audio-4-1"}));
    EXPECT_EQ(two.allFiles()[3], fs::path("/Volumes/Shoot/Sound/Scene 12.wav"));
    // A disabled item has no companions, not even itself, in contrast to the active video item
    // above.
    EXPECT_TRUE(two.companions("video-1-2").empty());

    // The marks of an earlier export are kept as read.
    XMLSyncProject marked = load("reexported-with-marks.xml");
    // The prefix is part of the clip's name in the file and is neither interpreted nor removed on
    // import.
    EXPECT_EQ(marked.cameraClips()[1].name, "[UNSYNCED] B001.mov");
    EXPECT_NE(marked.data().find("<comment>Quenlar: no reliable match with the reference</comment>"),
              std::string::npos);
}

TEST(TimelineFixtures, FixedLayoutsOverTheExports) {
    // The argument counts groups after stereo channels are combined, not single tracks. Group 2 of
    // this file is tracks 3 and 4, so the recorder is audio-3-1.
    XMLSyncProject stereo =
        load("camera25-exploded-stereo.xml", XMLSyncLayout::audioTracksToFixedReference(2));
    EXPECT_EQ(ids(stereo.cameraClips()), Keys{"audio-1-1"});
    EXPECT_EQ(ids(stereo.recorderClips()), Keys{"audio-3-1"});
    // Asking from the audio side gives the same set that the video item gives under the automatic
    // layout.
    EXPECT_EQ(stereo.companions("audio-1-1"), (std::set<std::string>{"video-1-1", "audio-1-1", "audio-2-1"}));

    XMLSyncProject six = load("six-tracks-groupindex.xml", XMLSyncLayout::audioTracksToFixedReference(3));
    EXPECT_EQ(ids(six.cameraClips()), (Keys{"audio-1-1", "audio-3-1"}));
    // With a fixed reference the cameras are numbered by group, 1 and 2, whereas the automatic
    // layout gives 1 and 3 for the same clips.
    EXPECT_EQ(cameraNumbers(six.cameraClips()), (std::vector<std::int64_t>{1, 2}));

    try {
        load("two-cameras-23976-disabled.xml", XMLSyncLayout::a1a2ToFixedA3());
        // Reached only when the layout is accepted. Without it a missing refusal would pass
        // unnoticed, since the check of the message sits in the catch block.
        ADD_FAILURE();
    } catch (const XMLExportError& error) {
        // The file has four audio groups of one track each. The fourth counts towards the total
        // although its item is disabled.
        EXPECT_EQ(std::string(error.what()), "Exactly three audio tracks are required: A1 and A2 for "
                                             "cameras, A3 for the recorder. The XML has 4 "
                                             "tracks after stereo channels are combined. Check the Resolve "
                                             "track layout and export the XML again.");
    }
}

TEST(TimelineFixtures, ThirdPartySamplesImportOrFailWithAMessage) {
    if (!fs::is_directory(samples))
        GTEST_SKIP() << "no samples at " << samples;
    std::size_t read = 0;
    for (const auto& entry : fs::recursive_directory_iterator(samples)) {
        // The comparison is case-sensitive, so a file ending in .XML is passed over and not
        // counted.
        if (entry.path().extension() != ".xml")
            continue;
        ++read;
        SCOPED_TRACE(entry.path().string());
        for (XMLSyncLayout layout : {XMLSyncLayout::automatic(), XMLSyncLayout::videoWithExternalAudio(),
                                     XMLSyncLayout::audioTracksToFixedReference(3)}) {
            try {
                // Reading and importing both happen inside the try block, once per layout. An
                // exception other than the two caught below ends the test as a failure, which is
                // how an unexpected kind of error shows up.
                XMLSyncProject project(readWholeFile(entry.path()), entry.path(), layout);
                // A successful import has to offer both sides of a synchronization; a project with
                // no camera or no recorder clip counts as a failure here.
                EXPECT_FALSE(project.cameraClips().empty());
                EXPECT_FALSE(project.recorderClips().empty());
            } catch (const XMLExportError& error) {
                // The fixed layouts' own texts are not listed; only the automatic import is checked closely.
                if (layout == XMLSyncLayout::automatic()) {
                    EXPECT_TRUE(isImportMessage(error.what())) << error.what();
                }
            } catch (const XmlDocumentError&) {
                // The document model's own error passes up: allowed.
            }
        }
    }
    // Guards against a folder that exists but holds no matching file, where the loop would check
    // nothing and the test would still pass.
    EXPECT_GT(read, 0u);
}
