#pragma once
// Evidence from the spectral band tracks: the spectral flux of a file, and the
// band-track correlation of a camera against a reference at a candidate offset.

#include <optional>
#include <span>
#include <vector>

#include "brevlund/features/FeatureRecords.hpp"

namespace brevlund::MultiMethodMatcher {

// How much energy rises from one frame to the next, summed over the bands: one
// value per frame of the shortest track (frame 0 is 0); empty without tracks
// or with fewer than 2 frames.
std::vector<double> flux(std::span<const std::vector<float>> bands);

// Tests the offset (seconds, reference minus camera time) at its nearest frame
// lag and the three lags either side: inside each camera window of at least
// one second of frames, the median over the bands of the Pearson correlation
// of camera and reference tracks; windows with a median above 0.1 count, and a
// lag's value is the median of its counted windows. The best lag (earliest on
// ties) becomes spectralBands evidence.
//
// Nothing without band tracks, for unequal band counts, for spectral rates
// 1e-4 or more apart, for an offset that is not finite, or when no window
// counts. Windows are bounded by the shortest band track of each file, so
// tracks of unequal length are never read out of range. Throws only the
// cancellation error.
std::optional<MethodEvidence> spectralEvidence(const AudioFeatureSet& camera,
                                               const AudioFeatureSet& reference, double offset,
                                               std::span<const InformativeWindow> windows);

// The length of camera time whose image under t -> t + offset lies inside the
// reference: min(Dr - o, Dc), plus o when o <= 0, and never below 0.
double fileOverlap(double offset, double cameraDuration, double referenceDuration);

} // namespace brevlund::MultiMethodMatcher
