/*
 * Checks the run report's JSON form: what the text looks like, what reading it back accepts, and
 * when writing fails. One fully populated report serves most tests, which change a copy of it or
 * of its JSON and expect an exception. A second, default report shows which members may be absent.
 * The text itself is examined as well as the parsed values, since key order, escaping and number
 * format are lost after parsing. The last test covers the pair key and the media record made from
 * prepared audio.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/engine/SyncRunReport.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;

namespace {

std::string url(const std::filesystem::path& path) {
    return FileURL::absoluteString(path);
}

// Fills the nested model, evidence and support point too, so that a report holding this decision
// exercises each of those levels when written and read.
SyncDecision decision(double offset, double confidence) {
    SyncDecision d;
    d.status = SyncStatus::synchronized;
    d.model = ClockModel(offset, 1.00001, 0.002, 120, 9);
    d.confidence = confidence;
    d.ambiguity = 0.3;
    d.methods = {"fingerprint", "waveform"};
    MethodEvidence e;
    e.method = SyncMethod::waveform;
    e.offset = offset;
    e.confidence = confidence;
    e.support = {SyncSupportPoint{1, 1 + offset, 0.8}};
    d.evidence = {e};
    d.reasons = {"Fingerprint and waveform agree"};
    return d;
}

const std::filesystem::path camA = "/Media/Day 1/A cam.mov";
const std::filesystem::path camB = "/Media/Day 1/B cam.mov";
const std::filesystem::path ref = "/Media/Audio/zoom.wav";

// A complete report whose maps were filled in reverse key order.
SyncRunReport fullReport() {
    SyncRunReport report;
    report.matches[url(camB)] = {SourceSyncMatch{ref, decision(2.5, 0.93)}};
    // A camera without a match keeps its key with an empty list, and the round trip has to
    // preserve that.
    report.matches[url(camA)] = {};
    report.diagnostics = {SyncPairDiagnostic{camB, ref, "direct", decision(2.5, 0.93)}};
    // Failures are keyed in two ways: by pair for a failed comparison, and by a single URL for a
    // file that failed by itself.
    report.failures[pairKey(camA, ref)] = "The file could not be read.";
    report.failures[url(camA)] = "Not a media file: /Media/Day 1/A cam.mov";
    report.graphConflicts = {"Ciclu contradictoriu: a ↔ b"};
    report.seconds = 12.25;
    report.cacheHits = 1;
    report.indexedFiles = 2;
    report.media[url(ref)] = SyncMediaDiagnostic{300.5, 0, 1, "AVFoundation"};
    report.media[url(camB)] = SyncMediaDiagnostic{60, 1, 0, "FFmpeg"};
    // Zero is a value that was set. It must come back as 0, not as an absent optional.
    report.pairCacheHits = 0;
    report.stageSeconds =
        std::map<std::string, double>{{"directComparisons", 3.5}, {"audioPreparation", 8.0}};
    report.maxPairConcurrency = 2;
    report.cacheNotes = std::vector<std::string>{"Analysis cache entry left as it is (not a file): /c/x.f32"};
    return report;
}

// Records, for every object of a JSON text, whether its member names came in
// strictly ascending order, and whether any null appeared.
struct KeyOrderChecker : nlohmann::json_sax<Json> {
    // Holds one list of member names for each object still open, the innermost last.
    std::vector<std::vector<std::string>> stack;
    bool sorted = true;
    bool sawNull = false;
    std::size_t objects = 0;

    // The assignment also yields true, which tells the parser to go on.
    bool null() override { return sawNull = true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        stack.emplace_back();
        ++objects;
        return true;
    }
    // Comparing with the previous name is enough, as order between neighbours carries over to the
    // whole object. The comparison is strict, so a repeated name counts as unsorted too.
    bool key(string_t& name) override {
        if (!stack.back().empty() && !(stack.back().back() < name))
            sorted = false;
        stack.back().push_back(name);
        return true;
    }
    bool end_object() override {
        // Dropping the inner names returns to the parent's list. In {"a":{"z":1},"b":2} the name b
        // is then compared with a, not with z.
        stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false makes sax_parse fail, and with it the assertion in the test.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

TEST(SyncRunReportJson, WritesSortedMembersEscapedSlashesAndPercentEncodedURLs) {
    const std::string text = fullReport().diagnosticsText();

    KeyOrderChecker checker;
    ASSERT_TRUE(Json::sax_parse(text, &checker));
    EXPECT_TRUE(checker.sorted);
    EXPECT_FALSE(checker.sawNull);
    EXPECT_GT(checker.objects, 10u); // nested decisions, models, evidence and support points were checked too

    // Without this check the loop below would pass on a text that has no slash. The text opens
    // with a brace, so the index i - 1 in the loop stays in range.
    ASSERT_NE(text.find('/'), std::string::npos);
    for (std::size_t i = text.find('/'); i != std::string::npos; i = text.find('/', i + 1))
        ASSERT_EQ(text[i - 1], '\\') << "unescaped slash at " << i;
    EXPECT_NE(text.find(R"("file:\/\/\/Media\/Day%201\/B%20cam.mov")"), std::string::npos);
    EXPECT_NE(text.find(R"("file:\/\/\/Media\/Day%201\/A%20cam.mov|file:\/\/\/Media\/Audio\/zoom.wav")"),
              std::string::npos);
    // The search includes the URL prefix because a failure message in the report rightly contains
    // the plain path with its space.
    EXPECT_EQ(text.find("file:\\/\\/\\/Media\\/Day 1"), std::string::npos); // no URL keeps its space
    // The line break and two spaces place the member at the top level of the indented text.
    EXPECT_NE(text.find("\n  \"cacheHits\": 1"),
              std::string::npos); // pretty-printed, integers without fraction
    EXPECT_NE(text.find("\"points\": 9"), std::string::npos);
    EXPECT_NE(text.find("\"engine\": \"1.2.2\""), std::string::npos);
}

TEST(SyncRunReportJson, RoundTripsThroughTheDiagnosticsText) {
    const SyncRunReport report = fullReport();
    EXPECT_EQ(SyncRunReport::fromDiagnosticsText(report.diagnosticsText()), report);
}

TEST(SyncRunReportJson, AReportWithOnlyRequiredFieldsLeavesOutTheOptionalMembers) {
    SyncRunReport report;
    EXPECT_EQ(report.engine, "1.2.2");
    const Json json = report.toJson();
    EXPECT_FALSE(json.contains("pairCacheHits"));
    EXPECT_FALSE(json.contains("stageSeconds"));
    EXPECT_FALSE(json.contains("maxPairConcurrency"));
    EXPECT_FALSE(json.contains("cacheNotes"));
    EXPECT_EQ(json.at("matches"), Json::object());
    EXPECT_EQ(json.at("failures"), Json::object());
    EXPECT_EQ(json.at("media"), Json::object());
    EXPECT_EQ(json.at("diagnostics"), Json::array());
    EXPECT_EQ(json.at("graphConflicts"), Json::array());
    // The ten are the required members, the same names that the missing-member table removes one
    // at a time. Empty maps and lists are still written, while unset optionals are left out
    // instead of appearing as null.
    EXPECT_EQ(json.size(), 10u);
    EXPECT_EQ(report.diagnosticsText().find("null"), std::string::npos);

    const SyncRunReport back = SyncRunReport::fromJson(json);
    EXPECT_FALSE(back.pairCacheHits);
    EXPECT_FALSE(back.stageSeconds);
    EXPECT_FALSE(back.maxPairConcurrency);
    EXPECT_FALSE(back.cacheNotes);
}

class ReportMissingMember : public ::testing::TestWithParam<const char*> {};

TEST_P(ReportMissingMember, IsRefused) {
    Json json = fullReport().toJson();
    // Each run removes one member from an otherwise complete report, so the exception can be put
    // down to that member.
    json.erase(GetParam());
    EXPECT_THROW(SyncRunReport::fromJson(json), JsonFormatError);
}

INSTANTIATE_TEST_SUITE_P(RequiredMembers, ReportMissingMember,
                         ::testing::Values("engine", "matches", "diagnostics", "failures", "graphConflicts",
                                           "seconds", "cacheHits", "indexedFiles", "settings", "media"));

TEST(SyncRunReportJson, NestedMissingMembersAndWrongTypesAreRefused) {
    const Json good = fullReport().toJson();
    auto refused = [&](auto change) {
        // Every change works on a fresh copy, so an earlier fault cannot cause a later refusal.
        Json json = good;
        change(json);
        EXPECT_THROW(SyncRunReport::fromJson(json), JsonFormatError) << json.dump();
    };
    refused([](Json& j) { j["diagnostics"][0].erase("stage"); });
    // A plain path is not enough here; the source has to be a file URL.
    refused([](Json& j) { j["diagnostics"][0]["source"] = "/not/a/url"; });
    refused([](Json& j) { j["matches"][url(camB)][0].erase("decision"); });
    refused([](Json& j) { j["media"][url(ref)].erase("backend"); });
    // A plain numeric conversion in nlohmann's library would cut 1.5 to 1, so the reader has to
    // check the type itself.
    refused([](Json& j) { j["media"][url(ref)]["stream"] = 1.5; });
    refused([](Json& j) { j["cacheHits"] = true; });
    // Being optional allows a member to be absent, not to have the wrong type.
    refused([](Json& j) { j["maxPairConcurrency"] = "2"; });
    refused([](Json& j) { j["stageSeconds"] = Json::array(); });
}

// JSON has no infinity or NaN, and nlohmann's library would write them as null. The exception
// keeps such a value from vanishing, whether it sits at the top level, in a map or inside a
// decision.
TEST(SyncRunReportJson, ANonFiniteNumberFailsTheWrite) {
    auto withSeconds = fullReport();
    withSeconds.seconds = std::numeric_limits<double>::infinity();
    EXPECT_THROW(withSeconds.diagnosticsText(), std::domain_error);

    auto withStage = fullReport();
    (*withStage.stageSeconds)["audioPreparation"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(withStage.diagnosticsText(), std::domain_error);

    auto withDecision = fullReport();
    withDecision.matches[url(camB)][0].decision.confidence = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(withDecision.diagnosticsText(), std::domain_error);

    TempDir dir;
    EXPECT_THROW(withSeconds.write(dir.path() / "report.json"), std::domain_error);
    // The failure must come before the target appears, leaving no empty or partial report behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "report.json"));
}

TEST(SyncRunReportJson, WritesTheFileAtomically) {
    TempDir dir;
    const auto location = dir.path() / "sync report.json";
    fullReport().write(location);
    // The report is built twice, so the bytes must depend on its values alone, and the file must
    // add nothing to the text.
    EXPECT_EQ(readWholeFile(location), fullReport().diagnosticsText());
}

TEST(SyncRunRecords, PairKeyAndMediaDiagnostic) {
    EXPECT_EQ(pairKey(camA, ref), "file:///Media/Day%201/A%20cam.mov|file:///Media/Audio/zoom.wav");
    PreparedAudio audio;
    // The duration follows from the last two numbers: 20000 samples at 8000 per second are 2.5
    // seconds.
    audio.pcm = AnalysisPCM("/cache/x.f32", 8000, 20000);
    audio.selectedStream = 2;
    audio.selectedChannel = 1;
    audio.backend = "FFmpeg";
    const auto media = SyncMediaDiagnostic::of(audio);
    EXPECT_EQ(media.duration, 2.5);
    EXPECT_EQ(media.stream, 2);
    EXPECT_EQ(media.channel, 1);
    EXPECT_EQ(media.backend, "FFmpeg");
}

} // namespace
