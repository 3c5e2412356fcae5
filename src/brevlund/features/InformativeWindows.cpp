/*
 * Cuts an envelope into half-overlapping windows, scores each by how much it varies, and returns a
 * limited choice spread over the file. A first pass takes the best window of each equal segment of
 * time; a second fills the places left with the highest scores that keep their distance. Both
 * passes add candidate indices to one shared list, which is turned into windows and sorted by
 * start at the end.
 */
#include "brevlund/features/InformativeWindows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "brevlund/core/NumberOrder.hpp"

namespace brevlund::AudioFeatures {

namespace {

// The limit is exclusive and applies in both passes, so a flat envelope gives an empty result.
constexpr double minimumInformation = 0.00001;

// Needs at least one value, since it divides by the count. For 0, 1, 0, 1 the mean is 0.5, the
// standard deviation 0.5 and the roughness 3 / 4, which gives 1.25.
double informationOf(std::span<const double> x) {
    const std::size_t n = x.size();
    const auto count = static_cast<double>(n);
    double sum = 0;
    for (double v : x)
        sum += v;
    const double mean = sum / count;
    double squares = 0;
    for (double v : x)
        squares += (v - mean) * (v - mean);
    double variance = squares / count;
    if (!(variance >= 0))
        variance = 0; // negative or not a number
    double roughness = 0;
    if (n > 1) {
        for (std::size_t k = 1; k < n; ++k)
            roughness += std::abs(x[k] - x[k - 1]);
        roughness /= count; // divided by n, not n - 1
    }
    return std::sqrt(variance) + roughness;
}

} // namespace

std::vector<InformativeWindow> informativeWindows(std::span<const double> envelope, double rate, int limit,
                                                  double seconds) {
    const std::size_t N = envelope.size();
    // The negated comparison also turns away a rate that is not a number.
    if (N == 0 || !(rate > 0) || limit < 1)
        return {};
    const double product = rate * seconds;
    if (!std::isfinite(product))
        return {};

    // Window length n and step s, in values.
    std::size_t n;
    // Comparing as doubles first means that a huge product is never converted to an integer. At
    // rate 100, 2.5 seconds give n = 250 and a step of 125.
    if (product >= static_cast<double>(N)) {
        n = N;
    } else {
        const double L = std::trunc(product);
        n = L <= 0 ? 1 : static_cast<std::size_t>(L);
    }
    // A window of one value would give a step of 0, and the loop below would never end.
    const std::size_t step = std::max<std::size_t>(1, n / 2);

    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i <= N - n; i += step)
        starts.push_back(i);
    // With N = 11 and n = 4 the loop yields 0, 2, 4, 6, and 7 is added so that the tail is
    // covered; with N = 10 it already ends on 6. The list is never empty here, because n is at
    // most N and start 0 always enters.
    if (starts.back() != N - n)
        starts.push_back(N - n);

    std::vector<InformativeWindow> candidates;
    candidates.reserve(starts.size());
    for (std::size_t i : starts) {
        candidates.push_back({static_cast<double>(i) / rate, static_cast<double>(n) / rate,
                              informationOf(envelope.subspan(i, n))});
    }

    const auto K = static_cast<std::size_t>(limit);
    std::vector<std::size_t> selected; // candidate indices, in selection order

    // Segment pass: the best candidate of each of M equal segments of the span.
    const std::size_t M = std::min(candidates.size(), K);
    const double span = static_cast<double>(N) / rate;
    for (std::size_t j = 0; j < M; ++j) {
        // The upper bound of one segment and the lower bound of the next come from the same
        // expression, so they meet exactly. A centre on an inner bound belongs to the later
        // segment, and only the last segment includes its end.
        const double low = span * static_cast<double>(j) / static_cast<double>(M);
        const double high = span * static_cast<double>(j + 1) / static_cast<double>(M);
        const bool last = j + 1 == M;
        // The candidate count serves as the mark for "none yet".
        std::size_t best = candidates.size();
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            const double centre = candidates[c].start + candidates[c].duration * 0.5;
            if (centre < low || centre > high || (centre == high && !last))
                continue;
            if (best == candidates.size() || candidates[c].information > candidates[best].information)
                best = c;
        }
        if (best < candidates.size() && candidates[best].information > minimumInformation)
            selected.push_back(best);
    }

    // Fill pass: the rest by information, highest first, kept apart by 0.6 * seconds.
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The sort is stable, so windows of equal information stay in order of start and the earlier
    // one is tried first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return descendingNaNLast(candidates[a].information, candidates[b].information);
    });
    const double spacing = 0.6 * seconds;
    for (std::size_t c : order) {
        if (selected.size() >= K)
            break;
        if (!(candidates[c].information > minimumInformation))
            continue;
        // For 10-second windows the spacing is 6, so a neighbour 5 seconds away is refused and one
        // 10 seconds away is allowed. With a positive spacing this also refuses a window already
        // chosen by the segment pass, as its distance to itself is 0.
        const bool apart = std::all_of(selected.begin(), selected.end(), [&](std::size_t s) {
            return std::abs(candidates[c].start - candidates[s].start) >= spacing;
        });
        if (apart)
            selected.push_back(c);
    }

    std::vector<InformativeWindow> windows;
    windows.reserve(selected.size());
    for (std::size_t c : selected)
        windows.push_back(candidates[c]);
    std::stable_sort(
        windows.begin(), windows.end(),
        [](const InformativeWindow& a, const InformativeWindow& b) { return a.start < b.start; });
    return windows;
}

std::vector<InformativeWindow> selectedWindows(const AudioFeatureSet& features, int limit, double seconds) {
    return informativeWindows(features.envelope, features.envelopeRate, limit, seconds);
}

} // namespace brevlund::AudioFeatures
