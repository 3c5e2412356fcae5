#pragma once
// The windowed envelope search: where a short excerpt of a camera series (an
// informative window of its envelope or of its spectral flux) fits inside the
// whole reference series, by the Pearson correlation at every lag.

#include <cstdint>
#include <span>
#include <vector>

#include "brevlund/features/FeatureRecords.hpp"
#include "brevlund/matching/WindowConvolution.hpp"

namespace brevlund::MultiMethodMatcher {

// Created and used inside one analysis call, by one task at a time.
class EnvelopeSearch {
  public:
    explicit EnvelopeSearch(std::vector<double> reference);

    // At most `limit` matches, strongest first. Camera value i lies against
    // reference value i + L; every lag with at least the required overlap,
    // max(minimum, min(trunc(0.7 min(m, n)), trunc(3 rate))) values with
    // minimum = max(30, trunc(1.5 rate)), whose two stretches both vary
    // (variance above 1e-10) and whose correlation is above 0.12 is kept. Peaks
    // lie at least 0.5 s apart (ties to the lowest lag); each one's margin is
    // taken against the best kept lag more than trunc(rate) lags away, chosen
    // ones included, so it may be negative.
    //
    // Empty for an excerpt or reference shorter than the minimum or a limit
    // below 1. Throws the cancellation error and the FFT set-up error.
    std::vector<Match> peaks(std::span<const double> camera, double rate, std::int64_t limit);

    const WindowConvolution& convolution() const { return convolution_; }

  private:
    std::vector<double> sums_;    // n + 1 prefix sums with a leading 0
    std::vector<double> squares_; // n + 1 prefix sums of squares with a leading 0
    WindowConvolution convolution_;
};

} // namespace brevlund::MultiMethodMatcher
