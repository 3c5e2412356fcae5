/*
 * Turns the feature, evidence and match records into keyed JSON and back, and holds the texts of
 * the method and error enumerations. Each writer passes its floating-point fields through
 * json::finite, so one non-finite number stops the whole record from being written. Each reader
 * fills a local record key by key and returns it only at the end, so a failure part way through
 * throws and no half-read record gets out. Nested lists go through the element type's own
 * conversion, which makes the key names in each toJson and fromJson pair a format that has to
 * change together.
 */
#include "brevlund/features/FeatureRecords.hpp"

#include <cmath>
#include <limits>

#include "brevlund/core/EnumText.hpp"

namespace brevlund {

namespace {

// Both directions of the text conversion use this table, which follows the declaration order of
// SyncMethod and of allSyncMethods. The texts are stored in evidence records, so changing one
// makes MethodEvidence::fromJson refuse records that hold the old spelling.
constexpr std::array<std::string_view, 6> methodTexts = {"legacyEnvelope", "windowEnvelope", "fingerprint",
                                                         "spectralBands",  "gccPHAT",        "waveform"};

// Because it never returns, asUInt32 can end with a call to it, and MethodEvidence::fromJson can
// dereference its optional after it.
[[noreturn]] void fail(const std::string& what) {
    throw JsonFormatError(what);
}

std::uint32_t asUInt32(const Json& value) {
    // Only integer literals: no booleans, no fractions, no negative numbers, no wrap-around.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // A value that is too large leaves the branch without returning and reaches the failure at
        // the end: 4294967295 is accepted, 4294967296 is not.
        if (v <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // The sign has to be tested before the cast, which would turn -1 into 4294967295.
        if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(v);
    }
    fail("expected an unsigned 32-bit integer");
}

// Narrows to the precision of the band tracks. A value such as 1e39 is finite as a double but lies
// above the float maximum of about 3.4e38, so it is refused instead of being kept as infinity.
float asFloat(const Json& value) {
    const double v = json::asDouble(value);
    const auto f = static_cast<float>(v);
    // A finite number beyond the range of a 32-bit float cannot be kept.
    if (std::isfinite(v) && !std::isfinite(f))
        fail("number out of range for a 32-bit float");
    return f;
}

// Keeps the order of the elements; one element that is refused abandons the whole list.
std::vector<double> doublesOf(const Json& array) {
    std::vector<double> values;
    values.reserve(array.size());
    for (const Json& v : array)
        values.push_back(json::asDouble(v));
    return values;
}

Json doublesJson(const std::vector<double>& values, std::string_view what) {
    // Starting from an explicit array makes an empty vector come out as [], where a default Json
    // value would be null.
    Json array = Json::array();
    for (double v : values)
        array.push_back(json::finite(v, what));
    return array;
}

} // namespace

std::string_view syncMethodText(SyncMethod method) {
    return enumText(methodTexts, method);
}

std::optional<SyncMethod> syncMethodFromText(std::string_view text) {
    return enumFromText(methodTexts, allSyncMethods, text);
}

Json SyncSupportPoint::toJson() const {
    return Json{{"cameraTime", json::finite(cameraTime, "camera time")},
                {"referenceTime", json::finite(referenceTime, "reference time")},
                {"score", json::finite(score, "score")}};
}

SyncSupportPoint SyncSupportPoint::fromJson(const Json& j) {
    SyncSupportPoint point;
    point.cameraTime = json::requireDouble(j, "cameraTime");
    point.referenceTime = json::requireDouble(j, "referenceTime");
    point.score = json::requireDouble(j, "score");
    return point;
}

Json MethodEvidence::toJson() const {
    // The method is stored as text and not as its enumerator number, so the stored form does not
    // depend on the numeric values of the enumeration.
    return Json{{"method", std::string(syncMethodText(method))},
                {"offset", json::finite(offset, "offset")},
                {"confidence", json::finite(confidence, "confidence")},
                {"score", json::finite(score, "score")},
                {"margin", json::finite(margin, "margin")},
                {"overlap", json::finite(overlap, "overlap")},
                {"support", json::recordsJson(support)}};
}

MethodEvidence MethodEvidence::fromJson(const Json& j) {
    MethodEvidence evidence;
    const std::string text = json::requireString(j, "method");
    const auto method = syncMethodFromText(text);
    // An unknown text rejects the whole record instead of falling back to the default
    // legacyEnvelope. The test must stay ahead of the dereference below, which needs a value.
    if (!method)
        fail("unknown method: " + text);
    evidence.method = *method;
    evidence.offset = json::requireDouble(j, "offset");
    evidence.confidence = json::requireDouble(j, "confidence");
    evidence.score = json::requireDouble(j, "score");
    evidence.margin = json::requireDouble(j, "margin");
    evidence.overlap = json::requireDouble(j, "overlap");
    evidence.support = json::recordsOf<SyncSupportPoint>(json::requireArray(j, "support"));
    return evidence;
}

Json AudioLandmark::toJson() const {
    // The hash is an integer and has no non-finite form, so only the time needs the check.
    return Json{{"hash", hash}, {"time", json::finite(time, "landmark time")}};
}

AudioLandmark AudioLandmark::fromJson(const Json& j) {
    AudioLandmark landmark;
    // The hash packs two bins and a frame distance into bit fields. The range check keeps a larger
    // number from wrapping into a different but valid-looking fingerprint; 4294967296 would become
    // 0.
    landmark.hash = asUInt32(json::require(j, "hash"));
    landmark.time = json::requireDouble(j, "time");
    return landmark;
}

Json InformativeWindow::toJson() const {
    return Json{{"start", json::finite(start, "window start")},
                {"duration", json::finite(duration, "window duration")},
                {"information", json::finite(information, "window information")}};
}

InformativeWindow InformativeWindow::fromJson(const Json& j) {
    InformativeWindow window;
    window.start = json::requireDouble(j, "start");
    window.duration = json::requireDouble(j, "duration");
    window.information = json::requireDouble(j, "information");
    return window;
}

// The vectors are taken by value and moved into place, so a caller that hands over temporaries
// pays for no copy. Parameters and members share their names: inside the parentheses the name
// means the parameter, which is empty or unspecified after the move, so code added to the body
// would have to use this->.
AudioFeatureSet::AudioFeatureSet(double duration, std::vector<double> envelope, double envelopeRate,
                                 std::vector<std::vector<float>> bands, double spectralRate,
                                 std::vector<AudioLandmark> landmarks, std::vector<InformativeWindow> windows,
                                 double quality, double silenceFraction, std::int64_t version)
    : version(version), duration(duration), envelope(std::move(envelope)), envelopeRate(envelopeRate),
      bands(std::move(bands)), spectralRate(spectralRate), landmarks(std::move(landmarks)),
      windows(std::move(windows)), quality(quality), silenceFraction(silenceFraction) {}

Json AudioFeatureSet::toJson() const {
    // The outer array holds one inner array per band in stored order, lowest band first. A band
    // without values still gets its empty array, so the positions of the others do not shift.
    Json bandArrays = Json::array();
    for (const auto& band : bands) {
        Json values = Json::array();
        for (float v : band)
            values.push_back(json::finite(v, "band value"));
        bandArrays.push_back(std::move(values));
    }
    return Json{{"version", version},
                {"duration", json::finite(duration, "duration")},
                {"envelope", doublesJson(envelope, "envelope value")},
                {"envelopeRate", json::finite(envelopeRate, "envelope rate")},
                {"bands", std::move(bandArrays)},
                {"spectralRate", json::finite(spectralRate, "spectral rate")},
                {"landmarks", json::recordsJson(landmarks)},
                {"windows", json::recordsJson(windows)},
                {"quality", json::finite(quality, "quality")},
                {"silenceFraction", json::finite(silenceFraction, "silence fraction")}};
}

// All ten fields are assigned from the JSON, so the struct's defaults, such as the rates 100 and
// 31.25, do not stand in for stored values.
AudioFeatureSet AudioFeatureSet::fromJson(const Json& j) {
    AudioFeatureSet set;
    set.version = json::requireInt64(j, "version");
    set.duration = json::requireDouble(j, "duration");
    set.envelope = doublesOf(json::requireArray(j, "envelope"));
    set.envelopeRate = json::requireDouble(j, "envelopeRate");
    for (const Json& band : json::requireArray(j, "bands")) {
        // Iterating over a Json number yields that number once, and over an object its values.
        // Without this test a bare 5 would be read as a band with a single value.
        if (!band.is_array())
            fail("expected an array of band values");
        std::vector<float> values;
        values.reserve(band.size());
        for (const Json& v : band)
            values.push_back(asFloat(v));
        set.bands.push_back(std::move(values));
    }
    set.spectralRate = json::requireDouble(j, "spectralRate");
    set.landmarks = json::recordsOf<AudioLandmark>(json::requireArray(j, "landmarks"));
    set.windows = json::recordsOf<InformativeWindow>(json::requireArray(j, "windows"));
    set.quality = json::requireDouble(j, "quality");
    set.silenceFraction = json::requireDouble(j, "silenceFraction");
    return set;
}

// Only the four measured numbers are stored. reliable() is worked out from correlation and margin
// on demand, so a change to its limits also applies to matches read back.
Json Match::toJson() const {
    return Json{{"offset", json::finite(offset, "offset")},
                {"correlation", json::finite(correlation, "correlation")},
                {"margin", json::finite(margin, "margin")},
                {"overlap", json::finite(overlap, "overlap")}};
}

Match Match::fromJson(const Json& j) {
    Match match;
    match.offset = json::requireDouble(j, "offset");
    match.correlation = json::requireDouble(j, "correlation");
    match.margin = json::requireDouble(j, "margin");
    match.overlap = json::requireDouble(j, "overlap");
    return match;
}

namespace {
const char* matchErrorText(MatchError::Case c) {
    switch (c) {
    case MatchError::Case::shortAudio:
        return "At least 3 seconds of shared audio are required.";
    case MatchError::Case::silence:
        return "The audio does not contain enough variation for synchronization.";
    }
    // Reached only for a value outside the enumeration. With no default label in the switch, a
    // compiler can warn when a new case has no text.
    return "";
}
} // namespace

// The base class is built before case_, so the text has to be looked up from the parameter and not
// from the member.
MatchError::MatchError(Case errorCase) : std::runtime_error(matchErrorText(errorCase)), case_(errorCase) {}

} // namespace brevlund
