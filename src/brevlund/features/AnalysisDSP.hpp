#pragma once
// Small stateless statistics shared by feature extraction and the matching
// methods. All may run on any thread at once.

#include <span>

namespace brevlund::AnalysisDSP {

// The value at index floor(n / 2) of the values sorted ascending (the upper of
// the two middle values for an even count); 0 for no values. Works on a copy,
// by selection rather than a full sort. Not-a-number sorts above every number.
float upperMedian(std::span<const float> values);

// The middle value, or the mean of the two middle values for an even count; 0
// for no values. Works on a copy. Not-a-number sorts above every number.
double median(std::span<const double> values);

// Pearson correlation of the first min(a, b) values of the two runs, aligned at
// their first values, limited to -1 ... 1. 0 for fewer than 3 values or when
// either run is flat (sum of squared deviations at most 1e-12).
double correlation(std::span<const float> a, std::span<const float> b);

} // namespace brevlund::AnalysisDSP
