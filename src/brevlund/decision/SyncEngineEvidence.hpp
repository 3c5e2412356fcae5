#pragma once
// The measurement of one camera-reference pair: the feature-based methods
// first, then phase and waveform refinement on the analysis signals at the
// most trusted offsets and at the caller's hints. Touches no engine state, so
// the engine can run it in a task of its own on values it hands over.

#include <vector>

#include "brevlund/audio/AnalysisPCM.hpp"
#include "brevlund/features/FeatureRecords.hpp"
#include "brevlund/matching/FingerprintIndex.hpp"
#include "brevlund/matching/PairMeasurements.hpp"

namespace brevlund::SyncEngineEvidence {

// The offsets to refine, in order: from `sorted` (evidence sorted by
// confidence, highest first) every offset of a piece with confidence at least
// 0.2 that lies 0.15 s or more from every offset taken before, stopping once
// more than 3 (7 when expanded) are taken; then the hints under the same
// distance rule, without limit.
std::vector<double> candidateOffsets(const std::vector<MethodEvidence>& sorted, bool expanded,
                                     const std::vector<double>& hints);

// The evidence of the pair: the feature-based evidence sorted by confidence
// (stable), followed by the refinement evidence of each candidate offset in
// candidate order. `fingerprintIndex` holds the reference under the id
// "reference"; without one the analysis indexes the reference itself.
// Throws the cancellation error (tested before each refinement and inside the
// methods), the read errors of the analysis signals and the FFT set-up error.
// With more than one worker the candidates are refined side by side; the
// evidence, and the error of the first candidate in order that fails, are the
// same as with one. With `measurements` (of this pair), the analysis and the
// refinements read what they hold and keep what they measure there; the
// evidence is the same.
std::vector<MethodEvidence> evidence(const AudioFeatureSet& camera, const AudioFeatureSet& reference,
                                     const AnalysisPCM& cameraPCM, const AnalysisPCM& referencePCM,
                                     bool expanded, const std::vector<double>& hints,
                                     const FingerprintIndex* fingerprintIndex, int workers = 1,
                                     MultiMethodMatcher::PairMeasurements* measurements = nullptr);

} // namespace brevlund::SyncEngineEvidence
