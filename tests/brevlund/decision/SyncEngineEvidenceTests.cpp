/*
 * Checks how the evidence for one camera and reference pair is built. The first test feeds
 * hand-made evidence to the choice of candidate offsets. The others prepare two recordings on disk
 * and run the whole path: analysis, a sort by confidence, the choice of candidates, then one
 * refinement per candidate appended to the list. The expected list is either rebuilt from those
 * steps or taken from a run with one worker, so worker count and kept measurements may not change
 * content or order. Errors have to reach the caller with one worker and with three.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stop_token>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/decision/SyncEngineEvidence.hpp"
#include "brevlund/matching/MultiMethodMatcher.hpp"
#include "support/SinglePairRoad.hpp"
#include "support/TempDir.hpp"
#include "support/TestSignals.hpp"

using namespace brevlund;

namespace {

// Method, deviation and the other values are the same in each entry, so the entries of a case
// differ only in offset and confidence.
MethodEvidence at(double offset, double confidence) {
    return MethodEvidence{SyncMethod::fingerprint, offset, confidence, confidence, 0.1, 10, {}};
}

// A short speech-like reference and a camera cut from it at 7.5 s.
struct SmallPair {
    // Declared before the recordings, so it is destroyed after them; both are prepared under its
    // path.
    TempDir directory;
    singlepair::Recording reference, camera;

    SmallPair() {
        // The take runs from 7.5 s to 22.5 s of a 40 s reference, so the whole camera signal has a
        // counterpart.
        const auto samples = testsignals::speechLike(40, 21);
        testsignals::CameraTake take;
        take.offset = 7.5;
        take.duration = 15;
        reference = singlepair::prepare(samples, directory.path(), "reference");
        camera = singlepair::prepare(testsignals::cameraRecording(samples, take), directory.path(), "camera");
    }
};

} // namespace

TEST(PairCandidateOffsets, ConfidenceDistanceLimitAndHints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // Listed best first, since the function is handed evidence that is already sorted; the
        // case with the NaN is the one exception.
        std::vector<MethodEvidence> sorted;
        bool expanded;
        std::vector<double> hints;
        // Offsets from the evidence come first, then the hints in their given order. In the second
        // case 10.1 falls to 10.0, 20.0 is too weak at 0.1, 12.1 falls to 12.0 and 30.1 to the
        // hint 30.0 taken just before, which leaves 10, 12, 30, 45.
        std::vector<double> expected;
    } cases[] = {
        {"near and weak evidence",
         {at(10.0, 0.9), at(10.1, 0.8), at(12.0, 0.5), at(20.0, 0.1)},
         false,
         {},
         {10.0, 12.0}},
        {"hints de-duplicated against everything",
         {at(10.0, 0.9), at(10.1, 0.8), at(12.0, 0.5), at(20.0, 0.1)},
         false,
         {30.0, 12.1, 30.1, 45.0},
         {10.0, 12.0, 30.0, 45.0}},
        {"at most four from the evidence",
         {at(1, 0.9), at(2, 0.8), at(3, 0.7), at(4, 0.6), at(5, 0.5), at(6, 0.4)},
         false,
         {},
         {1, 2, 3, 4}},
        {"expanded takes all six",
         {at(1, 0.9), at(2, 0.8), at(3, 0.7), at(4, 0.6), at(5, 0.5), at(6, 0.4)},
         true,
         {},
         {1, 2, 3, 4, 5, 6}},
        {"expanded stops after eight",
         {at(1, .9), at(2, .9), at(3, .9), at(4, .9), at(5, .9), at(6, .9), at(7, .9), at(8, .9), at(9, .9)},
         true,
         {},
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"hints are not limited",
         {at(1, 0.9), at(2, 0.8), at(3, 0.7), at(4, 0.6), at(5, 0.5)},
         false,
         {50, 60, 70},
         {1, 2, 3, 4, 50, 60, 70}},
        {"0.2 is enough, a confidence that is not a number is not",
         {at(1, 0.2), at(2, nan), at(3, 0.19)},
         false,
         {},
         {1}},
        {"exactly 0.15 apart is distinct", {at(1.0, 0.9), at(1.25, 0.8)}, false, {1.5}, {1.0, 1.25, 1.5}},
        {"nothing", {}, true, {}, {}},
    };
    for (const auto& c : cases) {
        // Exact comparison works because a chosen offset is passed on unchanged: of 10.0 and 10.1
        // the first survives as it is, with no averaging.
        EXPECT_EQ(SyncEngineEvidence::candidateOffsets(c.sorted, c.expanded, c.hints), c.expected) << c.name;
    }
}

TEST(PairEvidence, SortedAnalysisFollowedByRefinementsInCandidateOrder) {
    SmallPair pair;
    FingerprintIndex index;
    index.add("reference", pair.reference.features);
    // A hint far from the true offset, so it cannot be dropped as a duplicate of the 7.5 s
    // candidate.
    const std::vector<double> hints = {-3.0};

    const auto list =
        SyncEngineEvidence::evidence(pair.camera.features, pair.reference.features, pair.camera.audio.pcm,
                                     pair.reference.audio.pcm, false, hints, &index);

    std::vector<MethodEvidence> expected =
        MultiMethodMatcher::analyze(pair.camera.features, pair.reference.features, false, hints, &index);
    // The sort must be stable: methods with equal confidence keep the order of the analysis, and
    // the final comparison depends on that order.
    std::stable_sort(expected.begin(), expected.end(), [](const MethodEvidence& a, const MethodEvidence& b) {
        return a.confidence > b.confidence;
    });
    // Candidates are chosen before refinements are appended, so refined entries cannot become
    // candidates themselves.
    const auto candidates = SyncEngineEvidence::candidateOffsets(expected, false, hints);
    ASSERT_FALSE(candidates.empty());
    EXPECT_NEAR(candidates.front(), 7.5, 0.1);
    // Hints follow the evidence and are not altered, so the single hint is last and exactly equal.
    EXPECT_EQ(candidates.back(), -3.0);
    for (double offset : candidates) {
        const auto refined =
            MultiMethodMatcher::refine(pair.camera.audio.pcm, pair.reference.audio.pcm, pair.camera.features,
                                       pair.reference.features, offset);
        // Refinements go to the end in candidate order and are not sorted in by confidence.
        expected.insert(expected.end(), refined.begin(), refined.end());
    }
    EXPECT_EQ(list, expected);
    // Refined side by side: the same list, in the same order, plain or expanded.
    for (bool expanded : {false, true}) {
        // The last argument is the number of workers; the result of one worker is the measure for
        // three.
        const auto one =
            SyncEngineEvidence::evidence(pair.camera.features, pair.reference.features, pair.camera.audio.pcm,
                                         pair.reference.audio.pcm, expanded, hints, &index, 1);
        EXPECT_EQ(SyncEngineEvidence::evidence(pair.camera.features, pair.reference.features,
                                               pair.camera.audio.pcm, pair.reference.audio.pcm, expanded,
                                               hints, &index, 3),
                  one);
    }

    // The refinement at the true offset is there, and the decision finds it.
    const bool refinedAtTruth = std::any_of(list.begin(), list.end(), [](const MethodEvidence& e) {
        // Half a millisecond, 200 times tighter than the 0.1 s allowed for the first candidate, so
        // an unrefined estimate is unlikely to pass.
        return e.method == SyncMethod::gccPHAT && std::abs(e.offset - 7.5) < 0.0005;
    });
    EXPECT_TRUE(refinedAtTruth);
}

TEST(PairEvidence, MeasurementsKeptForThePairGiveTheSameEvidence) {
    SmallPair pair;
    FingerprintIndex index;
    index.add("reference", pair.reference.features);
    // With a null pointer nothing is carried from one call to the next, which makes the two
    // results below usable as baselines.
    auto evidence = [&](bool expanded, const std::vector<double>& hints, int workers,
                        MultiMethodMatcher::PairMeasurements* kept) {
        return SyncEngineEvidence::evidence(pair.camera.features, pair.reference.features,
                                            pair.camera.audio.pcm, pair.reference.audio.pcm, expanded, hints,
                                            &index, workers, kept);
    };
    // The normal measurement of the direct comparison, then expanded ones at
    // predicted offsets, as the recovery stage asks for them.
    const std::vector<double> none, predicted = {7.5, -3.0};
    const auto normal = evidence(false, none, 1, nullptr);
    const auto expanded = evidence(true, predicted, 1, nullptr);
    for (int workers : {1, 3}) {
        // New for each worker count, so the round with three workers has to fill it itself and
        // cannot live on what one worker left.
        MultiMethodMatcher::PairMeasurements kept;
        EXPECT_EQ(evidence(false, none, workers, &kept), normal) << workers;
        EXPECT_EQ(evidence(true, predicted, workers, &kept), expanded) << workers;
        // Back to the normal measurement after the expanded one: what the expanded call stored
        // must not show up here.
        EXPECT_EQ(evidence(false, none, workers, &kept), normal) << workers;
        // Without the index: what is kept answers the fingerprint query.
        EXPECT_EQ(SyncEngineEvidence::evidence(pair.camera.features, pair.reference.features,
                                               pair.camera.audio.pcm, pair.reference.audio.pcm, true,
                                               predicted, nullptr, workers, &kept),
                  expanded);
    }
}

TEST(PairEvidence, CancellationAndReadErrorsPassUp) {
    SmallPair pair;
    for (int workers : {1, 3}) {
        {
            std::stop_source stop;
            // Stopped before the call, so the outcome does not depend on timing.
            stop.request_stop();
            CancellationScope scope(stop.get_token());
            EXPECT_THROW(SyncEngineEvidence::evidence(pair.camera.features, pair.reference.features,
                                                      pair.camera.audio.pcm, pair.reference.audio.pcm, false,
                                                      {}, nullptr, workers),
                         CancellationError);
        }
        // A signal file shorter than its frame count: the refinement's read error, unchanged.
        AnalysisPCM truncated = pair.camera.audio.pcm;
        // Only the count in this copy grows, by 240000 frames; the file on disk stays as it is, so
        // reading runs out of data.
        truncated.frameCount += 8000 * 30;
        try {
            SyncEngineEvidence::evidence(pair.camera.features, pair.reference.features, truncated,
                                         pair.reference.audio.pcm, false, {}, nullptr, workers);
            FAIL() << "expected the read error";
        } catch (const XMLExportError& e) {
            // The text is compared in full, so a wrapped or reworded error from a worker fails as
            // well.
            EXPECT_STREQ(e.what(), "Cache audio incomplet; reia analiza.");
        }
    }
}
