#pragma once
// Orders of floating-point values that stay strict weak orders whatever the
// input: not-a-number is one class after every number, so sorting with them
// is well defined.

#include <cmath>

namespace brevlund {

// Smaller first, NaN last.
template <typename T> bool ascendingNaNLast(T a, T b) {
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

// Larger first, NaN last.
template <typename T> bool descendingNaNLast(T a, T b) {
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a > b;
}

} // namespace brevlund
