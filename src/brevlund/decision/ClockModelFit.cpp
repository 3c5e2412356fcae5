// The clock model fit: a Theil-Sen line through fine-grained time pairs, kept
// only when the data support it. Declared with ClockModel in SyncDecision.hpp.

#include <algorithm>
#include <cmath>
#include <limits>

#include "brevlund/core/NumberOrder.hpp"
#include "brevlund/decision/SyncDecision.hpp"

namespace brevlund {

namespace {

constexpr double minimumPointScore = 0.45;
constexpr double thinningSeconds = 0.5;
constexpr double minimumSpan = 30;
constexpr double minimumSlopeBase = 10;
constexpr double maximumResidual = 0.02;
constexpr double inlierFloor = 0.015;
constexpr double driftFloor = 0.005;

} // namespace

double ClockModel::median(std::span<const double> values) {
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end(), ascendingNaNLast<double>);
    const std::size_t n = sorted.size();
    if (n % 2 == 1)
        return sorted[n / 2];
    return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

std::optional<ClockModel> ClockModel::fit(std::span<const SyncSupportPoint> input, double maxPPM) {
    std::vector<SyncSupportPoint> kept;
    kept.reserve(input.size());
    for (const SyncSupportPoint& p : input) {
        if (p.score >= minimumPointScore && std::isfinite(p.cameraTime) && std::isfinite(p.referenceTime)) {
            kept.push_back(p);
        }
    }
    // Scores of kept points are numbers (NaN fails the filter), so this order is strict weak.
    std::stable_sort(kept.begin(), kept.end(), [](const SyncSupportPoint& a, const SyncSupportPoint& b) {
        if (a.cameraTime != b.cameraTime)
            return a.cameraTime < b.cameraTime;
        return a.score > b.score;
    });

    // At most one point per half second bounds the quadratic number of slopes;
    // of points sharing one camera time the best-scored is the one kept.
    std::vector<SyncSupportPoint> thinned;
    for (const SyncSupportPoint& p : kept) {
        if (thinned.empty() || p.cameraTime - thinned.back().cameraTime >= thinningSeconds)
            thinned.push_back(p);
    }
    const std::size_t n = thinned.size();
    if (n < 3)
        return std::nullopt;
    const double span = thinned.back().cameraTime - thinned.front().cameraTime;
    if (span < minimumSpan)
        return std::nullopt;

    std::vector<double> slopes;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const double base = thinned[j].cameraTime - thinned[i].cameraTime;
            if (base >= minimumSlopeBase) {
                slopes.push_back((thinned[j].referenceTime - thinned[i].referenceTime) / base);
            }
        }
    }
    if (slopes.empty())
        return std::nullopt;

    const double a = median(slopes);
    std::vector<double> work(n);
    for (std::size_t i = 0; i < n; ++i)
        work[i] = thinned[i].referenceTime - a * thinned[i].cameraTime;
    const double b = median(work);
    std::vector<double> distances(n);
    for (std::size_t i = 0; i < n; ++i) {
        distances[i] = std::abs(thinned[i].referenceTime - b - a * thinned[i].cameraTime);
    }
    const double c = median(distances);

    const double inlierLimit = std::max(3 * c, inlierFloor);
    const auto inliers =
        std::count_if(distances.begin(), distances.end(), [&](double d) { return d < inlierLimit; });
    const double requiredInliers = std::max(3.0, std::ceil(0.75 * static_cast<double>(n)));

    if (std::abs(a - 1) * 1'000'000 > maxPPM)
        return std::nullopt;
    if (c > maximumResidual)
        return std::nullopt;
    if (static_cast<double>(inliers) < requiredInliers)
        return std::nullopt;

    ClockModel model;
    if (span * std::abs(a - 1) <= std::max(3 * c, driftFloor)) {
        // The drift accumulated over the span is too small to matter.
        for (std::size_t i = 0; i < n; ++i)
            work[i] = thinned[i].referenceTime - thinned[i].cameraTime;
        model.offset = median(work);
        model.rate = 1;
    } else {
        model.offset = b;
        model.rate = a;
    }
    model.residual = c;
    model.span = span;
    model.points = static_cast<std::int64_t>(n);
    return model;
}

} // namespace brevlund
