#pragma once
// Conversions of doubles to integers for the matching methods. A double that
// is not finite or lies beyond the integer range has no integer value (the
// conversion would be undefined), so these limit it first; every value the
// methods meet with valid features lies far inside the limits.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brevlund::matching {

inline constexpr double integerLimit = 4.0e18;

// Whether round(x) or trunc(x) has an exact integer value here.
inline bool fitsInteger(double x) {
    return std::isfinite(x) && std::fabs(x) < integerLimit;
}

// trunc(x): drops the fraction. NaN gives 0; values beyond the limit are clamped.
inline std::int64_t truncated(double x) {
    if (std::isnan(x))
        return 0;
    return static_cast<std::int64_t>(std::clamp(std::trunc(x), -integerLimit, integerLimit));
}

// round(x) with halves away from zero. NaN gives 0; values beyond the limit are clamped.
inline std::int64_t rounded(double x) {
    if (std::isnan(x))
        return 0;
    return static_cast<std::int64_t>(std::clamp(std::round(x), -integerLimit, integerLimit));
}

} // namespace brevlund::matching
