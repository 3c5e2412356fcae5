/*
 * Converts settings, clock models and decisions to JSON and back, and statuses to and from their
 * texts. On the way out floating-point fields pass through json::finite with a label naming the
 * number; on the way in each key is fetched by name with its expected type. A decision delegates
 * its nested clock model to ClockModel's own pair of methods and its evidence to the record
 * helpers. The key names are written out on both sides, so a field added or renamed in a toJson
 * needs the same change in its fromJson.
 */
#include "brevlund/decision/SyncDecision.hpp"

#include <array>

#include "brevlund/core/EnumText.hpp"

namespace brevlund {

namespace {

// Entry k is the text of entry k of allStatuses, which follows the declaration order of
// SyncStatus, so the three must change together. The texts are also the stored "status" values:
// after renaming one, decisions written with the old text no longer load.
constexpr std::array<std::string_view, 4> statusTexts = {"synchronized", "probable", "ambiguous",
                                                         "unmatched"};
constexpr std::array<SyncStatus, 4> allStatuses = {SyncStatus::synchronized, SyncStatus::probable,
                                                   SyncStatus::ambiguous, SyncStatus::unmatched};

[[noreturn]] void fail(const std::string& what) {
    throw JsonFormatError(what);
}

// Keeps the order of the array, and an empty array gives an empty list. An element goes through
// json::asString, so the conversion is decided per element and not for the array as a whole.
std::vector<std::string> stringsOf(const Json& array) {
    std::vector<std::string> values;
    values.reserve(array.size());
    for (const Json& v : array)
        values.push_back(json::asString(v));
    return values;
}

} // namespace

std::string_view syncStatusText(SyncStatus status) {
    return enumText(statusTexts, status);
}

std::optional<SyncStatus> syncStatusFromText(std::string_view text) {
    return enumFromText(statusTexts, allStatuses, text);
}

Json SyncSettings::toJson() const {
    return Json{{"automaticThreshold", json::finite(automaticThreshold, "automatic threshold")},
                {"ambiguityGap", json::finite(ambiguityGap, "ambiguity gap")},
                {"agreementSeconds", json::finite(agreementSeconds, "agreement seconds")},
                {"maximumDriftPPM", json::finite(maximumDriftPPM, "maximum drift")},
                {"compensateDrift", compensateDrift},
                {"deepRecovery", deepRecovery}};
}

SyncSettings SyncSettings::fromJson(const Json& j) {
    // All six defaults are overwritten below, so a loaded record never mixes stored values with
    // current defaults. Ranges are not tested here.
    SyncSettings settings;
    settings.automaticThreshold = json::requireDouble(j, "automaticThreshold");
    settings.ambiguityGap = json::requireDouble(j, "ambiguityGap");
    settings.agreementSeconds = json::requireDouble(j, "agreementSeconds");
    settings.maximumDriftPPM = json::requireDouble(j, "maximumDriftPPM");
    settings.compensateDrift = json::requireBool(j, "compensateDrift");
    settings.deepRecovery = json::requireBool(j, "deepRecovery");
    return settings;
}

Json ClockModel::toJson() const {
    // The drift is not written because ppm() derives it from the rate: a rate of 1.0001 reads as
    // about 100 ppm. The point count is an integer and needs no test for finiteness.
    return Json{{"offset", json::finite(offset, "clock offset")},
                {"rate", json::finite(rate, "clock rate")},
                {"residual", json::finite(residual, "clock residual")},
                {"span", json::finite(span, "clock span")},
                {"points", points}};
}

ClockModel ClockModel::fromJson(const Json& j) {
    ClockModel model;
    model.offset = json::requireDouble(j, "offset");
    model.rate = json::requireDouble(j, "rate");
    model.residual = json::requireDouble(j, "residual");
    model.span = json::requireDouble(j, "span");
    model.points = json::requireInt64(j, "points");
    return model;
}

Json SyncDecision::toJson() const {
    return Json{{"status", std::string(syncStatusText(status))},
                {"model", model.toJson()},
                {"confidence", json::finite(confidence, "confidence")},
                {"ambiguity", json::finite(ambiguity, "ambiguity")},
                {"methods", methods},
                {"evidence", json::recordsJson(evidence)},
                {"reasons", reasons},
                {"recovered", recovered}};
}

SyncDecision SyncDecision::fromJson(const Json& j) {
    SyncDecision decision;
    const std::string statusText = json::requireString(j, "status");
    const auto status = syncStatusFromText(statusText);
    // Tested before the optional is dereferenced. The match is exact, so "Synchronized" with a
    // capital letter ends here too.
    if (!status)
        fail("unknown status: " + statusText);
    decision.status = *status;
    decision.model = ClockModel::fromJson(json::require(j, "model"));
    decision.confidence = json::requireDouble(j, "confidence");
    decision.ambiguity = json::requireDouble(j, "ambiguity");
    decision.methods = stringsOf(json::requireArray(j, "methods"));
    decision.evidence = json::recordsOf<MethodEvidence>(json::requireArray(j, "evidence"));
    decision.reasons = stringsOf(json::requireArray(j, "reasons"));
    decision.recovered = json::requireBool(j, "recovered");
    return decision;
}

} // namespace brevlund
