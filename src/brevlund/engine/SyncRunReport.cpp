/*
 * Turns the records of a run into JSON and back. Each record writes and reads its own members, and
 * the run report calls on them for its nested lists and maps, so both directions must use the same
 * member names. Writing goes from toJson through diagnosticsText to write; reading goes from
 * fromDiagnosticsText to fromJson. The readers check the shape of what they are given and throw at
 * the first mismatch, so no half-filled record is returned.
 */
#include "brevlund/engine/SyncRunReport.hpp"

#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/FileURL.hpp"

namespace brevlund {

namespace {

// Being noreturn, it lets the code after a failed check count on that check, as requireURL does
// when it dereferences its optional.
[[noreturn]] void fail(const std::string& what) {
    throw JsonFormatError(what);
}

Json urlJson(const std::filesystem::path& url) {
    return FileURL::absoluteString(url);
}

std::filesystem::path requireURL(const Json& object, std::string_view key) {
    const std::string text = json::requireString(object, key);
    auto path = FileURL::pathFromString(text);
    if (!path)
        fail("not a file URL: " + std::string(key));
    return *path;
}

// The check matters because items() would also walk an array, handing out its indices as keys.
const Json& requireObjectMember(const Json& object, std::string_view key) {
    const Json& value = json::require(object, key);
    if (!value.is_object())
        fail("expected an object: " + std::string(key));
    return value;
}

} // namespace

std::string pairKey(const std::filesystem::path& camera, const std::filesystem::path& reference) {
    return FileURL::absoluteString(camera) + "|" + FileURL::absoluteString(reference);
}

// --- SourceSyncMatch ---------------------------------------------------------

Json SourceSyncMatch::toJson() const {
    return Json{{"reference", urlJson(reference)}, {"decision", decision.toJson()}};
}

SourceSyncMatch SourceSyncMatch::fromJson(const Json& j) {
    SourceSyncMatch match;
    match.reference = requireURL(j, "reference");
    match.decision = SyncDecision::fromJson(json::require(j, "decision"));
    return match;
}

// --- SyncPairDiagnostic ------------------------------------------------------

Json SyncPairDiagnostic::toJson() const {
    return Json{{"source", urlJson(source)},
                {"reference", urlJson(reference)},
                {"stage", stage},
                {"decision", decision.toJson()}};
}

SyncPairDiagnostic SyncPairDiagnostic::fromJson(const Json& j) {
    SyncPairDiagnostic diagnostic;
    diagnostic.source = requireURL(j, "source");
    diagnostic.reference = requireURL(j, "reference");
    diagnostic.stage = json::requireString(j, "stage");
    diagnostic.decision = SyncDecision::fromJson(json::require(j, "decision"));
    return diagnostic;
}

// --- SyncMediaDiagnostic -----------------------------------------------------

SyncMediaDiagnostic SyncMediaDiagnostic::of(const PreparedAudio& audio) {
    SyncMediaDiagnostic media;
    // The cast keeps the fraction whatever type the rate has: 24000 frames at 16000 per second
    // give 1.5.
    media.duration = static_cast<double>(audio.pcm.frameCount) / audio.pcm.sampleRate;
    media.stream = audio.selectedStream;
    media.channel = audio.selectedChannel;
    media.backend = audio.backend;
    return media;
}

Json SyncMediaDiagnostic::toJson() const {
    // nlohmann would write NaN or infinity as null; json::finite throws instead, so the number
    // cannot get lost unnoticed.
    return Json{{"duration", json::finite(duration, "media duration")},
                {"stream", stream},
                {"channel", channel},
                {"backend", backend}};
}

SyncMediaDiagnostic SyncMediaDiagnostic::fromJson(const Json& j) {
    SyncMediaDiagnostic media;
    media.duration = json::requireDouble(j, "duration");
    media.stream = json::requireInt64(j, "stream");
    media.channel = json::requireInt64(j, "channel");
    media.backend = json::requireString(j, "backend");
    return media;
}

// --- SyncRunReport -----------------------------------------------------------

Json SyncRunReport::toJson() const {
    // Starts as an object, not as a default Json, because that is null: a run without matches must
    // be written as {} for requireObjectMember to accept it on reading. The same holds for the
    // failures and the media.
    Json matchesJson = Json::object();
    for (const auto& [camera, list] : matches) {
        matchesJson[camera] = json::recordsJson(list);
    }
    Json failuresJson = Json::object();
    for (const auto& [key, text] : failures)
        failuresJson[key] = text;
    Json mediaJson = Json::object();
    for (const auto& [key, entry] : media)
        mediaJson[key] = entry.toJson();

    Json report = Json::object();
    report["engine"] = engine;
    report["matches"] = std::move(matchesJson);
    report["diagnostics"] = json::recordsJson(diagnostics);
    report["failures"] = std::move(failuresJson);
    report["graphConflicts"] = graphConflicts;
    report["seconds"] = json::finite(seconds, "run seconds");
    report["cacheHits"] = cacheHits;
    report["indexedFiles"] = indexedFiles;
    report["settings"] = settings.toJson();
    report["media"] = std::move(mediaJson);
    // The test is on the optional, not on its value, so a count of 0 is still written.
    if (pairCacheHits)
        report["pairCacheHits"] = *pairCacheHits;
    if (stageSeconds) {
        // A present but empty map becomes {} and reads back as present and empty, so the round
        // trip keeps it apart from an absent one.
        Json stages = Json::object();
        for (const auto& [stage, value] : *stageSeconds)
            stages[stage] = json::finite(value, "stage seconds");
        report["stageSeconds"] = std::move(stages);
    }
    if (maxPairConcurrency)
        report["maxPairConcurrency"] = *maxPairConcurrency;
    if (cacheNotes)
        report["cacheNotes"] = *cacheNotes;
    return report;
}

SyncRunReport SyncRunReport::fromJson(const Json& j) {
    SyncRunReport report;
    // The engine text is kept as read and not compared with syncEngineVersion.
    report.engine = json::requireString(j, "engine");
    for (const auto& [camera, list] : requireObjectMember(j, "matches").items()) {
        if (!list.is_array())
            fail("expected an array of matches");
        report.matches.emplace(camera, json::recordsOf<SourceSyncMatch>(list));
    }
    report.diagnostics = json::recordsOf<SyncPairDiagnostic>(json::requireArray(j, "diagnostics"));
    for (const auto& [key, text] : requireObjectMember(j, "failures").items())
        report.failures.emplace(key, json::asString(text));
    for (const Json& entry : json::requireArray(j, "graphConflicts"))
        report.graphConflicts.push_back(json::asString(entry));
    report.seconds = json::requireDouble(j, "seconds");
    report.cacheHits = json::requireInt64(j, "cacheHits");
    report.indexedFiles = json::requireInt64(j, "indexedFiles");
    report.settings = SyncSettings::fromJson(json::require(j, "settings"));
    for (const auto& [key, entry] : requireObjectMember(j, "media").items())
        report.media.emplace(key, SyncMediaDiagnostic::fromJson(entry));
    report.pairCacheHits = json::optionalInt64(j, "pairCacheHits");
    // contains must come first: on a const Json, operator[] has undefined behaviour for a missing
    // key. A null counts as absent.
    if (j.contains("stageSeconds") && !j["stageSeconds"].is_null()) {
        const Json& stages = j["stageSeconds"];
        if (!stages.is_object())
            fail("expected an object: stageSeconds");
        std::map<std::string, double> values;
        for (const auto& [stage, value] : stages.items())
            values.emplace(stage, json::asDouble(value));
        report.stageSeconds = std::move(values);
    }
    report.maxPairConcurrency = json::optionalInt64(j, "maxPairConcurrency");
    if (j.contains("cacheNotes") && !j["cacheNotes"].is_null()) {
        std::vector<std::string> notes;
        for (const Json& line : json::requireArray(j, "cacheNotes"))
            notes.push_back(json::asString(line));
        report.cacheNotes = std::move(notes);
    }
    return report;
}

std::string SyncRunReport::diagnosticsText() const {
    // nlohmann keeps object members sorted by name at every depth. It writes a
    // forward slash unescaped; a slash can only occur inside a string, so
    // every one in the text is escaped afterwards.
    const std::string plain = json::dump(toJson(), 2);
    std::string text;
    text.reserve(plain.size() + plain.size() / 8);
    for (char c : plain) {
        if (c == '/')
            text += '\\';
        text += c;
    }
    return text;
}

// No step undoes the escaping, since "\/" is a standard JSON escape that the parser reads as a
// slash.
SyncRunReport SyncRunReport::fromDiagnosticsText(std::string_view text) {
    return fromJson(json::parse(text));
}

void SyncRunReport::write(const std::filesystem::path& location) const {
    // The whole text exists before the file is touched, so a non-finite number throws without
    // changing the file at `location`.
    writeFileAtomically(location, diagnosticsText());
}

} // namespace brevlund
