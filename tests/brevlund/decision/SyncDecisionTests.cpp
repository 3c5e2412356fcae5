/*
 * Pins the JSON form and the small calculations of the settings, clock model and decision records.
 * Each record is written, usually through text as well, read back and compared for equality; then
 * single keys are removed or given a wrong kind to show that reading throws instead of falling
 * back to a default. The remaining tests fix the status texts, the clock arithmetic and the rule
 * for accepting a decision.
 */
#include <gtest/gtest.h>

#include <limits>

#include "brevlund/decision/SyncDecision.hpp"

using namespace brevlund;

namespace {

// Fills the fields with values that a reader dropping one would be unlikely to reproduce, such as
// recovered, which is false by default. One evidence entry has a filled list and the other an
// empty one, so both shapes are covered. The second reason agrees with the model: (1.0002 - 1) *
// 1e6 is 200 ppm, with a residual of 0.004.
SyncDecision sampleDecision() {
    SyncDecision d;
    d.status = SyncStatus::probable;
    d.model = ClockModel(2.5, 1.0002, 0.004, 61.5, 7);
    d.confidence = 0.801;
    d.ambiguity = 0.25;
    d.methods = {"fingerprint", "gccPHAT"};
    d.evidence = {MethodEvidence{SyncMethod::gccPHAT, 2.5, 0.9, 0.7, 0.1, 3, {{10, 12.5, 0.9}}},
                  MethodEvidence{SyncMethod::fingerprint, 2.52, 0.1, 0.1, 0, 0, {}}};
    d.reasons = {"Not enough agreement between independent methods",
                 "Estimated drift 200.0 ppm; residual 0.004 s"};
    d.recovered = true;
    return d;
}

// Takes the record by value, so callers can erase a key while still iterating over the original.
Json without(Json j, const std::string& key) {
    j.erase(key);
    return j;
}

} // namespace

TEST(SyncSettingsRecord, DefaultsAndJsonRoundTrip) {
    const SyncSettings s;
    EXPECT_EQ(s.automaticThreshold, 0.82);
    EXPECT_EQ(s.ambiguityGap, 0.1);
    EXPECT_EQ(s.agreementSeconds, 0.08);
    EXPECT_EQ(s.maximumDriftPPM, 1500);
    EXPECT_TRUE(s.compensateDrift);
    EXPECT_TRUE(s.deepRecovery);

    const Json j = s.toJson();
    // A new settings key fails here until the count is updated.
    EXPECT_EQ(j.size(), 6u);
    EXPECT_TRUE(j.at("maximumDriftPPM").is_number());
    EXPECT_TRUE(j.at("deepRecovery").is_boolean());
    // Equality is exact, so the dumped text must carry enough digits to restore doubles such as
    // 0.82, which has no exact binary form.
    EXPECT_EQ(SyncSettings::fromJson(json::parse(json::dump(j))), s);

    // Non-default values are needed here: a reader that ignored its input would pass the round
    // trip above.
    SyncSettings changed;
    changed.ambiguityGap = 0.25;
    changed.compensateDrift = false;
    EXPECT_EQ(SyncSettings::fromJson(changed.toJson()), changed);
}

TEST(SyncSettingsRecord, StrictReadingRejectsMissingKeysAndWrongKinds) {
    const Json good = SyncSettings().toJson();
    for (const auto& [key, value] : good.items()) {
        EXPECT_THROW(SyncSettings::fromJson(without(good, key)), JsonFormatError) << key;
    }
    // Kinds are not converted: true is no number, 1 is no boolean, and a quoted "0.82" stays a
    // string.
    struct Case {
        const char* key;
        Json value;
    } cases[] = {{"automaticThreshold", true},
                 {"automaticThreshold", "0.82"},
                 {"compensateDrift", 1},
                 {"deepRecovery", "true"},
                 {"maximumDriftPPM", nullptr}};
    for (const auto& c : cases) {
        Json j = good;
        j[c.key] = c.value;
        EXPECT_THROW(SyncSettings::fromJson(j), JsonFormatError) << c.key;
    }
    // Strictness covers missing and mistyped keys only; an unknown key is ignored and the rest is
    // read normally.
    Json extra = good;
    extra["unknown"] = 1;
    EXPECT_EQ(SyncSettings::fromJson(extra), SyncSettings());

    SyncSettings bad;
    // JSON has no literal for infinity, so writing fails, and with std::domain_error rather than
    // the reader's JsonFormatError.
    bad.ambiguityGap = std::numeric_limits<double>::infinity();
    EXPECT_THROW(bad.toJson(), std::domain_error);
}

TEST(SyncStatusText, ExactCaseSensitiveTexts) {
    const std::pair<SyncStatus, const char*> cases[] = {{SyncStatus::synchronized, "synchronized"},
                                                        {SyncStatus::probable, "probable"},
                                                        {SyncStatus::ambiguous, "ambiguous"},
                                                        {SyncStatus::unmatched, "unmatched"}};
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(syncStatusText(status), text);
        EXPECT_EQ(syncStatusFromText(text), status);
    }
    // Matching neither folds case nor trims, as the trailing space in the last text shows.
    for (const char* other : {"Synchronized", "PROBABLE", "", "matched", "unmatched "}) {
        EXPECT_FALSE(syncStatusFromText(other)) << other;
    }
}

TEST(ClockModelRecord, DriftAndMapping) {
    EXPECT_EQ(ClockModel(0, 1, 0, 0, 0).ppm(), 0);
    // (0.9995 - 1) * 1e6 gives -500, with a tolerance because 0.9995 is rounded in binary.
    EXPECT_NEAR(ClockModel(0, 0.9995, 0, 0, 0).ppm(), -500, 1e-6);
    EXPECT_EQ(ClockModel(2.5, 1, 0, 0, 0).referenceTime(10), 12.5);
    // The offset is added after scaling: 2 + 1.001 * 100 = 102.1.
    EXPECT_DOUBLE_EQ(ClockModel(2, 1.001, 0, 0, 0).referenceTime(100), 102.1);
}

TEST(ClockModelRecord, JsonRoundTripAndStrictIntegerPoints) {
    const ClockModel m(-3.25, 1.0001, 0.002, 45.5, 12);
    const Json j = m.toJson();
    EXPECT_TRUE(j.at("points").is_number_integer());
    EXPECT_EQ(ClockModel::fromJson(json::parse(json::dump(j))), m);
    for (const auto& [key, value] : j.items()) {
        EXPECT_THROW(ClockModel::fromJson(without(j, key)), JsonFormatError) << key;
    }
    // A fractional 12.5 must be refused rather than truncated to 12.
    for (Json bad : {Json(12.5), Json(true), Json("12")}) {
        Json k = j;
        k["points"] = bad;
        EXPECT_THROW(ClockModel::fromJson(k), JsonFormatError) << bad.dump();
    }
}

TEST(SyncDecisionRecord, JsonRoundTripKeepsEveryField) {
    const SyncDecision d = sampleDecision();
    const Json j = d.toJson();
    EXPECT_EQ(j.at("status"), "probable");
    EXPECT_TRUE(j.at("recovered").is_boolean());
    EXPECT_EQ(j.size(), 8u);
    EXPECT_EQ(SyncDecision::fromJson(json::parse(json::dump(j))), d);

    // A default decision must also survive the round trip, so fields left at their defaults are
    // still written and readable.
    SyncDecision empty;
    EXPECT_FALSE(empty.recovered);
    EXPECT_EQ(SyncDecision::fromJson(empty.toJson()), empty);
}

TEST(SyncDecisionRecord, StrictReadingRequiresEveryKeyRecoveredIncluded) {
    const Json j = sampleDecision().toJson();
    for (const auto& [key, value] : j.items()) {
        EXPECT_THROW(SyncDecision::fromJson(without(j, key)), JsonFormatError) << key;
    }
    // The checks reach into nested values: a methods array holding a number and an evidence entry
    // without its keys both fail, although the outer kind is right.
    struct Case {
        const char* key;
        Json value;
    } cases[] = {{"status", "Synchronized"}, {"status", 1},
                 {"recovered", 0},           {"methods", Json::array({1})},
                 {"reasons", "text"},        {"model", Json::array()},
                 {"confidence", "0.8"},      {"evidence", Json::array({Json::object()})}};
    for (const auto& c : cases) {
        Json k = j;
        k[c.key] = c.value;
        EXPECT_THROW(SyncDecision::fromJson(k), JsonFormatError) << c.key;
    }
    // Counterpart to the rejected "Synchronized": the same word in lower case is read.
    Json exact = j;
    exact["status"] = "synchronized";
    EXPECT_EQ(SyncDecision::fromJson(exact).status, SyncStatus::synchronized);
}

TEST(SyncDecisionRecord, AcceptedOnlyWhenSynchronized) {
    SyncDecision d;
    for (SyncStatus s : {SyncStatus::probable, SyncStatus::ambiguous, SyncStatus::unmatched}) {
        d.status = s;
        // Well above the default automaticThreshold of 0.82, so high confidence alone does not
        // make a decision accepted.
        d.confidence = 0.99;
        EXPECT_FALSE(d.accepted());
    }
    d.status = SyncStatus::synchronized;
    EXPECT_TRUE(d.accepted());
}
