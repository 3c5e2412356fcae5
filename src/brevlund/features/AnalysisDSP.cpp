#include "brevlund/features/AnalysisDSP.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "brevlund/core/NumberOrder.hpp"

namespace brevlund::AnalysisDSP {

namespace {

// The selection that orders not-a-number values and the two zeros the way the
// comparison does, whatever the values.
float orderedUpperMedian(std::span<const float> values) {
    const std::size_t n = values.size();
    std::vector<float> v(values.begin(), values.end());
    const std::size_t target = n / 2;
    std::size_t lo = 0, hi = n;
    const std::size_t stepLimit = 2 * static_cast<std::size_t>(std::bit_width(n));
    for (std::size_t step = 0; hi - lo > 1 && step < stepLimit; ++step) {
        // Three-way partition of [lo, hi) around its middle element:
        // [lo, lt) below, [lt, gt) equal, [gt, hi) above.
        const float pivot = v[lo + (hi - lo) / 2];
        std::size_t lt = lo, i = lo, gt = hi;
        while (i < gt) {
            if (ascendingNaNLast(v[i], pivot)) {
                std::swap(v[lt++], v[i++]);
            } else if (ascendingNaNLast(pivot, v[i])) {
                std::swap(v[i], v[--gt]);
            } else {
                ++i;
            }
        }
        if (target < lt) {
            hi = lt;
        } else if (target < gt) {
            return v[target];
        } else {
            lo = gt;
        }
    }
    std::sort(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(hi),
              ascendingNaNLast<float>);
    return v[target];
}

} // namespace

float upperMedian(std::span<const float> values) {
    const std::size_t n = values.size();
    if (n == 0)
        return 0;
    // Among numbers other than zero, values that compare equal are the same
    // value, so any selection gives the one the ordered selection gives; only
    // not-a-number values and a zero in the middle need the ordered one. The
    // copy lives in a buffer of the thread's (spectral peaks ask per frame).
    thread_local std::vector<float> copy;
    copy.assign(values.begin(), values.end());
    if (std::any_of(copy.begin(), copy.end(), [](float x) { return std::isnan(x); }))
        return orderedUpperMedian(values);
    const auto middle = copy.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(copy.begin(), middle, copy.end());
    if (*middle == 0.0f)
        return orderedUpperMedian(values);
    return *middle;
}

double median(std::span<const double> values) {
    const std::size_t n = values.size();
    if (n == 0)
        return 0;
    std::vector<double> v(values.begin(), values.end());
    std::sort(v.begin(), v.end(), ascendingNaNLast<double>);
    if (n % 2 == 1)
        return v[n / 2];
    return (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

double correlation(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n < 3)
        return 0;
    double sa = 0, sb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sa += static_cast<double>(a[i]);
        sb += static_cast<double>(b[i]);
    }
    const double ma = sa / static_cast<double>(n), mb = sb / static_cast<double>(n);
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(a[i]) - ma;
        const double y = static_cast<double>(b[i]) - mb;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    if (!(sxx > 1e-12 && syy > 1e-12))
        return 0;
    return std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0);
}

} // namespace brevlund::AnalysisDSP
