#pragma once
// The plain value records that carry one file's audio features and one matching
// method's evidence between extraction, the caches, the matchers and the
// decision, with their keyed JSON form.
//
// Units: times and durations are seconds; an offset is reference time minus
// camera time; rates are per second.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brevlund/core/Json.hpp"

namespace brevlund {

// The six matching methods, in declaration order. The text of each case is its
// name; it is the persisted form.
enum class SyncMethod { legacyEnvelope, windowEnvelope, fingerprint, spectralBands, gccPHAT, waveform };

inline constexpr std::array<SyncMethod, 6> allSyncMethods = {
    SyncMethod::legacyEnvelope, SyncMethod::windowEnvelope, SyncMethod::fingerprint,
    SyncMethod::spectralBands,  SyncMethod::gccPHAT,        SyncMethod::waveform};

std::string_view syncMethodText(SyncMethod method);
// Exact, case-sensitive match of a case's text; std::nullopt for any other text.
std::optional<SyncMethod> syncMethodFromText(std::string_view text);

// One matched pair of instants backing an offset.
struct SyncSupportPoint {
    double cameraTime = 0;
    double referenceTime = 0;
    double score = 0;

    Json toJson() const;
    static SyncSupportPoint fromJson(const Json& json);
    friend bool operator==(const SyncSupportPoint&, const SyncSupportPoint&) = default;
};

// One method's hypothesis for the offset of a camera file against a reference file.
struct MethodEvidence {
    SyncMethod method = SyncMethod::legacyEnvelope;
    double offset = 0;
    double confidence = 0;
    double score = 0;
    double margin = 0;  // in the method's own units; 0 where the method has none
    double overlap = 0; // seconds of audio compared at this offset
    std::vector<SyncSupportPoint> support;

    // Non-finite numbers are refused (std::domain_error), never written as null.
    Json toJson() const;
    // Strict: every key required with its type; unknown keys ignored. Throws JsonFormatError.
    static MethodEvidence fromJson(const Json& json);
    friend bool operator==(const MethodEvidence&, const MethodEvidence&) = default;
};

// One pair of spectral peaks used as a fingerprint.
//   hash bits 0-7: frame distance anchor -> later peak (3..50)
//   bits 8-15: bin of the later peak / 2; bits 16-23: bin of the anchor peak / 2.
struct AudioLandmark {
    std::uint32_t hash = 0;
    double time = 0; // start of the anchor peak's analysis frame

    Json toJson() const;
    static AudioLandmark fromJson(const Json& json);
    friend bool operator==(const AudioLandmark&, const AudioLandmark&) = default;
};

// One stretch of an envelope chosen because it varies much.
struct InformativeWindow {
    double start = 0;
    double duration = 0;
    double information = 0; // standard deviation plus mean absolute first difference

    Json toJson() const;
    static InformativeWindow fromJson(const Json& json);
    friend bool operator==(const InformativeWindow&, const InformativeWindow&) = default;
};

// The features of one media file.
struct AudioFeatureSet {
    std::int64_t version = 1;
    double duration = 0;
    std::vector<double> envelope; // 100 Hz detrended log-RMS loudness
    double envelopeRate = 100;
    std::vector<std::vector<float>> bands; // 12 band tracks, lowest band first
    double spectralRate = 31.25;
    std::vector<AudioLandmark> landmarks;   // in emission order, not sorted by time
    std::vector<InformativeWindow> windows; // by start ascending
    double quality = 0;
    double silenceFraction = 0;

    AudioFeatureSet() = default;
    // The version comes last.
    AudioFeatureSet(double duration, std::vector<double> envelope, double envelopeRate,
                    std::vector<std::vector<float>> bands, double spectralRate,
                    std::vector<AudioLandmark> landmarks, std::vector<InformativeWindow> windows,
                    double quality, double silenceFraction, std::int64_t version = 1);

    // The keyed form (the older property-list feature files). Reading does not
    // check that the band tracks have equal lengths.
    Json toJson() const;
    static AudioFeatureSet fromJson(const Json& json);
    friend bool operator==(const AudioFeatureSet&, const AudioFeatureSet&) = default;
};

// The result of an envelope correlation search.
struct Match {
    double offset = 0;      // seconds, reference time minus camera time at the best lag
    double correlation = 0; // Pearson correlation over the overlap at the best lag
    double margin = 0;      // correlation minus the best one more than a second away
    double overlap = 0;     // seconds of overlap at the best lag

    bool reliable() const { return correlation >= 0.35 && margin >= 0.04; }

    Json toJson() const;
    static Match fromJson(const Json& json);
    friend bool operator==(const Match&, const Match&) = default;
};

// The two failures of an envelope correlation search; what() is the case's text.
class MatchError : public std::runtime_error {
  public:
    enum class Case { shortAudio, silence };

    explicit MatchError(Case errorCase);
    static MatchError shortAudio() { return MatchError(Case::shortAudio); }
    static MatchError silence() { return MatchError(Case::silence); }

    Case errorCase() const { return case_; }
    friend bool operator==(const MatchError& a, const MatchError& b) { return a.case_ == b.case_; }

  private:
    Case case_;
};

} // namespace brevlund
