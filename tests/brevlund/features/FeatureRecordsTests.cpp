/*
 * Checks the text and JSON forms of the feature records: values are written, read back and
 * compared with exact equality, and damaged documents must raise JsonFormatError. The evidence
 * tests share one valid document, built afresh by evidenceJson for each use, and break one key of
 * it at a time. The other records start from short literal texts or from their own toJson output.
 * The limits behind Match::reliable and the MatchError messages are pinned at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brevlund/core/Errors.hpp"
#include "brevlund/features/FeatureRecords.hpp"

using namespace brevlund;

namespace {

// The second support point writes 3 and 1 as integers, so decoding has to accept an integer where
// a double is stored. The extra key must be skipped, not refused.
Json evidenceJson() {
    return json::parse(R"({"method":"waveform","offset":-12.5,"confidence":0.75,"score":0.5,"margin":0.125,
        "overlap":42.0,"support":[{"cameraTime":1.0,"referenceTime":2.5,"score":0.25},
        {"cameraTime":3,"referenceTime":4.5,"score":1}],"extra":"ignored"})");
}

} // namespace

TEST(SyncMethodText, EveryCaseReadsBackByItsName) {
    const char* names[] = {"legacyEnvelope", "windowEnvelope", "fingerprint",
                           "spectralBands",  "gccPHAT",        "waveform"};
    // The names stand in the order of allSyncMethods, and the loop is bounded by that list alone:
    // a method added there needs a name here, or the array is read past its end.
    for (std::size_t i = 0; i < allSyncMethods.size(); ++i) {
        EXPECT_EQ(syncMethodText(allSyncMethods[i]), names[i]);
        EXPECT_EQ(syncMethodFromText(names[i]), allSyncMethods[i]);
    }
    // Lookup is exact, so a change of case, a trailing space, a bare prefix or empty text gives no
    // method.
    for (const char* other : {"Waveform", "gccphat", "", "waveform ", "legacy"}) {
        EXPECT_FALSE(syncMethodFromText(other)) << other;
    }
}

TEST(MethodEvidenceJson, DecodesTheKeyedFormAndRoundTrips) {
    const MethodEvidence evidence = MethodEvidence::fromJson(evidenceJson());
    EXPECT_EQ(evidence.method, SyncMethod::waveform);
    EXPECT_EQ(evidence.offset, -12.5);
    EXPECT_EQ(evidence.confidence, 0.75);
    EXPECT_EQ(evidence.score, 0.5);
    EXPECT_EQ(evidence.margin, 0.125);
    EXPECT_EQ(evidence.overlap, 42.0);
    ASSERT_EQ(evidence.support.size(), 2u);
    EXPECT_EQ(evidence.support[0], (SyncSupportPoint{1.0, 2.5, 0.25}));
    EXPECT_EQ(evidence.support[1], (SyncSupportPoint{3.0, 4.5, 1.0}));

    // Sums and quotients such as 0.1 + 0.2 have no short decimal form, so equality after the trip
    // through text holds only if dump writes enough digits to restore each double.
    MethodEvidence original{SyncMethod::gccPHAT,         0.1 + 0.2, 1.0 / 3.0, -0.7, 0.0, 1e-9,
                            {{0.1, 0.2, 0.3}, {5, 6, 7}}};
    EXPECT_EQ(MethodEvidence::fromJson(json::parse(json::dump(original.toJson()))), original);
}

TEST(MethodEvidenceJson, StrictReadingRejectsMissingKeysWrongTypesAndUnknownMethods) {
    struct Case {
        const char* key;
        Json value; // null: remove the key
    } cases[] = {
        {"support", nullptr},
        {"method", nullptr},
        {"offset", nullptr},
        {"method", "Waveform"},
        {"method", "wave"},
        {"method", 5},
        {"offset", true},
        {"offset", "1.0"},
        {"confidence", Json::array()},
        {"support", Json::object()},
        {"support", Json::array({1})},
    };
    for (const auto& c : cases) {
        Json j = evidenceJson();
        // Null is the marker for removal, so a row cannot use it to stand for a literal JSON null.
        if (c.value.is_null()) {
            j.erase(c.key);
        } else {
            j[c.key] = c.value;
        }
        EXPECT_THROW(MethodEvidence::fromJson(j), JsonFormatError) << c.key << " = " << c.value.dump();
    }
    // An empty list is valid support, unlike a missing key or a wrong type.
    Json empty = evidenceJson();
    empty["support"] = Json::array();
    EXPECT_TRUE(MethodEvidence::fromJson(empty).support.empty());
}

TEST(MethodEvidenceJson, NonFiniteNumbersAreNeverWritten) {
    // JSON has no literal for these values, so toJson must throw, whether the value sits in a
    // direct field or inside a support point.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        MethodEvidence evidence;
        evidence.margin = bad;
        EXPECT_THROW(evidence.toJson(), std::domain_error);
        MethodEvidence withPoint;
        withPoint.support.push_back({0, bad, 0});
        EXPECT_THROW(withPoint.toJson(), std::domain_error);
    }
}

TEST(AudioLandmarkJson, HashIsAnUnsigned32BitInteger) {
    // Frame distance 3, later bin 100, anchor bin 37.
    const std::uint32_t hash = 3u | (100u / 2) << 8 | (37u / 2) << 16;
    // The bins are halved to 50 and 18 and placed from bits 8 and 16: 3 + 12800 + 1179648 =
    // 1192451.
    EXPECT_EQ(hash, 1192451u);
    EXPECT_EQ(AudioLandmark::fromJson(AudioLandmark{hash, 0.032}.toJson()), (AudioLandmark{1192451u, 0.032}));
    // This is 2^32 - 1, the largest hash accepted. One more, in the list below, must be refused
    // and not wrap to 0.
    EXPECT_EQ(AudioLandmark::fromJson(json::parse(R"({"hash":4294967295,"time":0})")).hash, 4294967295u);
    for (const char* text :
         {R"({"hash":3.7,"time":0})", R"({"hash":-1,"time":0})", R"({"hash":true,"time":0})",
          R"({"hash":4294967296,"time":0})", R"({"hash":"5","time":0})", R"({"time":0})", R"({"hash":5})"}) {
        EXPECT_THROW(AudioLandmark::fromJson(json::parse(text)), JsonFormatError) << text;
    }
}

TEST(AudioFeatureSetJson, KeyedFormRoundTripsAndAcceptsUnequalBands) {
    AudioFeatureSet set(12.5, {0.0, -0.25, 1.5}, 100, {{0.0f, 0.5f}, {1.25f}}, 31.25, {{1192451u, 0.064}},
                        {{0.0, 8.0, 0.75}}, 0.5, 0.125);
    EXPECT_EQ(set.version, 1);
    const AudioFeatureSet back = AudioFeatureSet::fromJson(json::parse(json::dump(set.toJson())));
    EXPECT_EQ(back, set);
    EXPECT_EQ(back.bands[0].size(), 2u);
    EXPECT_EQ(back.bands[1].size(), 1u);

    Json j = set.toJson();
    j["version"] = 12.5;
    EXPECT_THROW(AudioFeatureSet::fromJson(j), JsonFormatError);
    j = set.toJson();
    j.erase("silenceFraction");
    EXPECT_THROW(AudioFeatureSet::fromJson(j), JsonFormatError);
    j = set.toJson();
    // 1e300 is a finite double but far beyond the float range, so it must be refused instead of
    // being narrowed into a band value.
    j["bands"] = Json::array({Json::array({1e300})});
    EXPECT_THROW(AudioFeatureSet::fromJson(j), JsonFormatError);
}

TEST(MatchRecord, JsonReliabilityAndErrors) {
    const Match match{5.0, 0.9, 0.05, 10.0};
    EXPECT_EQ(Match::fromJson(json::parse(json::dump(match.toJson()))), match);
    EXPECT_TRUE(match.reliable());
    // One value below its limit is enough to fail: correlation 0.34, then margin 0.039. The pair
    // 0.35 and 0.04 passes, so both limits are inclusive.
    EXPECT_FALSE((Match{0, 0.34, 0.5, 1}).reliable());
    EXPECT_FALSE((Match{0, 0.9, 0.039, 1}).reliable());
    EXPECT_TRUE((Match{0, 0.35, 0.04, 1}).reliable());
    EXPECT_THROW(Match::fromJson(json::parse(R"({"offset":1,"correlation":1,"margin":1})")), JsonFormatError);

    EXPECT_STREQ(MatchError::shortAudio().what(), "At least 3 seconds of shared audio are required.");
    EXPECT_STREQ(MatchError::silence().what(),
                 "The audio does not contain enough variation for synchronization.");
    EXPECT_EQ(MatchError::silence(), MatchError(MatchError::Case::silence));
    EXPECT_FALSE(MatchError::silence() == MatchError::shortAudio());
    EXPECT_EQ(describe(std::make_exception_ptr(MatchError::shortAudio())),
              "At least 3 seconds of shared audio are required.");
}
