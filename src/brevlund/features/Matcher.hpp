#pragma once
// The whole-file envelope matcher (the legacyEnvelope method): slides the whole
// camera envelope along the whole reference envelope and returns the lag of the
// highest Pearson correlation over the overlapping stretch.

#include <span>

#include "brevlund/features/FeatureRecords.hpp"

namespace brevlund::Matcher {

// camera and reference are envelopes sampled at `rate` values per second (the
// system passes 100). Lag L pairs camera value k with reference value k + L;
// lags run from (minimum overlap - m) to (n - minimum overlap), where the
// minimum overlap is 60 % of the shorter envelope kept between 3 s and 10 s.
//
// Throws MatchError::shortAudio when either envelope is shorter than
// floor(3 * rate) values (or that minimum is below 1), MatchError::silence
// when either has no energy or no lag has both stretches varying, the
// cancellation error (tested at every lag that is a multiple of 4096 and by the
// FFT) and the FFT set-up error.
Match match(std::span<const double> camera, std::span<const double> reference, double rate);

} // namespace brevlund::Matcher
