/*
 * Scores how well a camera's band tracks line up with a reference's around one candidate offset,
 * and separately sums the rises in the bands frame by frame. spectralEvidence turns the offset
 * into a frame lag, correlates band by band inside the windows, and reduces the results by median
 * twice: over the bands, then over the windows. The best lag supplies offset, score and support
 * points, and fileOverlap adds the shared duration. Nothing is kept between calls.
 */
#include "brevlund/matching/SpectralBandEvidence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/features/AnalysisDSP.hpp"
#include "brevlund/matching/MatchingNumbers.hpp"

namespace brevlund::MultiMethodMatcher {

namespace {

using matching::truncated;

std::int64_t shortestTrack(std::span<const std::vector<float>> bands) {
    std::size_t shortest = bands.empty() ? 0 : bands.front().size();
    for (const auto& band : bands)
        shortest = std::min(shortest, band.size());
    return static_cast<std::int64_t>(shortest);
}

// Pearson correlation of a[0 ..< count] and b[0 ..< count] in 64-bit, clamped.
double bandCorrelation(const float* a, const float* b, std::int64_t count) {
    // Fewer than three pairs count as no correlation: two points with differing values would
    // correlate at plus or minus 1 whatever the data.
    if (count < 3)
        return 0;
    const auto n = static_cast<std::size_t>(count);
    return AnalysisDSP::correlation(std::span<const float>(a, n), std::span<const float>(b, n));
}

struct Step {
    double offset;
    double value;
    std::vector<SyncSupportPoint> support;
};

} // namespace

std::vector<double> flux(std::span<const std::vector<float>> bands) {
    const std::int64_t length = shortestTrack(bands);
    if (bands.empty() || length < 2)
        return {};
    std::vector<double> out(static_cast<std::size_t>(length), 0.0);
    for (const auto& band : bands) {
        for (std::size_t i = 1; i < out.size(); ++i) {
            const float d = band[i] - band[i - 1];
            // Falls are dropped, not subtracted. Tracks {1, 3, 2} and {0, 1, 5} give {0, 3, 4}:
            // the second track's rise of 4 is not reduced by the first track's fall of 1.
            if (d >= 0)
                out[i] += static_cast<double>(d);
        }
    }
    return out;
}

double fileOverlap(double offset, double cameraDuration, double referenceDuration) {
    double v = std::min(referenceDuration - offset, cameraDuration);
    // At a negative offset the camera's first -offset seconds lie before the reference starts.
    // With offset -10, camera 60 and reference 100, min(110, 60) is 60, and taking off 10 leaves
    // 50.
    if (offset <= 0)
        v = offset + v;
    return std::max(v, 0.0);
}

std::optional<MethodEvidence> spectralEvidence(const AudioFeatureSet& camera,
                                               const AudioFeatureSet& reference, double offset,
                                               std::span<const InformativeWindow> windows) {
    // The negated comparison also turns away a NaN rate, for which a plain >= test would be false.
    if (camera.bands.empty() || camera.bands.size() != reference.bands.size() ||
        !(std::fabs(camera.spectralRate - reference.spectralRate) < 1e-4)) {
        return std::nullopt;
    }
    const double rate = camera.spectralRate;
    // Without a positive rate no window spans a second of frames; an offset
    // without a frame lag can match no window.
    if (!(rate > 0) || !matching::fitsInteger(offset * rate))
        return std::nullopt;
    const std::int64_t center = matching::rounded(offset * rate);
    checkCancellation();

    // Every track of a file is read only below its shortest track's length.
    const std::int64_t Nc = shortestTrack(camera.bands);
    const std::int64_t Nr = shortestTrack(reference.bands);
    const std::size_t bandCount = camera.bands.size();

    std::vector<Step> steps;
    std::vector<double> perBand(bandCount);
    for (int s = -3; s <= 3; ++s) {
        const std::int64_t lag = center + s;
        std::vector<double> values;
        std::vector<SyncSupportPoint> support;
        for (const InformativeWindow& window : windows) {
            // The bounds keep both reads in range: first >= -lag means first + lag is not
            // negative, and last <= Nr - lag keeps the reference index below Nr. At lag -5 the
            // window cannot start before camera frame 5.
            const std::int64_t first = std::max({std::int64_t{0}, truncated(window.start * rate), -lag});
            const std::int64_t last =
                std::min({truncated((window.start + window.duration) * rate), Nc, Nr - lag});
            // As rate is positive, this also drops windows whose bounds have crossed, before any
            // pointer is formed from them.
            if (!(static_cast<double>(last - first) >= rate))
                continue;
            for (std::size_t k = 0; k < bandCount; ++k) {
                perBand[k] = bandCorrelation(camera.bands[k].data() + first,
                                             reference.bands[k].data() + first + lag, last - first);
            }
            const double m = AnalysisDSP::median(perBand);
            if (m > 0.1) {
                values.push_back(m);
                // The middle of the clipped window, not of the requested one: frames 100 to 300 at
                // rate 100 give 400 / 200 = 2 s, and a lag of 50 puts the reference point at 2.5
                // s.
                const double cameraTime = static_cast<double>(first + last) / (2 * rate);
                support.push_back(SyncSupportPoint{cameraTime, static_cast<double>(lag) / rate + cameraTime,
                                                   std::min(m, 1.0)});
            }
        }
        if (!values.empty()) {
            steps.push_back(
                Step{static_cast<double>(lag) / rate, AnalysisDSP::median(values), std::move(support)});
        }
        if (s < 3)
            checkCancellation();
    }
    if (steps.empty())
        return std::nullopt;

    // steps must not grow from here on, as best points into it.
    const Step* best = &steps.front();
    for (const Step& step : steps) {
        if (step.value > best->value)
            best = &step; // the earlier step wins ties
    }
    MethodEvidence evidence;
    evidence.method = SyncMethod::spectralBands;
    evidence.offset = best->offset;
    evidence.confidence = std::min(std::max(best->value, 0.0), 1.0);
    evidence.score = best->value;
    evidence.margin = 0;
    evidence.overlap = fileOverlap(best->offset, camera.duration, reference.duration);
    evidence.support = best->support;
    return evidence;
}

} // namespace brevlund::MultiMethodMatcher
