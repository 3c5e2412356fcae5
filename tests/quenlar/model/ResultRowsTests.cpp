/*
 * Checks how buildResultRow turns one camera clip and the engine's report into a result row. Each
 * test writes matches, durations or failures into the report under the camera's URL key, builds
 * the row and compares its recorder clip, offset, note and trust. A match's offset places the
 * camera clip in the recorder file, where the timeline's recorder clips compete by confidence and
 * then by overlap. The tests go from plain placement through the limits of the decoded audio,
 * overlap, ambiguity and drift to trust and the notes of rows without a recorder. Project and
 * report are new for each test, but changes within a test carry over to its later builds.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "TimelineFixtures.hpp"
#include "quenlar/model/ResultRows.hpp"

using namespace brevlund;
using namespace quenlar;
using namespace quenlar::testing;

namespace {

// The report's media, matches and failures are keyed by the URL of a source, not by its path, so
// entries for the camera must go under this key.
const std::string camKey = url("/m/cam.mov");

class ResultRows : public ::testing::Test {
  protected:
    XMLSyncProject project = rowProject();
    SyncRunReport report = rowReport();
    // The 0.1 is the confidence gap below which a second candidate makes the row ambiguous, the
    // edge included. The two settings differ only in the flag for the automatic layout.
    RowBuildSettings automatic{0.1, true};
    RowBuildSettings fixed{0.1, false};

    // The camera with linked video, its used range replaced.
    XMLSyncClip camera(double sourceIn = 0, double sourceOut = 60) const {
        XMLSyncClip clip = project.cameraClips().at(0);
        clip.sourceIn = sourceIn;
        clip.sourceOut = sourceOut;
        // Kept equal to the length of the range, so the clip stays consistent after its range is
        // replaced.
        clip.duration = sourceOut - sourceIn;
        return clip;
    }
    // The second camera clip has no linked video, which matters for trust in a fixed layout.
    XMLSyncClip audioOnlyCamera() const { return project.cameraClips().at(1); }

    ClipResult build(const XMLSyncClip& clip, const RowBuildSettings& settings) const {
        return buildResultRow(project, report, clip, settings);
    }
};

} // namespace

// The other tests name clips by these ids and rely on their ranges. If the fixture changes, this
// test fails first and points to the cause.
TEST_F(ResultRows, FixtureHasTheExpectedClips) {
    ASSERT_EQ(project.cameraClips().size(), 2u);
    EXPECT_EQ(project.cameraClips()[0].id, "audio-1-1");
    EXPECT_EQ(project.cameraClips()[1].id, "audio-2-1");
    ASSERT_EQ(project.recorderClips().size(), 3u);
    EXPECT_EQ(project.recorderClips()[1].id, "audio-3-2");
    // The clip audio-3-2 begins at 100 s of its file, so an offset of 120 falls inside it and one
    // of 20 falls into audio-3-1.
    EXPECT_DOUBLE_EQ(project.recorderClips()[1].sourceIn, 100);
}

TEST_F(ResultRows, PlacementFromTheBestCandidateAtTheClipMiddle) {
    report.matches[camKey] = {match("/m/rec.wav", decision(SyncStatus::synchronized, 120, 0.95, 1.00002))};
    ClipResult row = build(camera(), automatic);
    EXPECT_EQ(row.id, "audio-1-1");
    EXPECT_EQ(row.trackLabel, "A1 · V1");
    EXPECT_EQ(row.recorderID, "audio-3-2");
    EXPECT_EQ(row.recorder, std::filesystem::path("/m/rec.wav"));
    EXPECT_DOUBLE_EQ(row.recorderIn, 100);
    EXPECT_DOUBLE_EQ(row.recorderOut, 200);
    // The offset is taken at the middle of the clip: 30 s at a rate error of 0.00002 add 0.0006 s,
    // giving 120.0006.
    EXPECT_NEAR(row.offset, 120 + 60 * 0.00002 / 2, 1e-9);
    EXPECT_NEAR(row.driftPPM, 20, 1e-6);
    EXPECT_EQ(row.correlation, 0.95);
    EXPECT_EQ(row.methods, (std::vector<std::string>{"fingerprint", "waveform"}));
    // The linked video: its source starts 2 s later at the same timeline instant.
    EXPECT_EQ(row.videoSource, std::filesystem::path("/m/cam.mov"));
    EXPECT_DOUBLE_EQ(row.videoIn, 2);
    // The video has the same 60 s length as the audio, moved by its 2 s lead: 2 to 62.
    EXPECT_DOUBLE_EQ(row.videoOut, 62);
    EXPECT_DOUBLE_EQ(row.videoTimeOffset, 2);
    EXPECT_TRUE(row.trusted);
}

TEST_F(ResultRows, EditBeyondTheDecodedAudio) {
    struct Case {
        double decoded;
        double sourceIn;
        double sourceOut;
        bool beyond;
    };
    const Case cases[] = {
        {59.94, 0, 60, true},  // ends 0.06 s after the audio
        {59.96, 0, 60, false}, // ends 0.04 s after: within the tolerance
        {10.0, 10, 20, true},  // starts where the audio ends
        {10.01, 10, 10.05, false},
    };
    for (const Case& c : cases) {
        report.media[camKey].duration = c.decoded;
        // Subtracting sourceIn makes every clip start at 20 s of the recorder file, well inside
        // audio-3-1. Only the length of the camera's audio can then decide the case.
        report.matches[camKey] = {
            match("/m/rec.wav", decision(SyncStatus::synchronized, 20 - c.sourceIn, 0.95))};
        ClipResult row = build(camera(c.sourceIn, c.sourceOut), automatic);
        if (c.beyond) {
            EXPECT_EQ(row.note, editBeyondSourceNote) << c.decoded;
            // Beyond the decoded audio no recorder is assigned, even though the match itself is
            // strong.
            EXPECT_FALSE(row.recorderID);
            EXPECT_FALSE(row.trusted);
            EXPECT_TRUE(row.videoSource) << "the linked video is kept";
        } else {
            EXPECT_EQ(row.recorderID, "audio-3-1") << c.decoded;
        }
    }
    // Without a media entry for the camera the test is skipped.
    report.media.erase(camKey);
    report.matches[camKey] = {match("/m/rec.wav", decision(SyncStatus::synchronized, 20, 0.95))};
    // With its duration unknown the camera is not held to any limit, and the 60 s clip is placed
    // as usual.
    EXPECT_EQ(build(camera(0, 60), automatic).recorderID, "audio-3-1");
}

TEST_F(ResultRows, RecorderClipMustLieWithinItsDecodedAudio) {
    report.matches[camKey] = {match("/m/rec.wav", decision(SyncStatus::synchronized, 120, 0.95))};
    report.media[url("/m/rec.wav")].duration = 199.96; // rec2 ends 0.04 s after the audio
    EXPECT_EQ(build(camera(), automatic).recorderID, "audio-3-2");
    report.media[url("/m/rec.wav")].duration = 199.94; // 0.06 s after
    // The only overlapping recorder clip is now ruled out, so the row falls back to the reasons of
    // the decision as its note.
    ClipResult row = build(camera(), automatic);
    EXPECT_FALSE(row.recorderID);
    EXPECT_EQ(row.note, "Methods agree; Strong peak");
    // A missing entry has the opposite effect here than for the camera: the recorder clip is
    // dropped instead of being let through.
    report.media.erase(url("/m/rec.wav")); // unknown duration: no candidate
    EXPECT_FALSE(build(camera(), automatic).recorderID);
}

// The required overlap is the smaller of 0.25 s and half the clip. A clip of 0.32 s needs 0.16 s,
// while clips of 0.5 s and 60 s both need 0.25 s.
TEST_F(ResultRows, OverlapNeedsAQuarterSecondOrHalfTheClip) {
    struct Case {
        double duration;
        double offset; // the clip starts this far before rec1's start
        bool candidate;
    };
    const Case cases[] = {
        {0.32, -0.15, true},  // overlap 0.17 >= 0.16
        {0.32, -0.17, false}, // overlap 0.15 <  0.16
        {0.5, -0.24, true},   // overlap 0.26 >= 0.25
        {0.5, -0.26, false},  // overlap 0.24 <  0.25
        {60, -59.74, true},   // a long clip also needs only 0.25
        {60, -59.76, false},
    };
    for (const Case& c : cases) {
        // The recorder clip starts at 0, so a negative offset cuts the overlap to duration plus
        // offset, for example 0.32 - 0.15 = 0.17.
        report.matches[camKey] = {match("/m/rec.wav", decision(SyncStatus::synchronized, c.offset, 0.95))};
        ClipResult row = build(camera(0, c.duration), automatic);
        EXPECT_EQ(row.recorderID.has_value(), c.candidate) << c.duration << " " << c.offset;
    }
}

TEST_F(ResultRows, LargerOverlapWinsAtEqualConfidenceAndIsAmbiguous) {
    // The 12 s clip maps to 98-110 s: 2 s on rec1, 10 s on rec2.
    report.matches[camKey] = {match("/m/rec.wav", decision(SyncStatus::synchronized, 98, 0.95))};
    ClipResult row = build(camera(0, 12), automatic);
    EXPECT_EQ(row.recorderID, "audio-3-2");
    // Both candidates come from one match and share its confidence of 0.95. The gap between them
    // is 0, so overlap picks the clip but the row stays ambiguous.
    EXPECT_EQ(row.note, ambiguousNote);
    EXPECT_FALSE(row.trusted);
}

TEST_F(ResultRows, AmbiguityFromTheSecondCandidateWithinTheGap) {
    struct Case {
        double second;
        bool ambiguous;
    };
    // The best match has 0.9. Against 0.8 the difference of 0.1 still counts as ambiguous, against
    // 0.79 it is 0.11 and does not.
    for (const Case& c : {Case{0.8, true}, Case{0.79, false}, Case{0.85, true}}) {
        report.matches[camKey] = {match("/m/rec.wav", decision(SyncStatus::synchronized, 120, 0.9)),
                                  match("/m/recb.wav", decision(SyncStatus::synchronized, 20, c.second))};
        ClipResult row = build(camera(), automatic);
        EXPECT_EQ(row.recorderID, "audio-3-2") << c.second;
        // Ambiguity changes the note and removes trust, but the better recorder clip and its
        // correlation stay in the row.
        EXPECT_EQ(row.note == ambiguousNote, c.ambiguous) << c.second;
        EXPECT_EQ(row.trusted, !c.ambiguous) << c.second;
        EXPECT_EQ(row.correlation, 0.9);
    }
    // A better second match in report order still ranks first.
    report.matches[camKey] = {match("/m/recb.wav", decision(SyncStatus::synchronized, 20, 0.7)),
                              match("/m/rec.wav", decision(SyncStatus::synchronized, 120, 0.9))};
    EXPECT_EQ(build(camera(), automatic).recorderID, "audio-3-2");
}

TEST_F(ResultRows, DriftWithinHalfAFrameIsCompensatedAndTrusted) {
    // Both durations are raised so that the 3000 s clip is not rejected as lying beyond the
    // decoded audio, which would hide the drift rule.
    report.media[camKey].duration = 4000;
    report.media[url("/m/rec.wav")].duration = 4000;
    report.matches[camKey] = {match("/m/rec.wav", decision(SyncStatus::synchronized, 120, 0.95, 1.00002))};
    // Over half of 60 s the drift comes to 0.0006 s, far below the 0.02 s of half a frame at 25
    // fps.
    ClipResult shortClip = build(camera(0, 60), automatic);
    EXPECT_TRUE(shortClip.trusted);
    EXPECT_EQ(shortClip.note,
              "Position compensated by 20 ppm · fingerprint + waveform · Methods agree; Strong peak");

    // 3000 s: 0.03 s of drift over half the clip, more than half a frame at 25 fps.
    report.matches[camKey] = {match("/m/rec.wav", decision(SyncStatus::synchronized, 150, 0.95, 1.00002))};
    ClipResult longClip = build(camera(0, 3000), automatic);
    EXPECT_FALSE(longClip.trusted);
    EXPECT_EQ(longClip.recorderID, "audio-3-2");
    // This note stands alone, without methods or reasons. The recorder clip is still assigned, so
    // the row remains usable for a review.
    EXPECT_EQ(longClip.note, "20 ppm drift · long clip: speed correction and review required");
}

// Parts appear in a fixed order: drift, recovery, methods, reasons. Drift and recovery are left
// out when they do not apply.
TEST_F(ResultRows, NoteParts) {
    struct Case {
        const char* name;
        std::function<void(SyncDecision&)> change;
        std::string note;
    };
    const Case cases[] = {
        {"plain", [](SyncDecision&) {}, "fingerprint + waveform · Methods agree; Strong peak"},
        {"no methods or reasons",
         [](SyncDecision& d) {
             // Empty lists leave their separator in place, so the note is " · " and not an empty
             // text.
             d.methods.clear();
             d.reasons.clear();
         },
         " · "},
        {"recovered", [](SyncDecision& d) { d.recovered = true; },
         "Recovered · fingerprint + waveform · Methods agree; Strong peak"},
        {"recovered with drift",
         [](SyncDecision& d) {
             d.recovered = true;
             d.model.rate = 1.00002;
         },
         "Position compensated by 20 ppm · Recovered · fingerprint + waveform · Methods agree; Strong peak"},
        {"a tenth of a ppm slow", [](SyncDecision& d) { d.model.rate = 1 - 1e-7; },
         "Position compensated by -0 ppm · fingerprint + waveform · Methods agree; Strong peak"},
        {"negative drift", [](SyncDecision& d) { d.model.rate = 1 - 12.6e-6; },
         "Position compensated by -13 ppm · fingerprint + waveform · Methods agree; Strong peak"},
    };
    // Drift is rounded to whole ppm for display only: -12.6 shows as -13, and -0.1 shows as -0 but
    // still brings in the drift part.
    for (const Case& c : cases) {
        SyncDecision d = decision(SyncStatus::synchronized, 120, 0.95);
        c.change(d);
        report.matches[camKey] = {match("/m/rec.wav", d)};
        EXPECT_EQ(build(camera(), automatic).note, c.note) << c.name;
    }
}

// Trust needs the synchronized status and, besides that, either the automatic layout or a linked
// video. The high correlation of 0.99 does not make up for a weaker status.
TEST_F(ResultRows, TrustRule) {
    struct Case {
        const char* name;
        SyncStatus status;
        bool automaticFlag;
        bool withVideo;
        bool trusted;
    };
    const Case cases[] = {
        {"synchronized, automatic", SyncStatus::synchronized, true, false, true},
        {"synchronized, fixed layout, linked video", SyncStatus::synchronized, false, true, true},
        {"synchronized, fixed layout, no video", SyncStatus::synchronized, false, false, false},
        {"probable", SyncStatus::probable, true, true, false},
        {"ambiguous status", SyncStatus::ambiguous, true, true, false},
    };
    for (const Case& c : cases) {
        XMLSyncClip clip = c.withVideo ? camera() : audioOnlyCamera();
        // The two cameras have different sources, so the key is derived from the clip in use and
        // not taken from camKey.
        const std::string key = url(clip.source.string());
        report.matches[key] = {match("/m/rec.wav", decision(c.status, 120, 0.99))};
        ClipResult row = build(clip, c.automaticFlag ? automatic : fixed);
        // Probable and ambiguous decisions still place a recorder clip; they only withhold trust.
        EXPECT_EQ(row.recorderID, "audio-3-2") << c.name;
        EXPECT_EQ(row.trusted, c.trusted) << c.name;
        EXPECT_EQ(row.videoSource.has_value(), c.withVideo) << c.name;
    }
}

TEST_F(ResultRows, NotesWithoutACandidate) {
    // An unmatched decision makes no candidate; its reasons explain the row.
    SyncDecision unmatched = decision(SyncStatus::unmatched, 120, 0.2);
    unmatched.reasons = {"Too little shared audio", "No agreement"};
    report.matches[camKey] = {match("/m/rec.wav", unmatched),
                              match("/m/recb.wav", decision(SyncStatus::unmatched, 0, 0.1))};
    ClipResult row = build(camera(), automatic);
    // The reasons come from the 0.2 match, which is both first and stronger. Those of the second
    // match do not appear.
    EXPECT_EQ(row.note, "Too little shared audio; No agreement");
    EXPECT_FALSE(row.recorderID);
    // The decision carries an offset of 120 and a correlation of 0.2, but without a candidate
    // neither reaches the row.
    EXPECT_EQ(row.offset, 0);
    EXPECT_EQ(row.correlation, 0);
    EXPECT_FALSE(row.trusted);

    // The engine's failure for the camera file comes first.
    report.failures[camKey] = "The file has no decodable audio.";
    // The unmatched decisions are still in the report, so this shows that a failure outranks their
    // reasons.
    EXPECT_EQ(build(camera(), automatic).note, "The file has no decodable audio.");

    // Nothing at all.
    report.failures.clear();
    report.matches.clear();
    EXPECT_EQ(build(camera(), automatic).note, notEnoughSharedAudioNote);

    // A match whose reference file has no clip in the timeline places nothing.
    report.matches[camKey] = {match("/m/other.wav", decision(SyncStatus::synchronized, 5, 0.99))};
    // A known duration rules out the other ground for rejection, so only the lack of a timeline
    // clip keeps this match from placing the camera.
    report.media[url("/m/other.wav")].duration = 500;
    EXPECT_EQ(build(camera(), automatic).note, "Methods agree; Strong peak");
}
