#pragma once
// An imported timeline: the xmeml document that the user exported from the
// editor (or that the folder builder wrote), validated and reduced to what the
// synchronisation needs: the camera clips, the locked reference clips, the
// frame rate, and the bookkeeping that labels, relink and export use later.
// A project never changes after its construction, so it may be read from any
// thread. It keeps the raw bytes, not a document: every later reading parses
// them again.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "brevlund/media/MediaTiming.hpp"

namespace brevlund {

// How cameras and the reference are found in a timeline.
class XMLSyncLayout {
  public:
    enum class Kind { audioTracksToFixedReference, automatic, videoWithExternalAudio, a1a2ToFixedA3 };

    // Cameras' audio on logical audio tracks 1 to n - 1, the locked reference on track n.
    static XMLSyncLayout audioTracksToFixedReference(std::int64_t n) {
        return XMLSyncLayout(Kind::audioTracksToFixedReference, n);
    }
    // Cameras and reference found from the timeline's structure.
    static XMLSyncLayout automatic() { return XMLSyncLayout(Kind::automatic, 0); }
    // The cameras are the video clips; the reference is audio whose file is no camera file.
    static XMLSyncLayout videoWithExternalAudio() { return XMLSyncLayout(Kind::videoWithExternalAudio, 0); }
    // Cameras on A1 and A2 (and V1, V2), the recorder on A3.
    static XMLSyncLayout a1a2ToFixedA3() { return XMLSyncLayout(Kind::a1a2ToFixedA3, 0); }

    Kind kind() const { return kind_; }
    // n of audioTracksToFixedReference; no value for the other cases.
    std::optional<std::int64_t> referenceTrackCount() const {
        return kind_ == Kind::audioTracksToFixedReference ? std::optional<std::int64_t>(n_) : std::nullopt;
    }
    bool isAnchored() const { return kind_ != Kind::videoWithExternalAudio; }
    // The 0-based logical audio track of the reference, or -1.
    std::int64_t referenceIndex() const;
    // audioTracksToFixedReference and a1a2ToFixedA3.
    bool isFixed() const {
        return kind_ == Kind::audioTracksToFixedReference || kind_ == Kind::a1a2ToFixedA3;
    }

    friend bool operator==(const XMLSyncLayout&, const XMLSyncLayout&) = default;

  private:
    XMLSyncLayout(Kind kind, std::int64_t n) : kind_(kind), n_(n) {}
    Kind kind_;
    std::int64_t n_;
};

// One clip of the timeline as the synchronisation sees it.
struct XMLSyncClip {
    std::string id;               // the key of the item it was made from, such as audio-2-1
    std::string name;             // the clip item's name, or the media file's name
    std::int64_t camera = 0;      // the camera number; 0 means not a camera
    std::filesystem::path source; // the media file, absolute and standardised
    double sourceIn = 0;          // seconds into the media file
    double sourceOut = 0;
    double timelineStart = 0; // seconds from the start of the sequence
    double duration = 0;      // seconds on the timeline

    friend bool operator==(const XMLSyncClip&, const XMLSyncClip&) = default;
};

// One clip item of the sequence, as the import read it.
struct XMLSyncItem {
    std::string key;                       // kind-track-clip, 1-based: video-1-3, audio-2-1
    std::optional<std::string> originalID; // the clip item's id attribute, when it has one
    std::string kind;                      // "video" or "audio"
    std::int64_t track = 0;                // 0-based physical track among the tracks of its kind
    std::int64_t logicalTrack = 0;         // video: track; audio: its logical (stereo-combined) track
    std::int64_t position = 0;             // 0-based index among its track's clip items
    std::int64_t start = 0;                // timeline frames at the sequence rate
    std::int64_t end = 0;
    std::int64_t in = 0; // the source in point, in frames of the item's own rate
    XMLFrameRate rate;   // the clip item's rate, else its file's, else the sequence's
    XMLSyncClip clip;
    std::set<std::string> links; // xmeml ids or item keys
    bool enabled = true;

    friend bool operator==(const XMLSyncItem&, const XMLSyncItem&) = default;
};

// The placement of one camera clip: the reference clip it was matched
// against, and reference time minus camera time in seconds (the camera's
// source time t plays at reference source time t + offset).
struct XMLSyncPlacement {
    std::string recorderID;
    double offset = 0;

    friend bool operator==(const XMLSyncPlacement&, const XMLSyncPlacement&) = default;
};

// One clip left unsynchronised by an export, parked after the end of the edit.
struct XMLDeferredClip {
    std::string id;           // the clip's item key
    std::string name;         // the clip's name as read at import
    std::string reason;       // why its group was not placed
    double timelineStart = 0; // seconds: where it now starts

    friend bool operator==(const XMLDeferredClip&, const XMLDeferredClip&) = default;
};

// One parked video clip item that the editor's red-marker script marks.
struct XMLRedMarkerTarget {
    std::int64_t track = 0;      // the video track as the editor shows it (V1 is 1)
    std::int64_t startFrame = 0; // the item's new start and end on the timeline
    std::int64_t endFrame = 0;
    std::filesystem::path sourceURL; // the clip's media; a local file location is an absolute path
    std::string name;
    std::string reason;

    friend bool operator==(const XMLRedMarkerTarget&, const XMLRedMarkerTarget&) = default;
};

// The result of an export with conflict resolution.
struct XMLSyncExportResult {
    std::string data;                           // the new xmeml document
    std::string timelineName;                   // the sequence name written into it
    std::set<std::string> alignedClipIDs;       // camera clips moved into place
    std::vector<XMLDeferredClip> deferred;      // in parking order
    std::vector<XMLRedMarkerTarget> redMarkers; // in parking order
};

// Item key -> the keys of the items that move together with it.
using CompanionMap = std::map<std::string, std::shared_ptr<const std::set<std::string>>>;

class XMLSyncProject {
  public:
    // Reads, validates and lays out an xmeml timeline. Throws XMLExportError
    // with the message for the user, or passes up an XmlDocumentError.
    XMLSyncProject(std::string data, std::filesystem::path sourceURL, XMLSyncLayout layout);

    const std::string& name() const { return name_; }
    const XMLFrameRate& frameRate() const { return frameRate_; }
    const std::vector<XMLSyncClip>& cameraClips() const { return cameraClips_; }
    const std::vector<XMLSyncClip>& recorderClips() const { return recorderClips_; }
    const std::filesystem::path& sourceURL() const { return sourceURL_; }
    const XMLSyncLayout& layout() const { return layout_; }
    // For each logical audio track, the 1-based physical audio tracks it combines.
    const std::vector<std::vector<std::int64_t>>& audioTrackGroups() const { return audioTrackGroups_; }
    std::int64_t videoTrackCount() const { return videoTrackCount_; }

    // Bookkeeping for the labels, relink and export.
    // The xmeml bytes exactly as given.
    const std::string& data() const { return data_; }
    // Every media file a clip item references, once, ordered by path text.
    const std::vector<std::filesystem::path>& allFiles() const { return allFiles_; }
    // Every clip item: video tracks in order, then audio tracks.
    const std::vector<XMLSyncItem>& items() const { return items_; }
    // The position in items() of the item with that key, or no value.
    std::optional<std::size_t> itemIndex(const std::string& key) const;
    // The keys of the locked reference's items (automatic layout only).
    const std::set<std::string>& fixedItemKeys() const { return fixedItemKeys_; }
    // The keys of the items that move with a camera item (its linked video, its
    // other stereo channel), itself included; a key without entry reads as the
    // empty set.
    const std::set<std::string>& companions(const std::string& key) const;
    // The keys that have companions, in ascending order.
    std::vector<std::string> companionKeys() const;

    // --- labels, linked video, missing files and relink ----------------------
    // "A" or "V" and the physical track number of every item that moves with
    // the clip (or of the clip's own item), once each, in natural order (A2
    // before A10), joined with " · ". Empty when no item is found.
    std::string trackLabel(const std::string& clipID) const;
    // The same over the reference clips and the locked reference's items.
    std::string referenceTrackLabel() const;
    // The first video item (enabled or not) that moves with the clip.
    std::optional<XMLSyncClip> linkedVideo(const std::string& clipID) const;
    // The referenced media files that are not on disk now; tested afresh on every call.
    std::vector<std::filesystem::path> missingFiles() const;
    // A new project read from the stored timeline with the media locations
    // replaced (old location -> new location), with this project's source and
    // layout. A new location must be a local file (an absolute path): anything
    // else throws XMLExportError "Media must be on a local drive.". The
    // import's errors pass up. This project is not changed.
    XMLSyncProject relink(const std::map<std::filesystem::path, std::filesystem::path>& mediaURLs) const;

    // --- export ---------------------------------------------------------------
    // Moves every camera group with a valid placement into place against the
    // locked reference, parks every group that cannot be placed after the end
    // of the edit (marked, with its reason) and rewrites the stored timeline.
    // Keys are camera clip ids. Throws XMLExportError; the project is not changed.
    XMLSyncExportResult exportResolvingConflicts(const std::map<std::string, XMLSyncPlacement>& offsets,
                                                 const std::map<std::string, double>& confidence) const;
    // The strict export: every placement must be valid and every move must fit,
    // else the whole export fails with one message. Nothing is parked or
    // marked and the sequence name stays. An empty map returns the stored bytes
    // unchanged.
    std::string exportByOffsets(const std::map<std::string, XMLSyncPlacement>& offsets) const;

  private:
    std::string name_;
    XMLFrameRate frameRate_;
    std::vector<XMLSyncClip> cameraClips_;
    std::vector<XMLSyncClip> recorderClips_;
    std::filesystem::path sourceURL_;
    XMLSyncLayout layout_;
    std::vector<std::vector<std::int64_t>> audioTrackGroups_;
    std::string data_;
    std::vector<std::filesystem::path> allFiles_;
    std::vector<XMLSyncItem> items_;
    std::unordered_map<std::string, std::size_t> itemIndex_; // item key -> position in items_
    std::set<std::string> fixedItemKeys_;
    std::int64_t videoTrackCount_ = 0;
    // Members of one group share one set.
    CompanionMap companions_;
};

} // namespace brevlund
