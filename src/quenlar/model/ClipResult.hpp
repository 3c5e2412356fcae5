#pragma once
// One reviewable result row per camera clip, the rule that makes a row ready
// to align, the user's review edits, and the order in which rows are shown.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/timeline/XMLSyncProject.hpp"

namespace quenlar {

// A plain value; the model's list holds the rows and readers get copies.
// Times are seconds.
struct ClipResult {
    std::string id; // the XMLSyncClip id of its camera clip
    std::int64_t camera = 0;
    std::string trackLabel;
    std::string name;
    std::filesystem::path source;
    std::optional<std::filesystem::path> videoSource;
    double videoTimeOffset = 0; // added to a source time, gives the same instant in the video's source
    double videoIn = 0;
    double videoOut = std::numeric_limits<double>::infinity();
    std::optional<std::filesystem::path> recorder;
    std::optional<std::string> recorderID;
    double offset = 0; // reference time minus camera time
    double correlation = 0;
    double driftPPM = 0;
    std::vector<std::string> methods;
    bool trusted = false;
    bool reviewed = false;
    bool includeInXML = true;
    std::string note;
    std::optional<std::string> deferredReason;
    double sourceIn = 0;
    double sourceOut = 0;
    double recorderIn = 0;
    double recorderOut = 0;

    // A fresh row for a camera clip: the clip's identity and range, the given
    // track label and note, every other field at its default.
    static ClipResult fresh(const brevlund::XMLSyncClip& clip, std::string trackLabel, std::string note = {});

    // Included, trusted or reviewed, with a reference clip and a finite offset:
    // what the export needs to move the clip into place.
    bool isAlignable() const;
    // Alignable and not put at the end by the last export.
    bool isReady() const;

    // The review edits. The first two return whether the row changed.
    // Including a clip again takes back the last export's reason for parking it.
    bool setIncluded(bool included);
    // A new finite offset is the user's own: the row needs confirming again.
    // A non-finite or unchanged value changes nothing.
    bool setOffset(double newOffset);
    // The user vouches for the match: the clip is included and ready to align
    // when its offset is finite.
    void confirm();
};

inline constexpr const char* offsetEditedNote = "Offset edited · review and confirm";
inline constexpr const char* confirmedNote = "Confirmed · ready to align";

// Ready rows first, then the others, each group in its previous order.
std::vector<ClipResult> organized(std::vector<ClipResult> rows);

// The number of ready rows.
std::size_t readyCount(const std::vector<ClipResult>& rows);

} // namespace quenlar
