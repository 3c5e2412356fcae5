#pragma once
// The multi-method measurement of one camera-reference pair from their
// feature sets: whole-file envelope correlation, fingerprint voting, the
// windowed envelope search and band-track correlation at candidate offsets;
// and the refinement of a chosen offset on the analysis signals.

#include <cstdint>
#include <span>
#include <vector>

#include "brevlund/features/FeatureRecords.hpp"
#include "brevlund/matching/EnvelopeSearch.hpp"
#include "brevlund/matching/FingerprintIndex.hpp"
#include "brevlund/matching/PairMeasurements.hpp"
#include "brevlund/matching/PhaseRefinement.hpp"
#include "brevlund/matching/SpectralBandEvidence.hpp"

namespace brevlund::MultiMethodMatcher {

// The limits of a normal and of an expanded analysis.
struct AnalysisLimits {
    std::int64_t fingerprintCandidates;
    int envelopeWindows;
    std::int64_t envelopePeaks;
    int fluxWindows;
    std::int64_t fluxPeaks;
    std::size_t bandTests;
};
AnalysisLimits analysisLimits(bool expanded);

// Window lengths for a camera of the given duration: min(max(D / 3, 2), 10) s
// for the envelope, min(max(D / 3, 2), 8) s for the flux.
double envelopeWindowSeconds(double cameraDuration);
double fluxWindowSeconds(double cameraDuration);

// The confidence of an envelope correlation peak: the share of what the best
// chance alignment leaves unexplained that this alignment explains. With
// rival = max(correlation - margin, 0), the best correlation more than a
// second away, and r = min(correlation, 1): (r^2 - rival^2) / (1 - rival^2),
// limited to 0 ... 1; 0 for r <= 0 and for values that are not numbers. A
// peak with no rival keeps r^2; one no higher than its rival gets 0. Long
// envelopes of unrelated recordings always have some peak of moderate
// correlation; only how far it stands above the others tells.
double envelopeConfidence(double correlation, double margin);

// The candidates tested with the band tracks: in order, those whose file
// overlap is above 1 s and that lie at least 0.1 s from every one kept
// before, at most `limit`.
std::vector<double> bandTestOffsets(std::span<const double> candidates, double cameraDuration,
                                    double referenceDuration, std::size_t limit);

// The evidence of the legacyEnvelope (at most one record), fingerprint,
// windowEnvelope and spectralBands methods, in that order. Candidate offsets
// come from the finite predicted offsets and every method, plus a search of
// camera spectral-flux windows in the reference flux. Without an index, the
// reference is indexed here under the id "reference".
//
// Empty unless both durations are above 0. Only the whole-file matcher's
// MatchError and FFT set-up failure are absorbed; the cancellation error and
// the errors of the fingerprint query, the searches and the band test end the
// analysis. With more than one worker the methods run side by side; the
// evidence, and the error that passes up, are the same as with one. With
// `measurements` (of this pair), what they hold is read instead of measured
// and what is measured is kept there; the evidence is the same.
std::vector<MethodEvidence> analyze(const AudioFeatureSet& camera, const AudioFeatureSet& reference,
                                    bool expanded, std::span<const double> predictedOffsets,
                                    const FingerprintIndex* fingerprintIndex = nullptr, int workers = 1,
                                    PairMeasurements* measurements = nullptr);

} // namespace brevlund::MultiMethodMatcher
