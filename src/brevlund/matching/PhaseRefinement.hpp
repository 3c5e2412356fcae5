#pragma once
// Refinement of one candidate offset on the 8000 Hz analysis signals: up to
// eight short probes of camera and reference audio that the offset puts
// against each other, each measured by generalised cross-correlation with
// phase transform (GCC-PHAT) inside a small lag window.

#include <optional>
#include <span>
#include <vector>

#include "brevlund/audio/AnalysisPCM.hpp"
#include "brevlund/features/FeatureRecords.hpp"

namespace brevlund::MultiMethodMatcher {

// The result of one probe.
struct PhaseAlignment {
    double delay = 0;       // seconds, reference minus camera time within the probes, sub-sample
    double confidence = 0;  // 0.15 ... 1
    double phaseScore = 0;  // height of the phase-transform correlation peak
    double correlation = 0; // signed Pearson correlation of the probes aligned at the peak lag
    double margin = 0;      // (peak - strongest side lobe) / peak, in 0 ... 1

    friend bool operator==(const PhaseAlignment&, const PhaseAlignment&) = default;
};

// The Hann window of a 3-s probe at 8000 samples per second (24 000 values,
// 0.5 - 0.5 cos(2 pi i / 23 999)), built once on first use, thread-safely.
const std::vector<double>& standardHann();

// The residual delay of the reference against the camera: a reference equal
// to the camera delayed by 5 samples at 8000 Hz gives about +0.000625 s. Only
// frequencies 70 <= f < min(3800, rate / 2) with a cross-spectrum above 1e-12
// are weighted, at least 21 bins; the lag search covers
// +-min(trunc(maximumLag * rate), n / 4) samples (at least 1). Nothing for
// short or silent probes, an unclear peak or a confidence below 0.15. Throws
// what the FFT throws.
std::optional<PhaseAlignment> phaseDelay(std::span<const float> camera, std::span<const float> reference,
                                         int sampleRate, double maximumLag);

// For each probe that phaseDelay measures, a gccPHAT record followed by its
// waveform twin. Probes start at the fractions 0.05, 0.25, 0.5, 0.75, 0.95 of
// the overlap (at least max(probe / 2, 0.5) s apart), then at the camera's
// informative windows (a full probe apart, kept inside the overlap); the
// first 8 are read. Empty for an offset that is not finite, unequal sample
// rates or an overlap under 1 s. The reference feature set is not used.
// Throws the cancellation error, the read errors of the signals (unchanged)
// and the FFT set-up error.
std::vector<MethodEvidence> refine(const AnalysisPCM& camera, const AnalysisPCM& reference,
                                   const AudioFeatureSet& cameraFeatures,
                                   const AudioFeatureSet& referenceFeatures, double offset);

// The camera times at which refine's probes start, in order (all of them, not
// only the first 8), for an overlap [start, end) and a probe length.
std::vector<double> probePositions(double start, double end, double probe,
                                   std::span<const InformativeWindow> cameraWindows);

} // namespace brevlund::MultiMethodMatcher
