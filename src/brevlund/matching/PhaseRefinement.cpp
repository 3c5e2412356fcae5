/*
 * Turns one candidate offset into evidence records. refine() finds the camera time range that the
 * offset lays over the reference, takes probe starts from probePositions(), reads both signals at
 * each start and hands the pair to phaseDelay(). That function finds the lag in the frequency
 * domain, checks it against the samples themselves and returns nothing when the peak is doubtful.
 * refine() then adds the remaining delay to the distance between the two read positions, so each
 * probe gives its own estimate of the whole offset.
 */
#include "brevlund/matching/PhaseRefinement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/features/AnalysisDSP.hpp"
#include "brevlund/features/FastFFT.hpp"
#include "brevlund/features/InformativeWindows.hpp"
#include "brevlund/matching/MatchingNumbers.hpp"

namespace brevlund::MultiMethodMatcher {

namespace {

constexpr std::int64_t standardProbeLength = 24'000;
constexpr std::size_t maximumProbes = 8;

// Symmetric window with both end values 0. It needs n of at least 2, as n = 1 would divide zero by
// zero; phaseDelay() asks for 32 samples or more.
std::vector<double> hannWindow(std::int64_t n) {
    std::vector<double> w(static_cast<std::size_t>(n));
    const double denominator = static_cast<double>(n - 1);
    for (std::int64_t i = 0; i < n; ++i) {
        w[static_cast<std::size_t>(i)] =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / denominator);
    }
    return w;
}

std::int64_t powerOfTwoAtLeast(std::int64_t value) {
    std::int64_t size = 1;
    while (size < value)
        size <<= 1;
    return size;
}

MethodEvidence probeEvidence(SyncMethod method, double offset, double confidence, double score, double margin,
                             double overlap, double cameraTime) {
    MethodEvidence e;
    e.method = method;
    e.offset = offset;
    e.confidence = confidence;
    e.score = score;
    e.margin = margin;
    e.overlap = overlap;
    // The support point pairs a camera time with the reference time it falls on, which is the
    // camera time plus the offset.
    e.support = {SyncSupportPoint{cameraTime, offset + cameraTime, confidence}};
    return e;
}

} // namespace

const std::vector<double>& standardHann() {
    static const std::vector<double> window = hannWindow(standardProbeLength);
    return window;
}

std::optional<PhaseAlignment> phaseDelay(std::span<const float> camera, std::span<const float> reference,
                                         int sampleRate, double maximumLag) {
    const auto n = static_cast<std::int64_t>(std::min(camera.size(), reference.size()));
    // At 8000 Hz a probe needs at least 4000 samples. The negated comparison also turns away a
    // maximumLag that is NaN.
    if (!(sampleRate > 0) || n < std::max<std::int64_t>(32, sampleRate / 2) || !(maximumLag >= 0)) {
        return std::nullopt;
    }
    // Zero padding to at least twice the length keeps the circular correlation from wrapping one
    // end of a probe onto the other. 24 000 samples give a size of 65 536.
    const std::int64_t size = powerOfTwoAtLeast(2 * n);
    const auto count = static_cast<std::size_t>(n);

    // The means are removed first so that a constant level neither passes the energy test nor
    // leaks into the low bins through the window.
    double mc = 0, mr = 0;
    for (std::size_t k = 0; k < count; ++k) {
        mc += static_cast<double>(camera[k]);
        mr += static_cast<double>(reference[k]);
    }
    mc /= static_cast<double>(n);
    mr /= static_cast<double>(n);

    std::vector<double> computedWindow;
    if (n != standardProbeLength)
        computedWindow = hannWindow(n);
    const std::vector<double>& w = n == standardProbeLength ? standardHann() : computedWindow;

    std::vector<double> cr(static_cast<std::size_t>(size), 0.0), ci(static_cast<std::size_t>(size), 0.0);
    std::vector<double> rr(static_cast<std::size_t>(size), 0.0), ri(static_cast<std::size_t>(size), 0.0);
    double energyCamera = 0, energyReference = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double c = static_cast<double>(camera[k]) - mc;
        const double r = static_cast<double>(reference[k]) - mr;
        cr[k] = w[k] * c;
        rr[k] = w[k] * r;
        // The energy test looks at the probe itself, not at the windowed one.
        energyCamera += c * c;
        energyReference += r * r;
    }
    if (!(energyCamera > 1e-10 && energyReference > 1e-10))
        return std::nullopt;

    FastFFT::transform(cr, ci, false);
    FastFFT::transform(rr, ri, false);

    // Phase transform: unit weight inside the speech-and-music band, nothing outside.
    const double upper = std::min(3800.0, 0.5 * static_cast<double>(sampleRate));
    std::int64_t counted = 0;
    std::vector<double>& xr = rr; // the cross-spectrum replaces the reference spectrum
    std::vector<double>& xi = ri;
    for (std::int64_t l = 0; l < size; ++l) {
        const auto j = static_cast<std::size_t>(l);
        // Reference spectrum times the conjugate of the camera spectrum, so a later reference
        // peaks at a positive lag. Both parts are computed before the writes below, because xr and
        // xi are the same storage as rr and ri.
        const double re = rr[j] * cr[j] + ri[j] * ci[j];
        const double im = ri[j] * cr[j] - rr[j] * ci[j];
        const double magnitude = std::sqrt(re * re + im * im);
        // Bins l and size - l get the same frequency, so mirror bins are kept or dropped together
        // and the inverse transform stays real. Each frequency in the band is therefore counted
        // twice, and the minimum of 21 asks for about eleven different ones.
        const double f = static_cast<double>(sampleRate) * static_cast<double>(std::min(l, size - l)) /
                         static_cast<double>(size);
        if (magnitude > 1e-12 && f >= 70 && f < upper) {
            xr[j] = re / magnitude;
            xi[j] = im / magnitude;
            ++counted;
        } else {
            xr[j] = 0;
            xi[j] = 0;
        }
    }
    if (counted < 21)
        return std::nullopt;

    FastFFT::transform(xr, xi, true);
    const std::vector<double>& g = xr;
    // The absolute value lets a reference of inverted polarity peak as well. The second modulo is
    // needed because % keeps the sign of a negative lag: lag -1 reads index size - 1.
    auto at = [&](std::int64_t lag) { // lags taken circularly
        const std::int64_t index = ((lag % size) + size) % size;
        return std::fabs(g[static_cast<std::size_t>(index)]);
    };

    std::int64_t lagLimit = matching::truncated(maximumLag * static_cast<double>(sampleRate));
    // A 3-s probe at 8000 Hz with a maximum lag of 0.45 s searches 3600 samples each way. The cap
    // of n / 4 leaves at least three quarters of the probe for the correlation below.
    lagLimit = lagLimit < 1 ? 1 : std::min(lagLimit, n / 4);

    std::int64_t best = 0;
    double peak = 0;
    for (std::int64_t L = -lagLimit; L <= lagLimit; ++L) {
        if (at(L) > peak) { // the first lag wins ties; lag 0 when every value is 0
            peak = at(L);
            best = L;
        }
    }

    // Lags right beside the peak belong to its own flank and must not count as rivals: 8 samples
    // on each side at 8000 Hz.
    const std::int64_t exclusion = sampleRate < 2000 ? 2 : sampleRate / 1000;
    double second = 0, squares = 0;
    std::int64_t sideCount = 0;
    for (std::int64_t L = -lagLimit; L <= lagLimit; ++L) {
        if (std::abs(L - best) <= exclusion)
            continue;
        const double v = at(L);
        second = std::max(second, v);
        squares += v * v;
        ++sideCount;
    }
    // When the exclusion covers the whole search range there are no side lags; the floors here and
    // in the ratio keep the divisions finite.
    const double rms =
        std::max(std::sqrt(squares / static_cast<double>(std::max<std::int64_t>(sideCount, 1))), 1e-12);
    const double ratio = peak / std::max(second, 1e-12);
    if (!(peak > 0 && ratio > 1.03 && peak / rms > 4))
        return std::nullopt;

    // Cuts both probes to the part they share at the peak lag. With best = 5 and n = 24 000, the
    // camera from sample 0 meets the reference from sample 5 over 23 995 samples, without the
    // window.
    const std::int64_t m = n - std::abs(best);
    const std::int64_t cs = std::max<std::int64_t>(0, -best);
    const std::int64_t rs = std::max<std::int64_t>(0, best);
    const double r = AnalysisDSP::correlation(
        camera.subspan(static_cast<std::size_t>(cs), static_cast<std::size_t>(m)),
        reference.subspan(static_cast<std::size_t>(rs), static_cast<std::size_t>(m)));

    // Peak clarity gives up to 0.55, full from a ratio of 2.5, and waveform agreement up to 0.45.
    // A ratio of 1.6 with r = 0.36 gives 0.22 + 0.36 = 0.58. With r = 0.06 the sum is 0.28, halved
    // below to 0.14, and the probe is rejected.
    double confidence = std::clamp(
        0.55 * std::clamp((ratio - 1) / 1.5, 0.0, 1.0) + 0.45 * std::min(std::fabs(r) / 0.45, 1.0), 0.0, 1.0);
    if (std::fabs(r) < 0.12)
        confidence *= std::fabs(r) / 0.12;
    if (!(confidence >= 0.15))
        return std::nullopt;

    // Fits a parabola through the peak and its two neighbours. With a = 0.2, peak = 0.5 and b =
    // 0.4, d is -0.4 and the shift 0.25 of a sample towards b. At the edge of the search range a
    // neighbour outside it may be higher than the peak, hence the limit of half a sample.
    const double a = at(best - 1);
    const double b = at(best + 1);
    const double d = a - 2 * peak + b;
    const double frac = std::fabs(d) <= 1e-12 ? 0.0 : std::clamp((a - b) * 0.5 / d, -0.5, 0.5);

    return PhaseAlignment{(static_cast<double>(best) + frac) / static_cast<double>(sampleRate), confidence,
                          peak, r, std::clamp((peak - second) / peak, 0.0, 1.0)};
}

std::vector<double> probePositions(double start, double end, double probe,
                                   std::span<const InformativeWindow> cameraWindows) {
    // Needs an overlap no shorter than the probe. When they are equal the spread is 0, all
    // fractions coincide and only the first is kept.
    const double spread = (end - start) - probe;
    std::vector<double> positions;
    auto farFromAll = [&](double p, double distance) {
        return std::none_of(positions.begin(), positions.end(),
                            [&](double q) { return std::fabs(q - p) < distance; });
    };
    // For an overlap of 10 s from 0 and a 3-s probe the fractions give 0.35, 1.75, 3.5, 5.25 and
    // 6.65 s. With 1.5 s required, 1.75 and 6.65 lie only 1.4 s from a kept start and are dropped.
    const double fixedDistance = std::max(probe / 2, 0.5);
    for (const double fraction : {0.05, 0.25, 0.5, 0.75, 0.95}) {
        const double p = start + spread * fraction;
        if (farFromAll(p, fixedDistance))
            positions.push_back(p);
    }
    // Added after the fixed starts, so when refine() cuts the list these go first; at most five
    // fixed starts leave room for three of them.
    for (const InformativeWindow& window : cameraWindows) {
        const double p = std::min(std::max(window.start, start), end - probe);
        if (farFromAll(p, probe))
            positions.push_back(p);
    }
    return positions;
}

std::vector<MethodEvidence> refine(const AnalysisPCM& camera, const AnalysisPCM& reference,
                                   const AudioFeatureSet& cameraFeatures,
                                   const AudioFeatureSet& /*referenceFeatures*/, double offset) {
    if (!std::isfinite(offset) || camera.sampleRate != reference.sampleRate)
        return {};
    const double rate = camera.sampleRate;
    // The analysis signal is always 8000 Hz; a rate without an integer value
    // cannot be measured.
    if (!(rate > 0 && rate < 2147483647.0))
        return {};

    const double Dc = static_cast<double>(camera.frameCount) / rate;
    const double Dr = static_cast<double>(reference.frameCount) / rate;
    // The range of camera times whose reference time, camera time plus offset, lies inside the
    // reference. An offset of -2 s with a 10-s camera and a 5-s reference gives 2 to 7 s.
    const double start = offset <= 0 ? -offset : 0;
    const double end = std::min(Dr - offset, Dc);
    const double overlap = end - start;
    if (!(overlap >= 1))
        return {};

    const double probe = std::min(overlap, 3.0);
    const std::vector<InformativeWindow> windows = AudioFeatures::selectedWindows(cameraFeatures, 5, probe);
    const std::vector<double> positions = probePositions(start, end, probe, windows);
    if (positions.empty())
        return {};
    // A quarter of the probe, from 0.25 s for a 1-s probe up to 0.45 s, reached at 1.8 s.
    const double maximumLag = std::min(probe * 0.25, 0.45);
    const int integerRate = static_cast<int>(std::round(rate));

    std::vector<MethodEvidence> evidence;
    const std::size_t used = std::min(positions.size(), maximumProbes);
    for (std::size_t i = 0; i < used; ++i) {
        checkCancellation();
        const double p = positions[i];
        // Both starts are rounded to whole samples separately, so their distance can differ
        // slightly from the offset.
        const double cs = std::round(rate * p) / rate;
        const std::vector<float> cameraProbe = camera.read(cs, probe);
        const double rs = std::round(rate * (offset + p)) / rate;
        const std::vector<float> referenceProbe = reference.read(rs, probe);
        const auto alignment = phaseDelay(cameraProbe, referenceProbe, integerRate, maximumLag);
        if (!alignment)
            continue;
        // Uses the rounded starts instead of the offset passed in, or the rounding would end up in
        // the result. At 8000 Hz, an offset of 0.0001 s and p = 0 read the reference at 0.000125
        // s, and a delay of 0 then means 0.000125 s.
        const double o = rs - cs + alignment->delay;
        // The middle of the shorter probe actually read.
        const double t =
            cs + static_cast<double>(std::min(cameraProbe.size(), referenceProbe.size())) / (2 * rate);
        evidence.push_back(probeEvidence(SyncMethod::gccPHAT, o, alignment->confidence, alignment->phaseScore,
                                         alignment->margin, probe, t));
        // The confidence drops the sign and the score keeps it, so an inverted but matching
        // reference stays strong evidence with a negative score.
        const double agreement = std::fabs(alignment->correlation);
        evidence.push_back(probeEvidence(SyncMethod::waveform, o, agreement, alignment->correlation,
                                         alignment->margin, probe, t));
    }
    return evidence;
}

} // namespace brevlund::MultiMethodMatcher
