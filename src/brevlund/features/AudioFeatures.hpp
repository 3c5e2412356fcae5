#pragma once
// Feature extraction: one prepared file's analysis signal and envelope become
// its AudioFeatureSet (envelope and informative windows, 12 band tracks at
// 31.25 frames per second, landmark fingerprints, silence fraction, quality).

#include <span>

#include "brevlund/audio/AnalysisPCM.hpp"
#include "brevlund/features/FeatureBuilder.hpp"
#include "brevlund/features/FeatureRecords.hpp"
#include "brevlund/features/InformativeWindows.hpp"

namespace brevlund::AudioFeatures {

// Reads the analysis signal in blocks of 4 seconds through a FeatureBuilder and
// finishes with the prepared envelope. A read that comes back empty ends the
// reading; the features describe what was read. Throws the cancellation error,
// the read errors of AnalysisPCM, the FFT set-up error, and std::invalid_argument
// when the sample rate does not round to at least 1.
AudioFeatureSet extract(const PreparedAudio& audio);

// The builder's workers in extract: half the machine's cores, 1 to 4.
int extractionWorkers();

// The features of samples held in memory, with the builder's own envelope.
// Throws MatchError::shortAudio for a sample rate below 1000.
AudioFeatureSet fromPCM(std::span<const float> samples, int sampleRate);

} // namespace brevlund::AudioFeatures
