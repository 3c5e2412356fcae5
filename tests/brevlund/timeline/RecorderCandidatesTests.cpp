/*
 * Checks how XMLSyncAnalysis::candidates picks recorder clips for one camera clip. Its inputs are
 * the camera clip, the recorder clips and a map from file path to Match; the match's offset moves
 * the camera range into recorder time, and its correlation ranks the clips that remain. The
 * helpers build clips and matches from just the values these tests depend on, and the tests share
 * one constant camera clip.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "brevlund/timeline/XMLSyncAnalysis.hpp"

using namespace brevlund;
namespace fs = std::filesystem;
using Ids = std::vector<std::string>;

namespace {

XMLSyncClip clip(const std::string& id, const std::string& source, double in, double out) {
    XMLSyncClip result;
    result.id = id;
    result.name = id;
    result.source = source;
    result.sourceIn = in;
    result.sourceOut = out;
    result.duration = out - in;
    return result;
}

Match match(double offset, double correlation) {
    Match result;
    result.offset = offset;
    result.correlation = correlation;
    return result;
}

Ids ids(const std::vector<XMLSyncCandidate>& candidates) {
    Ids result;
    for (const XMLSyncCandidate& candidate : candidates)
        result.push_back(candidate.recorder.id);
    return result;
}

// Camera clip using 10-20 s of its file.
const XMLSyncClip camera = clip("audio-1-1", "/m/cam.mov", 10, 20);

} // namespace

// Ranges that only touch do not meet. An overlap of 0.01 s (24.99 to 25) counts while one of
// 0.5e-6 s does not, so the cases pin a small tolerance between those two values.
TEST(RecorderCandidates, KeepsRecordersWhoseUsedRangeMeetsTheShiftedCameraRange) {
    // Shifted by 5 s, the camera range is 15-25 s of the recorder file.
    struct Case {
        const char* label;
        double recorderIn;
        double recorderOut;
        bool candidate;
    };
    const std::vector<Case> cases{
        {"inside", 16, 18, true},
        {"ends where the camera starts", 5, 15, false},
        {"starts where the camera ends", 25, 40, false},
        {"a hundredth of a second", 24.99, 40, true},
        {"half a millionth of a second", 25 - 0.5e-6, 40, false},
        {"around", 0, 100, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        XMLSyncClip recorder = clip("audio-3-1", "/m/rec.wav", test.recorderIn, test.recorderOut);
        std::vector<XMLSyncCandidate> found =
            XMLSyncAnalysis::candidates(camera, {recorder}, {{"/m/rec.wav", match(5, 0.8)}});
        // Fatal on purpose: found[0] below must not be read from an empty vector.
        ASSERT_EQ(found.size(), test.candidate ? 1u : 0u);
        if (test.candidate) {
            EXPECT_EQ(found[0].recorder, recorder);
            EXPECT_EQ(found[0].match, match(5, 0.8));
        }
    }
}

// Matches belong to files, not clips, so both rec.wav clips use the offset -5. The late clip
// (30-50) misses 5-15, and rec-unmatched drops out because its file has no entry in the map. The
// result is ranked: 0.9 comes before 0.5.
TEST(RecorderCandidates, SharesOneFileMatchBetweenClipsOfThatFile) {
    std::vector<XMLSyncClip> recorders{
        clip("rec-early", "/m/rec.wav", 0, 12), clip("rec-late", "/m/rec.wav", 30, 50),
        clip("rec-other", "/m/other.wav", 0, 100), clip("rec-unmatched", "/m/none.wav", 0, 100)};
    std::map<fs::path, Match> matches{{"/m/rec.wav", match(-5, 0.5)}, {"/m/other.wav", match(0, 0.9)}};
    // Shifted by -5 s the camera uses 5-15 s of rec.wav: only the early clip holds it.
    EXPECT_EQ(ids(XMLSyncAnalysis::candidates(camera, recorders, matches)), (Ids{"rec-other", "rec-early"}));
}

// Equal correlations keep their input order: c before e at 0.7, a before d at 0.4. NaN compares
// false with every number, so a plain greater-than is no valid sort order here; b must end last
// although it is second in the input.
TEST(RecorderCandidates, OrdersByCorrelationStablyWithNaNLast) {
    std::vector<XMLSyncClip> recorders{clip("a", "/m/a.wav", 0, 100), clip("b", "/m/b.wav", 0, 100),
                                       clip("c", "/m/c.wav", 0, 100), clip("d", "/m/d.wav", 0, 100),
                                       clip("e", "/m/e.wav", 0, 100)};
    std::map<fs::path, Match> matches{{"/m/a.wav", match(0, 0.4)},
                                      {"/m/b.wav", match(0, std::nan(""))},
                                      {"/m/c.wav", match(0, 0.7)},
                                      {"/m/d.wav", match(0, 0.4)},
                                      {"/m/e.wav", match(0, 0.7)}};
    EXPECT_EQ(ids(XMLSyncAnalysis::candidates(camera, recorders, matches)), (Ids{"c", "e", "a", "d", "b"}));
}

// The recorder range 0-100 and the correlation 1 would qualify with an ordinary offset, so in the
// last check only the NaN offset can empty the result.
TEST(RecorderCandidates, GivesNothingForMissingInputsOrAnOffsetThatIsNotANumber) {
    std::vector<XMLSyncClip> recorders{clip("rec", "/m/rec.wav", 0, 100)};
    EXPECT_TRUE(XMLSyncAnalysis::candidates(camera, {}, {{"/m/rec.wav", match(0, 1)}}).empty());
    EXPECT_TRUE(XMLSyncAnalysis::candidates(camera, recorders, {}).empty());
    EXPECT_TRUE(
        XMLSyncAnalysis::candidates(camera, recorders, {{"/m/rec.wav", match(std::nan(""), 1)}}).empty());
}
