/*
 * Checks the analysis that proposes time offsets between a camera recording and a reference
 * recording. Most tests build feature sets from seeded random numbers, cut or copy a camera out of
 * a reference at a known start, and look for that start in the evidence that analyze returns.
 * Small helpers filter the evidence by method and search it for an offset within a tolerance.
 * Other tests pin the arithmetic of the confidence, the limits and the offset filter, and the
 * behaviour with reused measurements, a supplied index, failing transforms and cancellation. The
 * transform tests change settings of FastFFT that outlast a call, so they put them back before
 * other tests run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stop_token>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/features/AudioFeatures.hpp"
#include "brevlund/features/FastFFT.hpp"
#include "brevlund/matching/MultiMethodMatcher.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;
using namespace brevlund::MultiMethodMatcher;

namespace {

// One band frame spans 256 samples at 8000 Hz, so a second holds 31.25 frames and only some
// lengths give a whole number of them.
constexpr double frameSeconds = 256.0 / 8000.0; // 0.032

// A feature set with every feature filled: a loudness-like envelope at 100 Hz,
// 12 band tracks at 31.25 frames per second and three landmarks per frame.
AudioFeatureSet syntheticRecording(double seconds, std::uint64_t seed) {
    SeededRandom random(seed);
    AudioFeatureSet set;
    set.duration = seconds;
    set.envelope.resize(static_cast<std::size_t>(std::llround(seconds * 100)));
    double level = 0;
    for (auto& v : set.envelope) {
        // Each value keeps 95% of the last one, so neighbours are alike and the curve drifts like
        // a real loudness curve instead of jumping at every step.
        level = 0.95 * level + random.uniform(-1, 1);
        v = level;
    }
    // Rounding to whole frames means the bands may cover up to half a frame more or less than the
    // stated duration. A length of 32 s gives exactly 1000 frames.
    const auto frames = static_cast<std::size_t>(std::llround(seconds / frameSeconds));
    set.bands.assign(12, std::vector<float>(frames));
    for (auto& band : set.bands) {
        double b = 0;
        for (auto& v : band) {
            b = 0.8 * b + random.uniform(-1, 1);
            v = static_cast<float>(b);
        }
    }
    for (std::size_t f = 0; f < frames; ++f) {
        for (int i = 0; i < 3; ++i) {
            // The shifts bind tighter than the |, so the three draws land at bits 0, 8 and 16.
            // With about 48 * 251 * 251, or three million, possible hashes, two unrelated
            // landmarks seldom share one, and shared hashes point to the true offset.
            const auto hash = static_cast<std::uint32_t>(3 + random.below(48)) |
                              static_cast<std::uint32_t>(4 + random.below(251)) << 8 |
                              static_cast<std::uint32_t>(4 + random.below(251)) << 16;
            set.landmarks.push_back({hash, static_cast<double>(f) * 256 / 8000});
        }
    }
    return set;
}

// The part of a recording from `start` for `seconds`; start and length are
// multiples of 0.32 s so that envelope values and frames line up.
AudioFeatureSet excerpt(const AudioFeatureSet& whole, double start, double seconds) {
    AudioFeatureSet part;
    part.duration = seconds;
    // Both ends are rounded from times in the whole recording. For start 32 and 60 seconds the
    // envelope values are 3200 to 9200 and the frames 1000 to 2875, end excluded. The excerpt must
    // lie inside the whole, because the iterators below are not checked against its size.
    const auto e0 = static_cast<std::size_t>(std::llround(start * 100));
    const auto e1 = static_cast<std::size_t>(std::llround((start + seconds) * 100));
    part.envelope.assign(whole.envelope.begin() + e0, whole.envelope.begin() + e1);
    const auto f0 = static_cast<std::size_t>(std::llround(start / frameSeconds));
    const auto f1 = static_cast<std::size_t>(std::llround((start + seconds) / frameSeconds));
    for (const auto& band : whole.bands)
        part.bands.emplace_back(band.begin() + f0, band.begin() + f1);
    for (const auto& l : whole.landmarks) {
        // Times are turned back into frame numbers before the comparison, so a rounding error at
        // the border cannot lose or add a landmark. The kept time counts from the start of the
        // excerpt: with f0 at 1000, frame 1250 becomes frame 250, which is 8 s.
        const double frame = std::round(l.time / frameSeconds);
        if (frame >= double(f0) && frame < double(f1)) {
            part.landmarks.push_back({l.hash, (frame - double(f0)) * 256 / 8000});
        }
    }
    return part;
}

// Gives a method its place in the order that the evidence list must follow. Methods not named here
// share the last place, so they may stand in any order among themselves but not before the four
// named ones.
int methodRank(SyncMethod m) {
    switch (m) {
    case SyncMethod::legacyEnvelope:
        return 0;
    case SyncMethod::fingerprint:
        return 1;
    case SyncMethod::windowEnvelope:
        return 2;
    case SyncMethod::spectralBands:
        return 3;
    default:
        return 4;
    }
}

// The order of the list is kept, so element 0 of the result is the first evidence of that method.
// The result holds copies and does not depend on the list afterwards.
std::vector<MethodEvidence> only(const std::vector<MethodEvidence>& all, SyncMethod method) {
    std::vector<MethodEvidence> out;
    for (const auto& e : all) {
        if (e.method == method)
            out.push_back(e);
    }
    return out;
}

// The tolerance is inclusive. An empty list gives false, so a true answer also proves that the
// method gave evidence at all.
bool anyNear(const std::vector<MethodEvidence>& list, double offset, double tolerance) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& e) { return std::fabs(e.offset - offset) <= tolerance; });
}

// Bands whose correlation is exactly 1 at every lag and whose flux is flat,
// with an envelope that varies only in the camera: only the band test at the
// given candidates can give evidence, at the earliest of the seven lags.
struct RampPair {
    AudioFeatureSet camera, reference;
};
RampPair rampPair() {
    RampPair p;
    p.camera.duration = 30;
    p.reference.duration = 100;
    SeededRandom random(5);
    p.camera.envelope.resize(3000);
    for (auto& v : p.camera.envelope)
        v = random.uniform(-1, 1);
    // A constant reference envelope has no variance, so no correlation with the camera's varying
    // one can be formed.
    p.reference.envelope.assign(10000, 0.5);
    auto ramps = [](std::size_t frames) {
        std::vector<std::vector<float>> bands(12, std::vector<float>(frames));
        // A stretch of a straight line differs from any other equally long stretch only by a
        // constant, which a correlation removes; hence the value 1 at every lag. The rise is 1 at
        // each frame, so the flux has no shape to match either.
        for (auto& band : bands) {
            for (std::size_t i = 0; i < frames; ++i)
                band[i] = static_cast<float>(i);
        }
        return bands;
    };
    // At 31.25 frames per second, 30 s make 937.5 frames, cut to 937, and 100 s make 3125.
    p.camera.bands = ramps(937);
    p.reference.bands = ramps(3125);
    return p;
}

// It stands outside the test because the hook is a plain function pointer and cannot capture a
// local source.
std::stop_source hookStop;
void stopAtOnce() {
    hookStop.request_stop();
}

} // namespace

TEST(MultiMethodAnalysis, EnvelopeConfidenceIsTheShareLeftByTheBestRival) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected values follow (r² - q²) / (1 - q²), where r is the correlation and q the rival,
    // r minus the margin. For 0.9 with margin 0.3 the rival is 0.6 and the result 0.45 / 0.64,
    // about 0.703. A rival below zero counts as zero, which leaves r². A result below zero becomes
    // zero, as with a rival of 0.9 over a peak of 0.8. With a rival of 1 the formula would divide
    // zero by zero, so 0 is expected there, as it is for input that is not a number.
    const struct Case {
        const char* name;
        double correlation, margin, expected;
    } cases[] = {
        {"no rival: r squared", 0.8, 0.8, 0.64},
        {"a margin above the correlation is no rival", 0.8, 1.5, 0.64},
        {"rival equal to the peak", 0.8, 0, 0},
        {"rival above the peak", 0.8, -0.1, 0},
        {"rival 0.6 under a peak of 0.9", 0.9, 0.3, (0.81 - 0.36) / (1 - 0.36)},
        {"a chance peak just clear of its rival", 0.5, 0.06, (0.25 - 0.44 * 0.44) / (1 - 0.44 * 0.44)},
        {"correlation above 1 counts as 1", 1.2, 0.5, 1},
        {"a rival of 1", 1, 0, 0},
        {"negative correlation", -0.2, 0.1, 0},
        {"zero correlation", 0, 0, 0},
        {"correlation not a number", nan, 0.1, 0},
        {"margin not a number", 0.8, nan, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(envelopeConfidence(c.correlation, c.margin), c.expected, 1e-12) << c.name;
}

TEST(MultiMethodAnalysis, LimitsAndWindowLengths) {
    // The expanded analysis raises each limit except the number of flux peaks, which stays at 3.
    // Tests below rely on these numbers, for instance on 5 and 8 fingerprint candidates.
    const AnalysisLimits normal = analysisLimits(false), expanded = analysisLimits(true);
    EXPECT_EQ(normal.fingerprintCandidates, 5);
    EXPECT_EQ(normal.envelopeWindows, 7);
    EXPECT_EQ(normal.envelopePeaks, 3);
    EXPECT_EQ(normal.fluxWindows, 3);
    EXPECT_EQ(normal.fluxPeaks, 3);
    EXPECT_EQ(normal.bandTests, 20u);
    EXPECT_EQ(expanded.fingerprintCandidates, 8);
    EXPECT_EQ(expanded.envelopeWindows, 13);
    EXPECT_EQ(expanded.envelopePeaks, 5);
    EXPECT_EQ(expanded.fluxWindows, 6);
    EXPECT_EQ(expanded.fluxPeaks, 3);
    EXPECT_EQ(expanded.bandTests, 36u);

    // The expected lengths fit a third of the duration, held between 2 s and 10 s for the envelope
    // and between 2 s and 8 s for the flux. A duration of 27 s gives 9 s and, capped, 8 s; 4.5 s
    // would give 1.5 s and is raised to 2 s.
    struct Case {
        double duration, envelope, flux;
    } cases[] = {{4.5, 2, 2}, {1, 2, 2}, {9, 3, 3}, {27, 9, 8}, {60, 10, 8}, {7200, 10, 8}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(envelopeWindowSeconds(c.duration), c.envelope) << c.duration;
        EXPECT_DOUBLE_EQ(fluxWindowSeconds(c.duration), c.flux) << c.duration;
    }
}

TEST(MultiMethodAnalysis, BandTestOffsetsDropNearDuplicatesAndShortOverlaps) {
    // An offset is dropped when it is too close to one already kept: 0.09 s apart is too close,
    // 0.15 s is enough. Only kept offsets count, so 4.85 stays although it is 0.06 from 4.91,
    // which was itself dropped. Survivors keep the order of the candidates, unsorted, and the
    // limit takes the first of them.
    struct Case {
        std::vector<double> candidates;
        std::size_t limit;
        std::vector<double> tested;
    } cases[] = {
        {{5.00, 5.05, 5.20}, 20, {5.00, 5.20}},
        {{5.00, 4.91, 5.15, 4.85}, 20, {5.00, 5.15, 4.85}},
        {{99.5, 98.9, -29.5, -28.9, 0},
         20,
         {98.9, -28.9, 0}}, // overlap must exceed 1 s (camera 30 s, reference 100 s)
        {{1, 2, 3, 4, 5}, 3, {1, 2, 3}},
        {{}, 20, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bandTestOffsets(c.candidates, 30, 100, c.limit), c.tested);
    }
}

TEST(MultiMethodAnalysis, EveryMethodFindsAnExcerptInOrder) {
    const AudioFeatureSet reference = syntheticRecording(150, 1);
    // The excerpt runs from 32 s to 92 s of the 150 s, so the camera lies wholly inside the
    // reference and the overlap of the files is its full 60 s.
    const AudioFeatureSet camera = excerpt(reference, 32, 60);
    const auto evidence = analyze(camera, reference, false, {});
    ASSERT_FALSE(evidence.empty());
    for (std::size_t i = 1; i < evidence.size(); ++i) {
        EXPECT_LE(methodRank(evidence[i - 1].method), methodRank(evidence[i].method)) << i;
    }
    // The whole-file match comes first in the list, and the checks below read it by index, so a
    // different method here must end the test.
    ASSERT_EQ(evidence[0].method, SyncMethod::legacyEnvelope);
    EXPECT_NEAR(evidence[0].offset, 32, 1e-9);
    EXPECT_NEAR(evidence[0].confidence, 1, 1e-9);
    EXPECT_TRUE(evidence[0].support.empty());

    const auto fingerprints = only(evidence, SyncMethod::fingerprint);
    ASSERT_FALSE(fingerprints.empty());
    EXPECT_LE(fingerprints.size(), 5u);
    // Landmarks are timed in frames of 0.032 s, so a fingerprint offset gets a wider tolerance
    // than the envelope and band offsets, which fall on exact steps for this excerpt.
    EXPECT_NEAR(fingerprints[0].offset, 32, 0.05);
    EXPECT_DOUBLE_EQ(fingerprints[0].overlap, 60);
    EXPECT_EQ(fingerprints[0].confidence, fingerprints[0].score);

    const auto windows = only(evidence, SyncMethod::windowEnvelope);
    ASSERT_FALSE(windows.empty());
    EXPECT_TRUE(anyNear(windows, 32, 1e-9));
    // Peaks at other offsets are allowed, since a window may also correlate by chance elsewhere.
    // Only those at the true offset are checked for overlap and support.
    for (const auto& w : windows) {
        if (std::fabs(w.offset - 32) > 1e-9)
            continue;
        EXPECT_NEAR(w.overlap, 10, 1e-9); // 10-s windows, wholly inside the reference
        ASSERT_EQ(w.support.size(), 1u);
        EXPECT_NEAR(w.support[0].referenceTime - w.support[0].cameraTime, 32, 1e-9);
    }

    // Envelope confidences weigh each peak against its rival, and a window's
    // support point carries that confidence.
    EXPECT_EQ(evidence[0].confidence, envelopeConfidence(evidence[0].score, evidence[0].margin));
    // The comparisons are exact because both sides must come from the same calculation on the same
    // score and margin.
    for (const auto& w : windows) {
        EXPECT_EQ(w.confidence, envelopeConfidence(w.score, w.margin));
        EXPECT_EQ(w.support[0].score, w.confidence);
    }

    const auto bands = only(evidence, SyncMethod::spectralBands);
    ASSERT_FALSE(bands.empty());
    EXPECT_TRUE(anyNear(bands, 32, 1e-9));

    // Same-run determinism, and the same evidence with the methods side by side.
    EXPECT_EQ(analyze(camera, reference, false, {}), evidence);
    // Evidence is compared field by field without tolerance, so the number of workers may change
    // neither the values nor their order. The expanded call below adds predicted offsets and so
    // covers the path on which given candidates join the found ones.
    for (int workers : {2, 4})
        EXPECT_EQ(analyze(camera, reference, false, {}, nullptr, workers), evidence);
    const std::vector<double> predicted = {12.5, 40.0};
    EXPECT_EQ(analyze(camera, reference, true, predicted, nullptr, 3),
              analyze(camera, reference, true, predicted));
}

TEST(MultiMethodAnalysis, MeasurementsKeptForThePairGiveTheSameEvidence) {
    // The same 32 s six times over, so that the camera fits at six offsets:
    // more fingerprint candidates and window peaks than a normal analysis
    // takes, so that what an expanded one keeps must be cut for it.
    const AudioFeatureSet piece = syntheticRecording(32, 8);
    AudioFeatureSet reference;
    for (int copy = 0; copy < 6; ++copy) {
        // The piece holds exactly 1000 frames and 3200 envelope values, so the copies join without
        // a gap. The camera, cut at 9.6 s, therefore also fits at 41.6, 73.6, 105.6, 137.6 and
        // 169.6 s.
        const double shift = 32.0 * copy;
        reference.envelope.insert(reference.envelope.end(), piece.envelope.begin(), piece.envelope.end());
        reference.bands.resize(piece.bands.size());
        for (std::size_t b = 0; b < piece.bands.size(); ++b)
            reference.bands[b].insert(reference.bands[b].end(), piece.bands[b].begin(), piece.bands[b].end());
        for (const AudioLandmark& l : piece.landmarks)
            reference.landmarks.push_back({l.hash, l.time + shift});
    }
    reference.duration = 32.0 * 6;
    const AudioFeatureSet camera = excerpt(reference, 9.6, 19.2);
    const std::vector<double> predicted = {41.6};

    const auto normal = analyze(camera, reference, false, predicted);
    const auto expanded = analyze(camera, reference, true, predicted);
    // These two checks guard the setup. If both analyses gave equally long lists, reuse without
    // any cutting would pass the loop below unnoticed.
    ASSERT_GT(only(expanded, SyncMethod::fingerprint).size(), only(normal, SyncMethod::fingerprint).size());
    ASSERT_GT(only(expanded, SyncMethod::windowEnvelope).size(),
              only(normal, SyncMethod::windowEnvelope).size());

    // Each combination starts with nothing kept and then runs three analyses, such as normal,
    // expanded, normal. The second may need more than the first measured, or less, and the third
    // must be served correctly from what both left behind.
    for (const bool expandedFirst : {false, true}) {
        for (const int workers : {1, 3}) {
            PairMeasurements kept;
            for (const bool isExpanded : {expandedFirst, !expandedFirst, expandedFirst}) {
                EXPECT_EQ(analyze(camera, reference, isExpanded, predicted, nullptr, workers, &kept),
                          isExpanded ? expanded : normal)
                    << expandedFirst << " " << workers << " " << isExpanded;
            }
            // In either order an expanded analysis has run by now, so the kept candidates must
            // answer its higher limit of 8.
            EXPECT_TRUE(kept.holdsFingerprints(analysisLimits(true).fingerprintCandidates));
        }
    }
}

TEST(MultiMethodAnalysis, ShortCameraUsesTwoSecondWindows) {
    const AudioFeatureSet reference = syntheticRecording(150, 2);
    // A third of 4.48 s is below 1.5 s, so the window length is held at its minimum of 2 s.
    const AudioFeatureSet camera = excerpt(reference, 40, 4.48);
    const auto evidence = analyze(camera, reference, false, {});
    const auto windows = only(evidence, SyncMethod::windowEnvelope);
    ASSERT_TRUE(anyNear(windows, 40, 1e-9));
    // A window that reaches past an end of the reference overlaps it by less than its own length,
    // so 2 s is an upper bound here. The check after the loop demands at least one window with the
    // full length.
    for (const auto& w : windows)
        EXPECT_LE(w.overlap, 2.0 + 1e-9);
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(),
                            [](const auto& w) { return std::fabs(w.overlap - 2) < 1e-9; }));
}

TEST(MultiMethodAnalysis, CameraTooShortForTheWholeFileMatcher) {
    const AudioFeatureSet reference = syntheticRecording(150, 3);
    const AudioFeatureSet camera = excerpt(reference, 64, 2.56); // 256 envelope values: under 3 s
    const auto evidence = analyze(camera, reference, false, {});
    EXPECT_TRUE(only(evidence, SyncMethod::legacyEnvelope).empty());
    // The other methods must still answer: the 2.56 s of the camera are enough for a 2 s envelope
    // window and for its landmarks.
    EXPECT_TRUE(anyNear(only(evidence, SyncMethod::fingerprint), 64, 0.05));
    EXPECT_TRUE(anyNear(only(evidence, SyncMethod::windowEnvelope), 64, 1e-9));
}

TEST(MultiMethodAnalysis, PredictedOffsetsOnlyWhenFinite) {
    const RampPair p = rampPair();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> predicted;
        std::vector<double> tested; // the candidates that reach the band test
    } cases[] = {
        {{nan, 12.0, inf}, {12.0}},
        {{5.00, 5.05, 5.20}, {5.00, 5.20}},
        {{-inf, 80.0, 99.5}, {80.0}}, // 99.5 leaves 0.5 s of overlap
        {{}, {}},
    };
    for (const auto& c : cases) {
        const auto evidence = analyze(p.camera, p.reference, false, c.predicted);
        // Every window correlates exactly 1 at every lag: the earliest lag wins.
        ASSERT_EQ(evidence.size(), c.tested.size());
        // Offsets snap to band frames and then move three frames back, to the earliest lag. For
        // 12.0 the frame is 375, so 372 / 31.25 = 11.904 is expected; for 5.20 the product 162.5
        // rounds to 163 and gives 160 / 31.25 = 5.12.
        for (std::size_t i = 0; i < evidence.size(); ++i) {
            EXPECT_EQ(evidence[i].method, SyncMethod::spectralBands);
            EXPECT_DOUBLE_EQ(evidence[i].offset, double(std::llround(c.tested[i] * 31.25) - 3) / 31.25);
        }
    }
}

TEST(MultiMethodAnalysis, NothingWithoutDurations) {
    const AudioFeatureSet reference = syntheticRecording(20, 4);
    AudioFeatureSet camera = excerpt(reference, 3.2, 9.6);
    // Only the duration is taken away; envelope, bands and landmarks stay filled. An empty result
    // is thus due to the duration, and the last check shows that the same features with a valid
    // one do give evidence.
    AudioFeatureSet empty = camera;
    empty.duration = 0;
    EXPECT_TRUE(analyze(empty, reference, false, std::vector<double>{1.0}).empty());
    EXPECT_TRUE(analyze(camera, empty, false, std::vector<double>{1.0}).empty());
    empty.duration = std::nan("");
    EXPECT_TRUE(analyze(camera, empty, false, {}).empty());
    EXPECT_FALSE(analyze(camera, reference, false, {}).empty());
}

TEST(MultiMethodAnalysis, FingerprintsFromTheGivenIndexOrTheReference) {
    // Landmarks only: the reference holds the camera's landmarks seven times
    // over, 20 s apart, so a single file offers more candidates than the limit.
    const AudioFeatureSet source = syntheticRecording(10, 6);
    // With no envelope and no bands on either side, the other methods have nothing to measure, so
    // the number of records is the number of fingerprint candidates.
    AudioFeatureSet camera;
    camera.duration = 10;
    camera.landmarks = source.landmarks;
    AudioFeatureSet reference;
    reference.duration = 200;
    // The copies put the camera at 5, 25, 45 and so on up to 125 s, seven offsets that all lie
    // inside the 200 s.
    for (int copy = 0; copy < 7; ++copy) {
        for (const auto& l : source.landmarks)
            reference.landmarks.push_back({l.hash, l.time + 20.0 * copy + 5});
    }
    const auto normal = analyze(camera, reference, false, {});
    const auto expanded = analyze(camera, reference, true, {});
    EXPECT_EQ(normal.size(), 5u);
    EXPECT_EQ(expanded.size(), 6u); // at most six candidates per indexed file
    for (const auto& e : expanded) {
        EXPECT_EQ(e.method, SyncMethod::fingerprint);
        EXPECT_DOUBLE_EQ(e.overlap, fileOverlap(e.offset, 10, 200));
    }

    // A given index is used as it is, whatever its ids.
    FingerprintIndex given;
    // This set has the landmarks once, 50 s later, at an offset that the reference does not
    // contain. One record at 50 therefore shows that the candidates came from the given index and
    // not from the reference.
    AudioFeatureSet other;
    for (const auto& l : source.landmarks)
        other.landmarks.push_back({l.hash, l.time + 50});
    given.add("other", other);
    const auto fromGiven = analyze(camera, reference, false, {}, &given);
    ASSERT_EQ(fromGiven.size(), 1u);
    EXPECT_NEAR(fromGiven[0].offset, 50, 1e-9);
}

TEST(MultiMethodAnalysis, WholeFileFFTFailureIsAbsorbed) {
    const AudioFeatureSet reference = syntheticRecording(150, 7);
    const AudioFeatureSet camera = excerpt(reference, 32, 60);
    // The whole-file matcher needs a 2^15 transform, the envelope and flux
    // searches 2^14 and 2^13. With three pooled 2^14 plans and no new plan to
    // be had, only the whole-file matcher fails.
    FastFFT::testing::replacePool({14, 14, 14});
    // With creation failing, a transform can only use what the pool holds, so the sizes placed
    // there decide which searches succeed.
    FastFFT::testing::setPlanCreationFails(true);
    std::vector<MethodEvidence> evidence;
    EXPECT_NO_THROW(evidence = analyze(camera, reference, false, {}));
    // Without any plan the envelope search fails, and that ends the analysis.
    FastFFT::testing::replacePool({});
    // ADD_FAILURE does not leave the test, so the settings below are restored even when no error
    // comes.
    try {
        analyze(camera, reference, false, {});
        ADD_FAILURE() << "no error";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.domain(), "Quenlar.FFT");
        EXPECT_STREQ(error.what(), "Not enough memory for audio analysis.");
    }
    // The plan settings are put back before the first evidence is examined, so a failed check
    // there cannot leave later tests without plans.
    FastFFT::testing::setPlanCreationFails(false);
    FastFFT::testing::replacePool({});

    EXPECT_TRUE(only(evidence, SyncMethod::legacyEnvelope).empty());
    EXPECT_TRUE(anyNear(only(evidence, SyncMethod::fingerprint), 32, 0.05));
    EXPECT_TRUE(anyNear(only(evidence, SyncMethod::windowEnvelope), 32, 1e-9));
    EXPECT_TRUE(anyNear(only(evidence, SyncMethod::spectralBands), 32, 1e-9));
}

TEST(MultiMethodAnalysis, CancellationIsNeverAbsorbed) {
    const AudioFeatureSet reference = syntheticRecording(60, 8);
    const AudioFeatureSet camera = excerpt(reference, 9.6, 30);
    // Stopped inside the whole-file matcher's first transform.
    hookStop = std::stop_source();
    // A stop source cannot be reset once stopped, which is why a fresh one is assigned first and
    // the scope below takes its token only afterwards.
    FastFFT::testing::setAfterTransformHook(&stopAtOnce);
    {
        // The scope has its own block so that it ends before the hook is removed and before the
        // second scope opens.
        CancellationScope scope(hookStop.get_token());
        EXPECT_THROW(analyze(camera, reference, false, {}), CancellationError);
    }
    FastFFT::testing::setAfterTransformHook(nullptr);

    // The second case is stopped before the analysis begins, so the request must be noticed
    // without any help from the hook.
    std::stop_source stopped;
    stopped.request_stop();
    CancellationScope scope(stopped.get_token());
    EXPECT_THROW(analyze(camera, reference, false, {}), CancellationError);
}

TEST(MultiMethodAnalysis, FingerprintFindsAnExcerptOfExtractedAudio) {
    // 200 s of synthetic music: chords of three tones that change every 0.1 to
    // 0.4 s over a little noise. The camera is 60 s of it from 37.3 s.
    constexpr int rate = 8000;
    SeededRandom random(2024);
    std::vector<float> signal(200 * rate);
    double phases[3] = {0, 0, 0};
    double frequencies[3] = {440, 660, 880};
    std::size_t nextChange = 0;
    for (std::size_t j = 0; j < signal.size(); ++j) {
        // The first change falls on sample 0, so the starting frequencies are replaced before they
        // sound. Each later change lies 800 to 3200 samples ahead, beyond j, so the test for
        // equality cannot skip one.
        if (j == nextChange) {
            for (double& f : frequencies)
                f = random.uniform(200, 3500);
            nextChange = j + static_cast<std::size_t>(random.uniform(0.1, 0.4) * rate);
        }
        double v = 0.01 * random.uniform(-1, 1);
        for (int t = 0; t < 3; ++t) {
            // Phases are added up sample by sample, so a new frequency continues from the current
            // phase. Computing the sine from the time alone would make the signal jump at each
            // chord change, and the click would add a broadband event.
            phases[t] += 2 * std::numbers::pi * frequencies[t] / rate;
            v += 0.2 * std::sin(phases[t]);
        }
        signal[j] = static_cast<float>(v);
    }
    const std::size_t start = static_cast<std::size_t>(37.3 * rate);
    const std::vector<float> cameraSignal(signal.begin() + start, signal.begin() + start + 60 * rate);
    const AudioFeatureSet reference = AudioFeatures::fromPCM(signal, rate);
    const AudioFeatureSet camera = AudioFeatures::fromPCM(cameraSignal, rate);

    FingerprintIndex index;
    index.add("reference", reference);
    const auto candidates = index.query(camera, 5);
    ASSERT_FALSE(candidates.empty());
    // The start is 1165.625 frames of 0.032 s into the reference, so the frames of camera and
    // reference do not line up. The tolerance of 0.048 s allows one and a half frames.
    EXPECT_NEAR(candidates[0].offset, 37.3, 0.048);

    const auto evidence = analyze(camera, reference, false, {});
    const auto fingerprints = only(evidence, SyncMethod::fingerprint);
    ASSERT_FALSE(fingerprints.empty());
    EXPECT_NEAR(fingerprints[0].offset, 37.3, 0.048);
}
