/*
 * Builds result rows from imported clips and decides which of them are ready for export. Edits
 * change a row's offset, inclusion or approval, and isReady() is computed afresh from those
 * fields, so ordering and counting follow the current state.
 */
#include "quenlar/model/ClipResult.hpp"

#include <algorithm>
#include <cmath>

namespace quenlar {

ClipResult ClipResult::fresh(const brevlund::XMLSyncClip& clip, std::string trackLabel, std::string note) {
    ClipResult row;
    row.id = clip.id;
    row.camera = clip.camera;
    row.trackLabel = std::move(trackLabel);
    row.name = clip.name;
    row.source = clip.source;
    row.sourceIn = clip.sourceIn;
    row.sourceOut = clip.sourceOut;
    row.note = std::move(note);
    return row;
}

bool ClipResult::isAlignable() const {
    return includeInXML && (trusted || reviewed) && recorderID.has_value() && std::isfinite(offset);
}

bool ClipResult::isReady() const {
    return !deferredReason.has_value() && isAlignable();
}

bool ClipResult::setIncluded(bool included) {
    if (included == includeInXML)
        return false;
    includeInXML = included;
    // Including a row again drops its deferral, which would otherwise keep isReady() false;
    // excluding leaves it in place.
    if (included)
        deferredReason.reset();
    return true;
}

bool ClipResult::setOffset(double newOffset) {
    if (!std::isfinite(newOffset) || newOffset == offset)
        return false;
    offset = newOffset;
    // Both approvals belonged to the old offset, so the row stops being alignable until one is set
    // again, as confirm() does.
    trusted = false;
    reviewed = false;
    deferredReason.reset();
    note = offsetEditedNote;
    return true;
}

// Does not supply a recorder or check the offset, so a confirmed row can still be unready.
void ClipResult::confirm() {
    reviewed = true;
    includeInXML = true;
    deferredReason.reset();
    note = confirmedNote;
}

// For example, rows a, b, c, d with only b and d ready become b, d, a, c.
std::vector<ClipResult> organized(std::vector<ClipResult> rows) {
    // A stable partition is exactly "ready first, each group by previous position".
    std::stable_partition(rows.begin(), rows.end(), [](const ClipResult& row) { return row.isReady(); });
    return rows;
}

std::size_t readyCount(const std::vector<ClipResult>& rows) {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const ClipResult& row) { return row.isReady(); }));
}

} // namespace quenlar
