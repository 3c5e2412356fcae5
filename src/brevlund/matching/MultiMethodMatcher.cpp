/*
 * Collects evidence about the time offset between a camera file and a reference file from several
 * separate measurements. The main function runs four methods, one after another or side by side: a
 * whole-envelope match, fingerprint votes, envelope windows and spectral-flux windows. Their
 * evidence and candidate offsets are joined in a fixed order, with the caller's predicted offsets
 * ahead of the measured ones. That order decides which candidates survive thinning, and the
 * survivors are finally tested on the spectral bands. Offsets are reference time minus camera
 * time, and envelope correlations become confidences through one shared formula.
 */
#include "brevlund/matching/MultiMethodMatcher.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>

#include "brevlund/core/BoundedGroup.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/features/InformativeWindows.hpp"
#include "brevlund/features/Matcher.hpp"
#include "brevlund/matching/MatchingNumbers.hpp"

namespace brevlund::MultiMethodMatcher {

namespace {

// Domain and code must both match, since the caller rethrows any other DomainError and so ends the
// analysis.
bool isFFTSetupFailure(const DomainError& error) {
    return error.domain() == "Quenlar.FFT" && error.code() == 1;
}

// The whole-file matcher's result, or nothing when it fails for want of
// shared audio, of variation or of an FFT set-up. Cancellation passes up.
std::optional<Match> wholeFileMatch(const AudioFeatureSet& camera, const AudioFeatureSet& reference) {
    try {
        return Matcher::match(camera.envelope, reference.envelope, camera.envelopeRate);
    } catch (const MatchError&) {
        // An empty result costs only this method's evidence and candidate; the other methods still
        // contribute theirs.
        return std::nullopt;
    } catch (const DomainError& error) {
        if (!isFFTSetupFailure(error))
            throw;
        return std::nullopt;
    }
}

} // namespace

// Every expanded figure is at least as large as its ordinary counterpart, so the larger of the
// two, as taken for kept measurements, is the expanded one whichever analysis comes first.
AnalysisLimits analysisLimits(bool expanded) {
    if (expanded)
        return AnalysisLimits{8, 13, 5, 6, 3, 36};
    return AnalysisLimits{5, 7, 3, 3, 3, 20};
}

// Measures how far the squared correlation exceeds the rival's, as a share of what the rival
// leaves up to 1. Correlation 0.8 with margin 0.3 puts the rival at 0.5 and gives (0.64 - 0.25) /
// (1 - 0.25) = 0.52. A margin of zero or less gives 0, and so does NaN in either argument.
double envelopeConfidence(double correlation, double margin) {
    const double r = std::min(correlation, 1.0);
    if (!(r > 0) || std::isnan(margin))
        return 0;
    const double rival = std::max(correlation - margin, 0.0);
    // A rival of 1 or more would make the divisor below zero or negative.
    if (!(rival < 1))
        return 0;
    return std::clamp((r * r - rival * rival) / (1 - rival * rival), 0.0, 1.0);
}

// A third of the camera's duration, held between 2 and 10 seconds: 12 s gives 4, anything under 6
// s gives 2 and anything over 30 s gives 10.
double envelopeWindowSeconds(double cameraDuration) {
    return std::min(std::max(cameraDuration / 3, 2.0), 10.0);
}

// The same third with a lower ceiling, reached at a camera duration of 24 seconds.
double fluxWindowSeconds(double cameraDuration) {
    return std::min(std::max(cameraDuration / 3, 2.0), 8.0);
}

// Thins the candidates in the order given, so an earlier one displaces later ones close to it.
// Distance is taken to kept offsets only: of 1.00, 1.08 and 1.15 the second is dropped, while the
// third stays because it lies 0.15 from the first.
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
    // Cutting after the thinning keeps near-duplicates from using up the limit.
    if (kept.size() > limit)
        kept.resize(limit);
    return kept;
}

// With more than one worker the methods may overlap in time, so measurements must bear calls from
// different methods at once. Each method writes only to its own result and otherwise reads shared
// inputs.
std::vector<MethodEvidence> analyze(const AudioFeatureSet& camera, const AudioFeatureSet& reference,
                                    bool expanded, std::span<const double> predictedOffsets,
                                    const FingerprintIndex* fingerprintIndex, int workers,
                                    PairMeasurements* measurements) {
    checkCancellation();
    // Written as a negation so that a NaN duration also ends here with no evidence.
    if (!(camera.duration > 0 && reference.duration > 0))
        return {};
    const AnalysisLimits limits = analysisLimits(expanded);
    // A measurement kept for another analysis of the pair asks for as much
    // as either kind of analysis takes.
    const AnalysisLimits other = analysisLimits(!expanded);
    const std::int64_t keptCandidates = std::max(limits.fingerprintCandidates, other.fingerprintCandidates);
    const std::int64_t keptEnvelopePeaks = std::max(limits.envelopePeaks, other.envelopePeaks);
    const std::int64_t keptFluxPeaks = std::max(limits.fluxPeaks, other.fluxPeaks);
    const double Dc = camera.duration;
    const double Dr = reference.duration;

    // Each method gives evidence and candidate offsets of its own; they are
    // joined in method order, so it does not matter whether they ran one after
    // another or side by side.
    struct Found {
        std::vector<MethodEvidence> evidence;
        std::vector<double> candidates;
    };

    // Whole-file envelope.
    auto wholeFile = [&] {
        Found found;
        auto measure = [&] { return wholeFileMatch(camera, reference); };
        if (const auto match = measurements ? measurements->wholeFile(measure) : measure()) {
            MethodEvidence e;
            e.method = SyncMethod::legacyEnvelope;
            e.offset = match->offset;
            e.confidence = envelopeConfidence(match->correlation, match->margin);
            e.score = match->correlation;
            e.margin = match->margin;
            e.overlap = match->overlap;
            found.evidence.push_back(std::move(e));
            found.candidates.push_back(match->offset);
        }
        return found;
    };

    // Fingerprint voting.
    auto fingerprint = [&] {
        Found found;
        auto query = [&](std::int64_t limit) {
            std::optional<FingerprintIndex> ownIndex;
            // Candidate ids are not looked at below: every offset is taken as one into this
            // reference, so an index passed in should hold no other file.
            const FingerprintIndex* index = fingerprintIndex;
            if (!index) {
                ownIndex.emplace();
                ownIndex->add("reference", reference);
                index = &*ownIndex;
            }
            return index->query(camera, limit, [] { checkCancellation(); });
        };
        const auto fingerprints =
            measurements ? measurements->fingerprints(limits.fingerprintCandidates, keptCandidates, query)
                         : query(limits.fingerprintCandidates);
        for (const FingerprintCandidate& candidate : fingerprints) {
            MethodEvidence e;
            e.method = SyncMethod::fingerprint;
            e.offset = candidate.offset;
            e.confidence = candidate.score;
            e.score = candidate.score;
            e.margin = candidate.margin;
            e.overlap = fileOverlap(candidate.offset, Dc, Dr);
            e.support = candidate.support;
            found.evidence.push_back(std::move(e));
            found.candidates.push_back(candidate.offset);
        }
        return found;
    };

    // Windowed envelope search.
    const double rate = camera.envelopeRate;
    // Selected ahead of the methods because both the windowed search and the closing band tests
    // read this list.
    const std::vector<InformativeWindow> envelopeWindows =
        AudioFeatures::selectedWindows(camera, limits.envelopeWindows, envelopeWindowSeconds(Dc));
    auto windowEnvelope = [&] {
        Found found;
        // Built only when some window is not measured already.
        std::optional<EnvelopeSearch> search;
        const auto envelopeCount = static_cast<std::int64_t>(camera.envelope.size());
        for (const InformativeWindow& window : envelopeWindows) {
            checkCancellation();
            const std::int64_t first = std::max<std::int64_t>(0, matching::rounded(rate * window.start));
            const std::int64_t last =
                std::min(envelopeCount, matching::rounded(rate * (window.start + window.duration)));
            // Drops windows that clipping to the envelope has left shorter than 1.5 seconds, which
            // at 100 values per second means fewer than 150 values.
            if (last - first < matching::truncated(1.5 * rate))
                continue;
            const std::span<const double> excerpt(camera.envelope.data() + first,
                                                  static_cast<std::size_t>(last - first));
            auto peaks = [&](std::int64_t limit) {
                if (!search)
                    search.emplace(reference.envelope);
                return search->peaks(excerpt, rate, limit);
            };
            const std::vector<Match> windowPeaks =
                measurements
                    ? measurements->envelopePeaks(first, last, limits.envelopePeaks, keptEnvelopePeaks, peaks)
                    : peaks(limits.envelopePeaks);
            for (const Match& peak : windowPeaks) {
                // The peak places the excerpt's start, not the camera file's, in the reference.
                // With first at 500, a rate of 100 and a peak at 12 s, the file offset is 12 - 5 =
                // 7 s.
                const double o = peak.offset - static_cast<double>(first) / rate;
                if (!(fileOverlap(o, Dc, Dr) > 1))
                    continue;
                // In camera time the reference runs from -o to Dr - o, and the window is clipped
                // to that. With Dr 60, o 50 and a window from 8 to 14, the clipped part is 8 to
                // 10: overlap 2, supported at camera time 9 and reference time 59.
                const double a = std::max(window.start, -o);
                const double b = std::min(Dr - o, window.start + window.duration);
                const double confidence = envelopeConfidence(peak.correlation, peak.margin);
                MethodEvidence e;
                e.method = SyncMethod::windowEnvelope;
                e.offset = o;
                e.confidence = confidence;
                e.score = peak.correlation;
                e.margin = peak.margin;
                e.overlap = std::max(b - a, 0.0);
                e.support = {SyncSupportPoint{(a + b) / 2, o + (a + b) / 2, confidence}};
                found.evidence.push_back(std::move(e));
                found.candidates.push_back(o);
            }
        }
        return found;
    };

    // Spectral-flux candidates (no evidence of their own).
    auto spectralFlux = [&] {
        Found found;
        if (camera.bands.empty() || reference.bands.empty())
            return found;
        const std::vector<double> cameraFlux = flux(camera.bands);
        std::vector<double> referenceFlux = flux(reference.bands);
        if (cameraFlux.size() < 50 || referenceFlux.size() < 50)
            return found;
        std::optional<EnvelopeSearch> search;
        const double s = camera.spectralRate;
        // Windows of the envelope, not of the flux.
        const auto fluxWindows =
            AudioFeatures::selectedWindows(camera, limits.fluxWindows, fluxWindowSeconds(Dc));
        const auto fluxCount = static_cast<std::int64_t>(cameraFlux.size());
        for (const InformativeWindow& window : fluxWindows) {
            const std::int64_t first = std::max<std::int64_t>(0, matching::truncated(s * window.start));
            const std::int64_t last =
                std::min(fluxCount, matching::truncated(s * (window.start + window.duration)));
            // Must precede the span: a window beyond the end of the flux makes last - first
            // negative, which would turn into a huge unsigned length.
            if (last - first < 40)
                continue;
            const std::span<const double> excerpt(cameraFlux.data() + first,
                                                  static_cast<std::size_t>(last - first));
            auto peaks = [&](std::int64_t limit) {
                // The reference flux is moved away here, which works because the search is built
                // at most once and then serves all remaining windows.
                if (!search)
                    search.emplace(std::move(referenceFlux));
                return search->peaks(excerpt, s, limit);
            };
            const std::vector<Match> windowPeaks =
                measurements ? measurements->fluxPeaks(first, last, limits.fluxPeaks, keptFluxPeaks, peaks)
                             : peaks(limits.fluxPeaks);
            for (const Match& peak : windowPeaks)
                found.candidates.push_back(peak.offset - static_cast<double>(first) / s);
        }
        return found;
    };

    // The fingerprint query first: it takes longest.
    const std::function<Found()> methods[] = {fingerprint, wholeFile, windowEnvelope, spectralFlux};
    constexpr std::size_t methodCount = std::size(methods);
    // The order of evidence, candidates and errors.
    const std::vector<std::size_t> sequence = {1, 0, 2, 3};
    // Slots follow the positions in methods, not the order of running: slot 0 holds the
    // fingerprint result and slot 1 the whole-file one. Reading them through sequence therefore
    // puts the whole-file result first.
    std::vector<Found> results(methodCount);
    if (workers <= 1) {
        for (std::size_t k : sequence)
            results[k] = methods[k]();
    } else {
        results = runSideBySide<Found>(
            methodCount, static_cast<std::size_t>(workers), [&](std::size_t k) { return methods[k](); },
            sequence);
    }

    std::vector<MethodEvidence> evidence;
    std::vector<double> candidates;
    // Predicted offsets lead the list, so they win over measured ones within 0.1 s and are the
    // last to fall to the band-test limit.
    for (const double o : predictedOffsets) {
        if (std::isfinite(o))
            candidates.push_back(o);
    }
    for (std::size_t k : sequence) {
        // The evidence is moved out of its slot, so sequence must name each slot only once.
        Found& found = results[k];
        evidence.insert(evidence.end(), std::make_move_iterator(found.evidence.begin()),
                        std::make_move_iterator(found.evidence.end()));
        candidates.insert(candidates.end(), found.candidates.begin(), found.candidates.end());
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
