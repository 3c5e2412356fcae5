// The export commands: the synchronized timeline with its diagnostics and
// red-marker side files, and the diagnostics report on its own.

#include <system_error>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/timeline/ResolveRedMarkers.hpp"
#include "quenlar/model/Model.hpp"

namespace quenlar {

using namespace brevlund;
namespace fs = std::filesystem;

namespace {

std::string count(std::size_t n) {
    return integerText(static_cast<std::int64_t>(n));
}

// A side file: the stem of the chosen timeline with a new extension, beside it.
fs::path sideFile(const fs::path& timeline, const std::string& extension) {
    return timeline.parent_path() / (timeline.stem().string() + "." + extension);
}

// The path with its symbolic links resolved as far as it exists.
fs::path resolvingSymlinks(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

// Whether writing to `chosen` would overwrite the source timeline: the same
// path once links are resolved, or another name for the same file (a bind
// mount, a case-insensitive volume).
bool isSourceTimeline(const fs::path& chosen, const fs::path& source) {
    if (resolvingSymlinks(chosen) == resolvingSymlinks(source))
        return true;
    std::error_code error;
    return fs::equivalent(chosen, source, error) && !error;
}

} // namespace

void Model::exportXML() {
    if (!project_ || busy_ || results_.empty())
        return;

    std::map<std::string, XMLSyncPlacement> placements;
    std::map<std::string, double> confidences;
    for (const ClipResult& row : results_) {
        // Each export decides anew which clips go to the end: a deferred
        // reason of an earlier export does not hold a row back.
        if (!row.isAlignable())
            continue;
        placements[row.id] = XMLSyncPlacement{*row.recorderID, row.offset};
        confidences[row.id] = row.correlation;
    }

    XMLSyncExportResult result;
    try {
        result = project_->exportResolvingConflicts(placements, confidences);
    } catch (...) {
        setError(describe(std::current_exception()));
        return;
    }

    std::map<std::string, std::string> deferredReasons;
    for (const XMLDeferredClip& clip : result.deferred)
        deferredReasons.emplace(clip.id, clip.reason);
    for (std::size_t index = 0; index < results_.size(); ++index) {
        ClipResult row = results_[index];
        auto reason = deferredReasons.find(row.id);
        row.deferredReason =
            reason == deferredReasons.end() ? std::nullopt : std::optional<std::string>(reason->second);
        if (row.deferredReason)
            row.note = *row.deferredReason + " · placed at the end of the XML";
        else if (result.alignedClipIDs.contains(row.id))
            row.note = "Aligned in XML · locked reference";
        updateResult(index, std::move(row));
    }
    organizeResults();

    const std::string aligned = count(result.alignedClipIDs.size());
    const std::string deferred = count(result.deferred.size());
    SavePanelRequest request;
    request.contentTypes = {ContentType::xml};
    request.suggestedName = project_->sourceURL().stem().string() + "-QNL.xml";
    request.message =
        aligned + " clips aligned · " + deferred + " unmatched at the end. The reference remains locked.";
    std::optional<fs::path> chosen = panels_ ? panels_->runSave(request) : std::nullopt;
    if (!chosen || chosen->empty())
        return;

    if (isSourceTimeline(*chosen, project_->sourceURL())) {
        setError(std::string("Save the synchronized XML with a new name."));
        return;
    }

    try {
        writeFileAtomically(*chosen, result.data);
    } catch (...) {
        setError(describe(std::current_exception()));
        return;
    }

    if (lastReport_) {
        try {
            lastReport_->write(sideFile(*chosen, "diagnostic.json"));
        } catch (...) {
            setError("XML saved. Could not save diagnostics: " + describe(std::current_exception()));
        }
    }

    std::string status = "XML EXPORT · " + aligned + " aligned · " + deferred + " UNMATCHED at the end.";
    if (!result.redMarkers.empty()) {
        try {
            writeFileAtomically(sideFile(*chosen, "red-markers.lua"),
                                ResolveRedMarkers::script(result.timelineName, result.redMarkers));
            status += " The Resolve red-marker script was saved next to the XML.";
        } catch (...) {
            setError("XML saved. Could not save the Resolve red-marker script: " +
                     describe(std::current_exception()));
        }
    }
    setStatus(std::move(status));
}

void Model::exportDiagnostics() {
    // Not refused while busy: the report of the last run can be saved meanwhile.
    if (!lastReport_)
        return;
    // The panel runs a nested event loop in which a job may end and clear the
    // report, so the report saved is the one the command was given.
    const SyncRunReport report = *lastReport_;
    SavePanelRequest request;
    request.contentTypes = {ContentType::json};
    request.suggestedName = "Quenlar-v1.3.0-diagnostic.json";
    std::optional<fs::path> chosen = panels_ ? panels_->runSave(request) : std::nullopt;
    if (!chosen || chosen->empty())
        return;
    try {
        report.write(*chosen);
    } catch (...) {
        setError(describe(std::current_exception()));
    }
}

} // namespace quenlar
