/*
 * Converts the scan records to JSON and back, checking the fields on the way in. A snapshot nests
 * its entries and issues as arrays, and an entry nests its file signature. Optional values are
 * left out when absent and come back as no value, so a record keeps its meaning on a round trip. A
 * key added in one direction must be added in the other.
 */
#include "brevlund/media/IndexedMedia.hpp"

namespace brevlund {

namespace {

// An absent value writes no key at all, not a null; an empty string is still a value and is
// written.
void putOptional(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value)
        object[key] = *value;
}

} // namespace

Json IndexedMedia::toJson() const {
    // A non-finite duration throws while the object is being built, so no partial record comes
    // out.
    Json object{{"signature", signature.toJson()},
                {"duration", json::finite(duration, "duration")},
                {"audioStreamCount", audioStreamCount},
                {"channels", channels},
                {"sampleRate", sampleRate},
                {"hasVideo", hasVideo},
                {"probeBackend", probeBackend}};
    if (fps)
        object["fps"] = json::finite(*fps, "frame rate");
    putOptional(object, "videoCodec", videoCodec);
    putOptional(object, "audioCodec", audioCodec);
    putOptional(object, "creationTime", creationTime);
    putOptional(object, "embeddedTimecode", embeddedTimecode);
    putOptional(object, "cameraMake", cameraMake);
    putOptional(object, "cameraModel", cameraModel);
    putOptional(object, "error", error);
    return object;
}

IndexedMedia IndexedMedia::fromJson(const Json& j) {
    // The signature comes first because the constructor takes it; the remaining fields start at
    // their defaults and are then overwritten.
    IndexedMedia media(MediaFileSignature::fromJson(json::require(j, "signature")));
    media.duration = json::requireDouble(j, "duration");
    media.audioStreamCount = json::requireInt64(j, "audioStreamCount");
    media.channels = json::requireInt64(j, "channels");
    media.sampleRate = json::requireInt64(j, "sampleRate");
    media.fps = json::optionalDouble(j, "fps");
    // No frame rate of zero or below is ever recorded; one in a foreign entry
    // must not reach a timecode division either.
    if (media.fps && !(*media.fps > 0))
        media.fps.reset();
    media.videoCodec = json::optionalString(j, "videoCodec");
    media.audioCodec = json::optionalString(j, "audioCodec");
    media.creationTime = json::optionalString(j, "creationTime");
    media.embeddedTimecode = json::optionalString(j, "embeddedTimecode");
    media.cameraMake = json::optionalString(j, "cameraMake");
    media.cameraModel = json::optionalString(j, "cameraModel");
    media.hasVideo = json::requireBool(j, "hasVideo");
    media.probeBackend = json::requireString(j, "probeBackend");
    media.error = json::optionalString(j, "error");
    return media;
}

Json MediaScanIssue::toJson() const {
    return Json{{"path", path}, {"reason", reason}};
}

MediaScanIssue MediaScanIssue::fromJson(const Json& j) {
    return MediaScanIssue{json::requireString(j, "path"), json::requireString(j, "reason")};
}

Json MediaIndexSnapshot::toJson() const {
    Json j{{"entries", json::recordsJson(entries)}, {"issues", json::recordsJson(issues)}};
    if (!cacheNotes.empty())
        j["cacheNotes"] = cacheNotes;
    return j;
}

MediaIndexSnapshot MediaIndexSnapshot::fromJson(const Json& j) {
    MediaIndexSnapshot snapshot;
    snapshot.entries = json::recordsOf<IndexedMedia>(json::requireArray(j, "entries"));
    snapshot.issues = json::recordsOf<MediaScanIssue>(json::requireArray(j, "issues"));
    // A missing key and a null both mean no notes, which matches toJson leaving an empty list out.
    // contains is asked first so that a missing key is not looked up.
    if (j.contains("cacheNotes") && !j["cacheNotes"].is_null()) {
        for (const Json& line : json::requireArray(j, "cacheNotes"))
            snapshot.cacheNotes.push_back(json::asString(line));
    }
    return snapshot;
}

} // namespace brevlund
