/*
 * Builds a new xmeml version 5 timeline as text from one recorder and a list of camera clips. The
 * input is checked first, then seconds become frames at one timeline rate and a common shift keeps
 * every start at frame 0 or later. Two video tracks follow, then one audio track per recorder
 * channel, all drawing their file elements from one shared FileElements, and the sequence is
 * wrapped around them last. Bad input, a clip that rounds to no frames or an overlap on one
 * camera's track throws XMLExportError, so no partial document is returned.
 */
#include "brevlund/timeline/XMLDocumentWriter.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/platform/UnicodeNormalization.hpp"
#include "brevlund/platform/XmlUnicode.hpp"

namespace brevlund::ResolveXML {

namespace {

// 2^61, which a double holds exactly. An end is the sum of an offset, the shift and a length, each
// at most this large, so it stays within the signed 64-bit range.
constexpr double twoToThe61 = 2305843009213693952.0;

bool isSupported(const XMLFrameRate& rate) {
    auto supported = XMLFrameRate::supported();
    return std::find(supported.begin(), supported.end(), rate) != supported.end();
}

// Seconds (or an offset) to frames at a rate, halves away from zero. The
// checks before every call keep the product below 2^61.
std::int64_t frames(double seconds, const XMLFrameRate& rate) {
    return rate.frames(seconds);
}

std::string number(std::int64_t value) {
    return integerText(value);
}

std::string escape(std::string_view text) {
    // Cleaning comes before escaping, so the loop sees the final characters. It can go byte by
    // byte because the five escaped characters are ASCII and never occur inside a multi-byte UTF-8
    // sequence.
    std::string kept = keepingXmlCharacters(replacingInvalidUTF8(text));
    std::string result;
    result.reserve(kept.size());
    // One pass writes each character once, which is what replacing "&" first
    // and then the others over the whole text gives.
    for (char c : kept) {
        switch (c) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        case '"':
            result += "&quot;";
            break;
        case '\'':
            result += "&apos;";
            break;
        default:
            result += c;
        }
    }
    return result;
}

std::string fileName(const XMLMedia& media) {
    return lastPathComponent(media.url);
}

// The pointer refers into the caller's list, which must outlive this. The position goes into the
// clip item id, so ids stay distinct and tied to the input order after the clips are sorted.
struct PlacedCamera {
    const XMLCameraClip* clip = nullptr;
    std::int64_t position = 0; // 1-based position in the input list
    std::int64_t offsetFrames = 0;
};

// Hands out one id per file and describes each file in full only once. Its answers depend on the
// calls before, so the texts belong in the document in call order, with the definition ahead of
// its references.
class FileElements {
  public:
    explicit FileElements(XMLFrameRate timelineRate) : timelineRate_(timelineRate) {}

    std::string element(const XMLMedia& media) {
        // The standardised path is the key, so spellings that standardise alike share one id.
        std::string key = FileURL::standardized(media.url).string();
        auto found = ids_.find(key);
        std::string id = found != ids_.end() ? found->second : "file-" + number(ids_.size() + 1);
        ids_[key] = id;
        // The insertion succeeds only the first time. For a recorder with two channels, not used
        // before, channel 1 carries the full definition and channel 2 just the reference.
        if (!described_.insert(key).second)
            return "<file id=\"" + id + "\"/>";

        // A file without video has no rate of its own, so its duration is counted at the
        // timeline's rate.
        XMLFrameRate rate = media.videoRate.value_or(timelineRate_);
        std::string text = "<file id=\"" + id + "\"><name>" + escape(fileName(media)) + "</name><pathurl>" +
                           escape(FileURL::absoluteString(media.url)) + "</pathurl>" + rate.xml() +
                           "<duration>" + number(frames(media.duration, rate)) + "</duration><media>";
        if (media.videoRate) {
            text += "<video><samplecharacteristics>" + media.videoRate->xml() + "<width>" +
                    number(media.width) + "</width><height>" + number(media.height) +
                    "</height><anamorphic>FALSE</anamorphic><pixelaspectratio>square</pixelaspectratio>"
                    "<fielddominance>none</fielddominance></samplecharacteristics></video>";
        }
        if (media.audioChannels >= 1) {
            text += "<audio><samplecharacteristics><samplerate>" + number(media.sampleRate) +
                    "</samplerate></samplecharacteristics><channelcount>" + number(media.audioChannels) +
                    "</channelcount></audio>";
        }
        return text + "</media></file>";
    }

  private:
    XMLFrameRate timelineRate_;
    std::map<std::string, std::string> ids_;
    std::set<std::string> described_;
};

} // namespace

std::string document(const std::string& name, const XMLMedia& recorder,
                     const std::vector<XMLCameraClip>& cameras, std::optional<XMLFrameRate> frameRate) {
    // Refuses NaN as well, and infinity, which a plain comparison with zero would let through.
    auto positiveFinite = [](double value) { return std::isfinite(value) && value > 0; };

    if (cameras.empty() || recorder.audioChannels < 1 || !positiveFinite(recorder.duration))
        throw XMLExportError("The timeline requires video clips and a recorder with audio.");

    for (const XMLCameraClip& camera : cameras) {
        if ((camera.camera != 1 && camera.camera != 2) || !camera.media.videoRate ||
            !std::isfinite(camera.offset) || !positiveFinite(camera.media.duration))
            throw XMLExportError("Invalid video clip or offset: " + fileName(camera.media));
        // Measured in seconds on the recorder's clock. With a 60 s recorder, a 15 s clip at -10
        // overlaps from 0 to 5 and passes; one at 60 only touches the end and is refused.
        double overlapStart = std::max(camera.offset, 0.0);
        double overlapEnd = std::min(recorder.duration, camera.offset + camera.media.duration);
        if (!(overlapStart < overlapEnd))
            throw XMLExportError("Clip does not overlap the recorder: " + fileName(camera.media));
    }

    // Reading the first camera's rate relies on the checks above: the list is not empty and each
    // clip has a video rate.
    const XMLFrameRate rate = frameRate.value_or(*cameras.front().media.videoRate);
    if (!isSupported(rate))
        throw XMLExportError("The timeline frame rate must be a supported standard value.");

    auto checkMedia = [](const XMLMedia& media) {
        // The factor 120 bounds the frame count for rates up to 120 frames a second, so one check
        // covers both the timeline's rate and the file's own.
        bool valid = !media.url.empty() && media.duration * 120 < twoToThe61 && media.sampleRate > 0;
        if (valid && media.videoRate)
            valid = isSupported(*media.videoRate) && media.width > 0 && media.height > 0;
        if (!valid)
            throw XMLExportError("Invalid media metadata: " + fileName(media));
    };
    checkMedia(recorder);
    for (const XMLCameraClip& camera : cameras)
        checkMedia(camera.media);

    const double fps = rate.value();
    for (const XMLCameraClip& camera : cameras) {
        // Negative offsets are allowed, hence the absolute value. This must precede the conversion
        // to frames below.
        if (!(fps * std::fabs(camera.offset) < twoToThe61))
            throw XMLExportError("The offset cannot be represented in frames.");
    }

    std::vector<PlacedCamera> placed;
    std::int64_t smallestOffset = 0;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        std::int64_t offsetFrames = frames(cameras[i].offset, rate);
        placed.push_back(PlacedCamera{&cameras[i], static_cast<std::int64_t>(i) + 1, offsetFrames});
        smallestOffset = i == 0 ? offsetFrames : std::min(smallestOffset, offsetFrames);
    }
    // Offsets of -48 and 24 frames give a shift of 48: the clips start at 0 and 72, and the
    // recorder at 48.
    const std::int64_t shift = smallestOffset < 0 ? -smallestOffset : 0;
    const std::int64_t recorderFrames = frames(recorder.duration, rate);
    // A positive duration can still round to nothing: 0.01 s at 25 frames a second is a quarter of
    // a frame.
    if (recorderFrames < 1)
        throw XMLExportError("The recorder is shorter than one timeline frame.");

    FileElements files(rate);
    std::int64_t sequenceEnd = shift + recorderFrames;
    std::string videoTracks;
    // The camera number is the track number. Both tracks are written even when one has no clips.
    for (std::int64_t track = 1; track <= 2; ++track) {
        std::vector<PlacedCamera> onTrack;
        std::copy_if(placed.begin(), placed.end(), std::back_inserter(onTrack),
                     [&](const PlacedCamera& camera) { return camera.clip->camera == track; });
        // Sorted by start, a clip needs comparing only with the one before it. Equal offsets keep
        // their input order.
        std::stable_sort(onTrack.begin(), onTrack.end(), [](const PlacedCamera& a, const PlacedCamera& b) {
            return a.clip->offset < b.clip->offset;
        });

        std::string text = "<track>";
        // Below any shifted start, so the first clip always passes the overlap test.
        std::int64_t previousEnd = -1;
        for (const PlacedCamera& camera : onTrack) {
            const XMLMedia& media = camera.clip->media;
            std::int64_t start = camera.offsetFrames + shift;
            std::int64_t length = frames(media.duration, rate);
            if (length < 1)
                throw XMLExportError("Clip is shorter than one frame: " + fileName(media));
            std::int64_t end = start + length;
            // A clip may start exactly where the previous one ends, since the end is exclusive.
            if (start < previousEnd)
                throw XMLExportError(
                    "Two clips from camera " + number(track) +
                    " overlap on the same track. Check the offsets or deselect one of them for "
                    "the XML.");
            sequenceEnd = std::max(sequenceEnd, end);
            previousEnd = end;
            // Start and end count timeline frames, but duration, in and out count the clip's own.
            // A 10 s clip at 50 frames a second on a 25 timeline spans 250 frames and has an out
            // of 500.
            std::string sourceFrames = number(frames(media.duration, *media.videoRate));
            text += "<clipitem id=\"camera-" + number(track) + "-" + number(camera.position) + "\"><name>" +
                    escape(fileName(media)) + "</name><enabled>TRUE</enabled><duration>" + sourceFrames +
                    "</duration>" + media.videoRate->xml() + "<start>" + number(start) + "</start><end>" +
                    number(end) + "</end><in>0</in><out>" + sourceFrames + "</out>" + files.element(media) +
                    "<sourcetrack><mediatype>video</mediatype><trackindex>1</trackindex></sourcetrack></"
                    "clipitem>";
        }
        videoTracks += text + "<enabled>TRUE</enabled><locked>FALSE</locked></track>";
    }

    std::string audioTracks;
    const std::string recorderName = escape(fileName(recorder));
    // Each channel gets its own track with the same recorder span; the source track index picks
    // the channel. Duration and out use the timeline's rate here, matching the rate written in the
    // item.
    for (std::int64_t channel = 1; channel <= recorder.audioChannels; ++channel) {
        audioTracks +=
            "<track><clipitem id=\"recorder-" + number(channel) + "\"><name>" + recorderName + " \u00B7 CH " +
            number(channel) + "</name><enabled>TRUE</enabled><duration>" + number(recorderFrames) +
            "</duration>" + rate.xml() + "<start>" + number(shift) + "</start><end>" +
            number(shift + recorderFrames) + "</end><in>0</in><out>" + number(recorderFrames) + "</out>" +
            files.element(recorder) + "<sourcetrack><mediatype>audio</mediatype><trackindex>" +
            number(channel) +
            "</trackindex></sourcetrack></clipitem><enabled>TRUE</enabled><locked>FALSE</locked></track>";
    }

    // The picture size comes from the first clip in the input list, not the earliest on the
    // timeline; the default frame rate comes from the same clip.
    const XMLMedia& firstCamera = cameras.front().media;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n"
           "<xmeml version=\"5\"><sequence id=\"quenlar-sequence\"><name>" +
           escape(name) + "</name><duration>" + number(sequenceEnd) + "</duration>" + rate.xml() +
           "<timecode>" + rate.xml() +
           "<string>00:00:00:00</string><frame>0</frame><displayformat>NDF</displayformat></"
           "timecode><media><video>"
           "<format><samplecharacteristics>" +
           rate.xml() + "<width>" + number(firstCamera.width) + "</width><height>" +
           number(firstCamera.height) +
           "</height><anamorphic>FALSE</anamorphic><pixelaspectratio>square</pixelaspectratio>"
           "<fielddominance>none</fielddominance></samplecharacteristics></format>" +
           videoTracks +
           "</video><audio><format><samplecharacteristics><samplerate>48000</samplerate></"
           "samplecharacteristics>"
           "</format>" +
           audioTracks + "</audio></media></sequence></xmeml>";
}

} // namespace brevlund::ResolveXML
