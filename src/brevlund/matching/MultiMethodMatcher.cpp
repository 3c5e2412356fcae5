#include "brevlund/matching/MultiMethodMatcher.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/features/InformativeWindows.hpp"
#include "brevlund/features/Matcher.hpp"
#include "brevlund/matching/MatchingNumbers.hpp"

namespace brevlund::MultiMethodMatcher {

namespace {

bool isFFTSetupFailure(const DomainError& error) {
    return error.domain() == "Quenlar.FFT" && error.code() == 1;
}

// The whole-file matcher's result, or nothing when it fails for want of
// shared audio, of variation or of an FFT set-up. Cancellation passes up.
std::optional<Match> wholeFileMatch(const AudioFeatureSet& camera, const AudioFeatureSet& reference) {
    try {
        return Matcher::match(camera.envelope, reference.envelope, camera.envelopeRate);
    } catch (const MatchError&) {
        return std::nullopt;
    } catch (const DomainError& error) {
        if (!isFFTSetupFailure(error))
            throw;
        return std::nullopt;
    }
}

} // namespace

AnalysisLimits analysisLimits(bool expanded) {
    if (expanded)
        return AnalysisLimits{8, 13, 5, 6, 3, 36};
    return AnalysisLimits{5, 7, 3, 3, 3, 20};
}

double envelopeWindowSeconds(double cameraDuration) {
    return std::min(std::max(cameraDuration / 3, 2.0), 10.0);
}

double fluxWindowSeconds(double cameraDuration) {
    return std::min(std::max(cameraDuration / 3, 2.0), 8.0);
}

std::vector<double> bandTestOffsets(std::span<const double> candidates, double cameraDuration,
                                    double referenceDuration, std::size_t limit) {
    std::vector<double> kept;
    for (const double o : candidates) {
        if (!(fileOverlap(o, cameraDuration, referenceDuration) > 1))
            continue;
        const bool near =
            std::any_of(kept.begin(), kept.end(), [&](double k) { return std::fabs(k - o) < 0.1; });
        if (!near)
            kept.push_back(o);
    }
    if (kept.size() > limit)
        kept.resize(limit);
    return kept;
}

std::vector<MethodEvidence> analyze(const AudioFeatureSet& camera, const AudioFeatureSet& reference,
                                    bool expanded, std::span<const double> predictedOffsets,
                                    const FingerprintIndex* fingerprintIndex) {
    checkCancellation();
    if (!(camera.duration > 0 && reference.duration > 0))
        return {};
    const AnalysisLimits limits = analysisLimits(expanded);
    const double Dc = camera.duration;
    const double Dr = reference.duration;

    std::vector<double> candidates;
    for (const double o : predictedOffsets) {
        if (std::isfinite(o))
            candidates.push_back(o);
    }
    std::vector<MethodEvidence> evidence;

    // Whole-file envelope.
    if (const auto match = wholeFileMatch(camera, reference)) {
        MethodEvidence e;
        e.method = SyncMethod::legacyEnvelope;
        e.offset = match->offset;
        e.confidence = std::clamp(match->correlation, 0.0, 1.0);
        e.score = match->correlation;
        e.margin = match->margin;
        e.overlap = match->overlap;
        evidence.push_back(std::move(e));
        candidates.push_back(match->offset);
    }

    // Fingerprint voting.
    std::optional<FingerprintIndex> ownIndex;
    if (!fingerprintIndex) {
        ownIndex.emplace();
        ownIndex->add("reference", reference);
        fingerprintIndex = &*ownIndex;
    }
    const auto fingerprints =
        fingerprintIndex->query(camera, limits.fingerprintCandidates, [] { checkCancellation(); });
    ownIndex.reset();
    for (const FingerprintCandidate& candidate : fingerprints) {
        MethodEvidence e;
        e.method = SyncMethod::fingerprint;
        e.offset = candidate.offset;
        e.confidence = candidate.score;
        e.score = candidate.score;
        e.margin = candidate.margin;
        e.overlap = fileOverlap(candidate.offset, Dc, Dr);
        e.support = candidate.support;
        evidence.push_back(std::move(e));
        candidates.push_back(candidate.offset);
    }

    // Windowed envelope search.
    const double rate = camera.envelopeRate;
    const std::vector<InformativeWindow> envelopeWindows =
        AudioFeatures::selectedWindows(camera, limits.envelopeWindows, envelopeWindowSeconds(Dc));
    {
        EnvelopeSearch search(reference.envelope);
        const auto envelopeCount = static_cast<std::int64_t>(camera.envelope.size());
        for (const InformativeWindow& window : envelopeWindows) {
            checkCancellation();
            const std::int64_t first = std::max<std::int64_t>(0, matching::rounded(rate * window.start));
            const std::int64_t last =
                std::min(envelopeCount, matching::rounded(rate * (window.start + window.duration)));
            if (last - first < matching::truncated(1.5 * rate))
                continue;
            const std::span<const double> excerpt(camera.envelope.data() + first,
                                                  static_cast<std::size_t>(last - first));
            for (const Match& peak : search.peaks(excerpt, rate, limits.envelopePeaks)) {
                const double o = peak.offset - static_cast<double>(first) / rate;
                if (!(fileOverlap(o, Dc, Dr) > 1))
                    continue;
                const double a = std::max(window.start, -o);
                const double b = std::min(Dr - o, window.start + window.duration);
                const double confidence = std::clamp(peak.correlation, 0.0, 1.0);
                MethodEvidence e;
                e.method = SyncMethod::windowEnvelope;
                e.offset = o;
                e.confidence = confidence;
                e.score = peak.correlation;
                e.margin = peak.margin;
                e.overlap = std::max(b - a, 0.0);
                e.support = {SyncSupportPoint{(a + b) / 2, o + (a + b) / 2, confidence}};
                evidence.push_back(std::move(e));
                candidates.push_back(o);
            }
        }
    }

    // Spectral-flux candidates (no evidence of their own).
    if (!camera.bands.empty() && !reference.bands.empty()) {
        const std::vector<double> cameraFlux = flux(camera.bands);
        std::vector<double> referenceFlux = flux(reference.bands);
        if (cameraFlux.size() >= 50 && referenceFlux.size() >= 50) {
            EnvelopeSearch search(std::move(referenceFlux));
            const double s = camera.spectralRate;
            // Windows of the envelope, not of the flux.
            const auto fluxWindows =
                AudioFeatures::selectedWindows(camera, limits.fluxWindows, fluxWindowSeconds(Dc));
            const auto fluxCount = static_cast<std::int64_t>(cameraFlux.size());
            for (const InformativeWindow& window : fluxWindows) {
                const std::int64_t first = std::max<std::int64_t>(0, matching::truncated(s * window.start));
                const std::int64_t last =
                    std::min(fluxCount, matching::truncated(s * (window.start + window.duration)));
                if (last - first < 40)
                    continue;
                const std::span<const double> excerpt(cameraFlux.data() + first,
                                                      static_cast<std::size_t>(last - first));
                for (const Match& peak : search.peaks(excerpt, s, limits.fluxPeaks)) {
                    candidates.push_back(peak.offset - static_cast<double>(first) / s);
                }
            }
        }
    }

    // Band tracks at the candidate offsets.
    for (const double o : bandTestOffsets(candidates, Dc, Dr, limits.bandTests)) {
        checkCancellation();
        if (auto e = spectralEvidence(camera, reference, o, envelopeWindows))
            evidence.push_back(std::move(*e));
    }
    return evidence;
}

} // namespace brevlund::MultiMethodMatcher
