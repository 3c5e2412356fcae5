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
#include <vector>

#include "brevlund/MediaTiming.hpp"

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
    XMLSyncClip clip;
    std::set<std::string> links; // xmeml ids or item keys
    bool enabled = true;

    friend bool operator==(const XMLSyncItem&, const XMLSyncItem&) = default;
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
    // The keys of the locked reference's items (automatic layout only).
    const std::set<std::string>& fixedItemKeys() const { return fixedItemKeys_; }
    // The keys of the items that move with a camera item (its linked video, its
    // other stereo channel), itself included; a key without entry reads as the
    // empty set.
    const std::set<std::string>& companions(const std::string& key) const;
    // The keys that have companions, in ascending order.
    std::vector<std::string> companionKeys() const;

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
    std::set<std::string> fixedItemKeys_;
    std::int64_t videoTrackCount_ = 0;
    // Members of one group share one set.
    CompanionMap companions_;
};

} // namespace brevlund
