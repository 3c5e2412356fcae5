#pragma once
// The preparation of a sync run from its media scan: the media table, the
// additional media for recovery, the metadata hints from embedded timecodes,
// and the scan's own entries in the report. Pure.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "brevlund/engine/SyncRunReport.hpp"
#include "brevlund/media/IndexedMedia.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

namespace quenlar {

inline constexpr const char* indexingStatus = "Indexing metadata and media folders…";
inline constexpr const char* unanalysedNote = "Source could not be analyzed · placed at the end of the XML";
inline constexpr const char* stoppedNote = "Analysis stopped · placed at the end of the XML";
inline constexpr const char* stoppedStatus =
    "QNL stopped. Clips without a confirmed match will be placed at the end of the XML.";

// Scan entries by the file URL made from their canonical path.
using MediaTable = std::map<std::filesystem::path, brevlund::IndexedMedia>;

MediaTable mediaTable(const brevlund::MediaIndexSnapshot& snapshot);

// Every scanned file with audio, in the scan's order.
std::vector<std::filesystem::path> additionalMedia(const brevlund::MediaIndexSnapshot& snapshot);

// The camera clips' sources followed by the recorder clips' sources, in
// project order, duplicates kept: the explicit files of the scan.
std::vector<std::filesystem::path> explicitFiles(const brevlund::XMLSyncProject& project);

// For each camera file and reference file whose embedded start timecodes both
// convert at their own rate (or the project's), the offset they imply
// (camera seconds minus reference seconds), keyed by the pair key of the two
// files as the project names them.
std::map<std::string, double> metadataHints(const brevlund::XMLSyncProject& project, const MediaTable& media);

// Adds the scan's time as stage "mediaMetadataScan" (only to a report that
// has stage timings), each scan issue as a failure under its plain path, and
// the scan's cache notes to the report's.
void recordScan(brevlund::SyncRunReport& report, const brevlund::MediaIndexSnapshot& snapshot,
                double scanSeconds);

} // namespace quenlar
