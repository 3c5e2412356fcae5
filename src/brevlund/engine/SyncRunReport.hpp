#pragma once
// The records of one analysis run: a camera's decision against one reference
// file, the record of one pair comparison, the record of one prepared file,
// and the run report that gathers them with the failures, graph conflicts,
// counters, timings and settings. Plain values with their JSON form; the
// report's text form is the diagnostics file.
//
// Files are named inside the records by their FileURL absolute string
// ("file://" + the percent-encoded path; a space is %20).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brevlund/audio/AnalysisPCM.hpp"
#include "brevlund/core/Json.hpp"
#include "brevlund/decision/SyncDecision.hpp"

namespace brevlund {

// The version of the analysis engine written into every report.
inline constexpr std::string_view syncEngineVersion = "1.2.2";

// The key of a camera-reference pair in the failures and the metadata hints:
// camera URL text + "|" + reference URL text.
std::string pairKey(const std::filesystem::path& camera, const std::filesystem::path& reference);

// One camera's decision against one reference file.
struct SourceSyncMatch {
    std::filesystem::path reference;
    SyncDecision decision;

    // Orders one camera's matches best first (stable; higher confidence first,
    // equal confidence by the smaller reference URL text, NaN last) and, when
    // entries after the best have confidence at least 0.6 and lie less than
    // `gap` below it, marks the best and those close competitors `ambiguous`
    // with one shared reason (added once). Changes nothing else; pure.
    static std::vector<SourceSyncMatch> resolvingAmbiguity(std::vector<SourceSyncMatch> matches, double gap);

    // The reason given to the entries marked by resolvingAmbiguity.
    static constexpr std::string_view ambiguityReason =
        "Multiple reference files have similarly close matches";

    Json toJson() const;
    // Strict: every member required. Throws JsonFormatError.
    static SourceSyncMatch fromJson(const Json& json);
    friend bool operator==(const SourceSyncMatch&, const SourceSyncMatch&) = default;
};

// One pair comparison made during a run, with the decision it returned.
struct SyncPairDiagnostic {
    std::filesystem::path source;    // the file whose timing was measured
    std::filesystem::path reference; // the file it was measured against
    std::string stage;               // "direct", "bridge", "auxiliary-anchor" or "recovery"
    SyncDecision decision;

    Json toJson() const;
    static SyncPairDiagnostic fromJson(const Json& json);
    friend bool operator==(const SyncPairDiagnostic&, const SyncPairDiagnostic&) = default;
};

// One file whose audio was prepared in a run.
struct SyncMediaDiagnostic {
    double duration = 0; // seconds of analysis signal
    std::int64_t stream = 0;
    std::int64_t channel = 0;
    std::string backend;

    static SyncMediaDiagnostic of(const PreparedAudio& audio);

    Json toJson() const;
    static SyncMediaDiagnostic fromJson(const Json& json);
    friend bool operator==(const SyncMediaDiagnostic&, const SyncMediaDiagnostic&) = default;
};

// The report of one completed run. A report created with only the required
// fields has `engine` "1.2.2" and the last four fields absent.
struct SyncRunReport {
    std::string engine = std::string(syncEngineVersion);
    std::map<std::string, std::vector<SourceSyncMatch>> matches; // by camera URL text
    std::vector<SyncPairDiagnostic> diagnostics;                 // in order of completion
    std::map<std::string, std::string> failures; // by file URL text or pair key (the model adds plain paths)
    std::vector<std::string> graphConflicts;
    double seconds = 0;
    std::int64_t cacheHits = 0;
    std::int64_t indexedFiles = 0;
    SyncSettings settings;
    std::map<std::string, SyncMediaDiagnostic> media; // by file URL text
    std::optional<std::int64_t> pairCacheHits;
    std::optional<std::map<std::string, double>> stageSeconds;
    std::optional<std::int64_t> maxPairConcurrency;
    // One line per cache entry or cache directory that could not be written
    // during the run (the files were analysed all the same); absent when none.
    std::optional<std::vector<std::string>> cacheNotes;

    // Absent optional members are left out; a non-finite number throws
    // std::domain_error.
    Json toJson() const;
    // Every member required except the four optional ones. Throws JsonFormatError.
    static SyncRunReport fromJson(const Json& json);

    // The diagnostics file: pretty-printed JSON with the members of every
    // object sorted by name, "/" written as "\/". Throws std::domain_error for
    // a non-finite number.
    std::string diagnosticsText() const;
    static SyncRunReport fromDiagnosticsText(std::string_view text);
    // Writes diagnosticsText() atomically; the file system's error passes up.
    void write(const std::filesystem::path& location) const;

    friend bool operator==(const SyncRunReport&, const SyncRunReport&) = default;
};

} // namespace brevlund
