#pragma once
// The stretches of a loudness envelope that vary most, spread over the file.

#include <span>
#include <vector>

#include "brevlund/features/FeatureRecords.hpp"

namespace brevlund::AudioFeatures {

// Windows of `seconds` (n = min(count, floor(rate * seconds)) values, at least
// one) at half-window steps, the last ending at the envelope's end. Information
// = standard deviation + sum of |first differences| / n. One window per segment
// of the span (at most `limit` segments), then the rest by information, each
// at least 0.6 * seconds from every window chosen; only information above
// 0.00001 counts. At most `limit` windows, sorted by start. Empty for an empty
// envelope, a rate not above 0, a limit below 1 or a non-finite rate * seconds.
std::vector<InformativeWindow> informativeWindows(std::span<const double> envelope, double rate, int limit,
                                                  double seconds);

// informativeWindows over a feature set's envelope at its envelope rate.
std::vector<InformativeWindow> selectedWindows(const AudioFeatureSet& features, int limit, double seconds);

} // namespace brevlund::AudioFeatures
