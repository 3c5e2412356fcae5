/*
 * Scores every admissible alignment of a short camera excerpt against the reference series and
 * returns the strongest well-separated ones. The constructor prepares running sums of the
 * reference once, so later searches share them. Each search adds the same sums for the excerpt and
 * one convolution, which lets the loop over lags work out each coefficient from a few lookups
 * instead of walking the overlap. The lags that pass the thresholds are then picked greedily by
 * correlation.
 */
#include "brevlund/matching/EnvelopeSearch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/matching/MatchingNumbers.hpp"

namespace brevlund::MultiMethodMatcher {

namespace {

using matching::truncated;

struct Kept {
    std::int64_t lag;
    double r;
    std::int64_t overlap;
};

} // namespace

// Members initialise in declaration order, and convolution_ is declared last, so both sizes are
// read before the vector is moved away. The body reads the values back through convolution_ for
// the same reason.
EnvelopeSearch::EnvelopeSearch(std::vector<double> reference)
    : sums_(reference.size() + 1, 0.0), squares_(reference.size() + 1, 0.0),
      convolution_(std::move(reference)) {
    const std::vector<double>& values = convolution_.reference();
    for (std::size_t i = 0; i < values.size(); ++i) {
        sums_[i + 1] = sums_[i] + values[i];
        squares_[i + 1] = squares_[i] + values[i] * values[i];
    }
}

std::vector<Match> EnvelopeSearch::peaks(std::span<const double> camera, double rate, std::int64_t limit) {
    const auto m = static_cast<std::int64_t>(camera.size());
    const auto n = static_cast<std::int64_t>(convolution_.reference().size());
    const std::int64_t minimumOverlap = std::max<std::int64_t>(30, truncated(rate * 1.5));
    if (m < minimumOverlap || n < minimumOverlap || limit < 1)
        return {};

    const std::vector<double> correlation = convolution_.reversedKernel(camera);

    std::vector<double> cameraSums(camera.size() + 1, 0.0), cameraSquares(camera.size() + 1, 0.0);
    for (std::size_t i = 0; i < camera.size(); ++i) {
        cameraSums[i + 1] = cameraSums[i] + camera[i];
        cameraSquares[i + 1] = cameraSquares[i] + camera[i] * camera[i];
    }

    // At rate 100, m = 1000 and n = 60000 give max(150, min(700, 300)) = 300. The result never
    // exceeds the shorter series, so lag 0 is always in range.
    const std::int64_t requiredOverlap = std::max(
        minimumOverlap, std::min(truncated(0.7 * static_cast<double>(std::min(m, n))), truncated(3 * rate)));

    std::vector<Kept> kept;
    for (std::int64_t L = requiredOverlap - m; L <= n - requiredOverlap; ++L) {
        if (L % 4096 == 0)
            checkCancellation();
        // A negative lag skips the first -L camera values: with m = 1000, n = 5000 and L = -200,
        // camera values 200 to 999 lie against reference values 0 to 799.
        const std::int64_t cameraStart = std::max<std::int64_t>(0, -L);
        const std::int64_t referenceStart = std::max<std::int64_t>(0, L);
        const std::int64_t overlap = std::min(m - cameraStart, n - referenceStart);
        const auto length = static_cast<double>(overlap);
        const auto rs = static_cast<std::size_t>(referenceStart), cs = static_cast<std::size_t>(cameraStart);
        const auto len = static_cast<std::size_t>(overlap);
        const double Sr = sums_[rs + len] - sums_[rs];
        const double Qr = squares_[rs + len] - squares_[rs];
        const double Sc = cameraSums[cs + len] - cameraSums[cs];
        const double Qc = cameraSquares[cs + len] - cameraSquares[cs];
        // Sums of squared deviations from the mean of the overlap, not divided by its length; the
        // length cancels out in the coefficient.
        const double Vr = Qr - Sr * Sr / length;
        const double Vc = Qc - Sc * Sc / length;
        // Rounding in the prefix differences can leave a constant stretch slightly off zero, even
        // negative, which would spoil the square root and division below. The negated form also
        // drops NaN.
        if (!(Vr > 1e-10 && Vc > 1e-10))
            continue;
        const double raw =
            (correlation[static_cast<std::size_t>(m - 1 + L)] - Sr * Sc / length) / std::sqrt(Vr * Vc);
        const double r = std::clamp(raw, -1.0, 1.0);
        if (r > 0.12)
            kept.push_back(Kept{L, r, overlap});
    }

    const std::int64_t second = truncated(rate);
    std::vector<Match> matches;
    std::vector<double> chosenOffsets;
    for (std::int64_t pick = 0; pick < limit; ++pick) {
        checkCancellation();
        // Points into kept, which must not grow during the picking.
        const Kept* best = nullptr;
        for (const Kept& k : kept) {
            const double offset = static_cast<double>(k.lag) / rate;
            const bool free = std::all_of(chosenOffsets.begin(), chosenOffsets.end(),
                                          [&](double c) { return std::fabs(offset - c) >= 0.5; });
            // Lags ascend, so a strict comparison keeps the lowest lag on ties.
            if (free && (!best || k.r > best->r))
                best = &k;
        }
        if (!best)
            break;
        // Stays 0 when no kept lag is far enough away, so the margin then equals the correlation
        // itself.
        double rival = 0;
        bool rivalFound = false;
        for (const Kept& k : kept) {
            const std::int64_t distance = k.lag > best->lag ? k.lag - best->lag : best->lag - k.lag;
            if (distance > second && (!rivalFound || k.r > rival)) {
                rival = k.r;
                rivalFound = true;
            }
        }
        const double offset = static_cast<double>(best->lag) / rate;
        matches.push_back(Match{offset, best->r, best->r - rival, static_cast<double>(best->overlap) / rate});
        chosenOffsets.push_back(offset);
    }
    return matches;
}

} // namespace brevlund::MultiMethodMatcher
