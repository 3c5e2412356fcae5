/*
 * Turns a list of inspected media files into an xmeml timeline and wraps it as a sync project.
 * document() separates the reference from the other files, takes the sequence rate from them,
 * sorts them into device groups, and lays each group's files end to end on its own pair of tracks.
 * Writer emits the single clips and numbers their file elements, while document() keeps positions,
 * ids and clip counts. The reference has to be written after the groups, because build() tells the
 * layout to look for it on audio track groupCount + 1.
 */
#include "brevlund/timeline/FolderTimeline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/platform/UnicodeNormalization.hpp"
#include "brevlund/platform/XmlDocument.hpp"
#include "brevlund/timeline/ResolveXML.hpp"
#include "brevlund/timeline/XMLMedia.hpp"

namespace brevlund::FolderTimelineBuilder {

namespace fs = std::filesystem;

namespace {

// A link as each written clip carries it: the linked clip's id, its media
// type, its 1-based track and its 1-based clip number on that track.
struct Link {
    std::string id;
    std::string mediaType;
    std::int64_t track = 0;
    std::int64_t clip = 0;
};

// Seconds to frames at a rate, halves away from zero. The import refuses frame
// values beyond 2^60 - 2, so such a value (or a duration that is not a number)
// is refused here, before any arithmetic could overflow.
std::int64_t frames(double seconds, const XMLFrameRate& rate, const fs::path& file) {
    double product = seconds * rate.value();
    // maximumFrame is 2^60 - 2, which a double cannot hold: the cast rounds it up to 2^60. A
    // product of exactly 2^60 therefore passes here, still fits 64 bits, and is caught by the
    // integer comparison after rounding. The finiteness test has to come before the cast to an
    // integer, which is undefined for NaN and infinity.
    if (!std::isfinite(product) || std::fabs(product) > static_cast<double>(ResolveXML::maximumFrame))
        throw XMLExportError("Invalid duration: " + lastPathComponent(file));
    std::int64_t result = static_cast<std::int64_t>(std::round(product));
    if (result > ResolveXML::maximumFrame || result < -ResolveXML::maximumFrame)
        throw XMLExportError("Invalid duration: " + lastPathComponent(file));
    return result;
}

// A sum of frame values that must stay within the import's range.
std::int64_t checkedSum(std::int64_t a, std::int64_t b, const fs::path& file) {
    std::int64_t sum = 0;
    // Files that each fit the range can still push the end of a track beyond it, so totals are
    // checked as well. The overflow test stands first, so that a wrapped sum is not taken for a
    // valid one.
    if (__builtin_add_overflow(a, b, &sum) || sum > ResolveXML::maximumFrame ||
        sum < -ResolveXML::maximumFrame)
        throw XMLExportError("Invalid duration: " + lastPathComponent(file));
    return sum;
}

// The name written into the document: the file's last path component, with
// bytes that are not UTF-8 shown as U+FFFD so that the document stays well-formed.
std::string displayName(const fs::path& url) {
    return replacingInvalidUTF8(lastPathComponent(url));
}

// Sort key for the order of files on a track. Composing first gives a name the same place whether
// its accents are stored composed or decomposed. The comparison goes by bytes, not by numbers, so
// "clip10.mov" comes before "clip2.mov".
std::string pathKey(const fs::path& url) {
    return canonicallyComposed(url.string());
}

void addRate(XmlElement element, const XMLFrameRate& rate) {
    XmlElement node = element.appendChild("rate");
    node.appendChild("timebase", integerText(rate.timebase));
    node.appendChild("ntsc", rate.ntsc ? "TRUE" : "FALSE");
}

// Writes the clip items of one document. The file counter runs across all tracks, so a single
// Writer has to serve the whole document to keep the file ids distinct.
class Writer {
  public:
    explicit Writer(XMLFrameRate sequenceRate) : sequenceRate_(sequenceRate) {}

    // Appends a clip item of one file to a track.
    void clip(XmlElement track, const FolderMediaInput& file, const std::string& kind, const std::string& id,
              std::int64_t start, std::int64_t length, const std::vector<Link>& links) {
        // Two time scales meet in a clip: duration, in and out count frames of the file's own
        // rate, start and end count frames of the sequence. A 10 second file at 50 frames per
        // second in a 25 frame sequence gets out 500 but covers 250 frames of the track. A file
        // without video has no rate of its own and uses the sequence's.
        XMLFrameRate fileRate = file.videoRate.value_or(sequenceRate_);
        std::int64_t sourceFrames = frames(file.duration, fileRate, file.url);
        std::int64_t end = checkedSum(start, length, file.url);
        std::string name = displayName(file.url);

        XmlElement item = track.appendChild("clipitem");
        item.setAttribute("id", id);
        item.appendChild("name", name);
        item.appendChild("enabled", "TRUE");
        addRate(item, fileRate);
        item.appendChild("duration", integerText(sourceFrames));
        item.appendChild("in", "0");
        item.appendChild("out", integerText(sourceFrames));
        item.appendChild("start", integerText(start));
        item.appendChild("end", integerText(end));

        XmlElement fileElement = item.appendChild("file");
        // Each clip defines its file anew under a fresh id, beginning with folder-file-1. The
        // picture and sound clips of one file thus carry different file ids with the same path,
        // and no id ever stands for two paths, which ResolveXML::fileDefinitions refuses.
        fileElement.setAttribute("id", "folder-file-" + integerText(++fileCounter_));
        fileElement.appendChild("name", name);
        fileElement.appendChild("pathurl", FileURL::absoluteString(file.url));
        fileElement.appendChild("duration", integerText(sourceFrames));
        addRate(fileElement, fileRate);
        XmlElement media = fileElement.appendChild("media");
        // The media element describes the whole file, whichever kind of clip is being written: a
        // video clip of a file with sound lists the audio characteristics too.
        if (file.videoRate) {
            XmlElement characteristics = media.appendChild("video").appendChild("samplecharacteristics");
            addRate(characteristics, *file.videoRate);
            characteristics.appendChild("width", integerText(file.width));
            characteristics.appendChild("height", integerText(file.height));
            characteristics.appendChild("pixelaspectratio", "square");
        }
        if (file.channels > 0) {
            XmlElement audio = media.appendChild("audio");
            XmlElement characteristics = audio.appendChild("samplecharacteristics");
            characteristics.appendChild("samplerate", integerText(file.sampleRate));
            characteristics.appendChild("depth", "24");
            audio.appendChild("channelcount", integerText(file.channels));
        }

        XmlElement sourceTrack = item.appendChild("sourcetrack");
        sourceTrack.appendChild("mediatype", kind);
        sourceTrack.appendChild("trackindex", "1");
        // The list includes the clip itself beside its partner; an empty list writes no link at
        // all.
        for (const Link& link : links) {
            XmlElement node = item.appendChild("link");
            node.appendChild("linkclipref", link.id);
            node.appendChild("mediatype", link.mediaType);
            node.appendChild("trackindex", integerText(link.track));
            node.appendChild("clipindex", integerText(link.clip));
        }
    }

  private:
    XMLFrameRate sequenceRate_;
    std::int64_t fileCounter_ = 0;
};

} // namespace

Document document(const std::vector<FolderMediaInput>& media, const fs::path& reference,
                  const std::string& name) {
    // Both sides are standardized and composed before they are compared, so different spellings of
    // one path still count as the reference.
    std::string referenceKey = canonicallyComposed(FileURL::standardized(reference).string());
    auto isReference = [&](const FolderMediaInput& file) {
        return canonicallyComposed(FileURL::standardized(file.url).string()) == referenceKey;
    };

    // The first match supplies the reference clip. Further entries with the same path are not
    // placed anywhere, since the loop below leaves out every match.
    auto referenceFile = std::find_if(media.begin(), media.end(), isReference);
    if (referenceFile == media.end() || referenceFile->channels < 1)
        throw XMLExportError("No usable audio reference was found.");

    std::vector<const FolderMediaInput*> others;
    for (const FolderMediaInput& file : media) {
        // The comparison is false for NaN as well, so such a file is dropped like one of zero or
        // negative length. An infinite duration passes and is refused later by frames().
        if (!isReference(file) && file.duration > 0)
            others.push_back(&file);
    }
    if (others.empty())
        throw XMLExportError("At least two sources are required for synchronization.");

    // The first remaining file with video, in input order, sets the rate; the reference's own rate
    // is not considered. With sound only, 25 frames per second remains.
    XMLFrameRate sequenceRate{25, false};
    for (const FolderMediaInput* file : others) {
        if (file->videoRate) {
            sequenceRate = *file->videoRate;
            break;
        }
    }

    // Device groups by their composed key text; each file carries its key once.
    std::vector<std::string> groupKeys;
    std::vector<std::pair<std::string, const FolderMediaInput*>> keyed;
    for (const FolderMediaInput* file : others) {
        std::string key = canonicallyComposed(file->deviceGroup);
        groupKeys.push_back(key);
        keyed.emplace_back(std::move(key), file);
    }
    // unique() removes only neighbouring duplicates, so the sort must come first. It also fixes
    // the track order: the group at index g gets track g + 1.
    std::sort(groupKeys.begin(), groupKeys.end());
    groupKeys.erase(std::unique(groupKeys.begin(), groupKeys.end()), groupKeys.end());

    XmlDocument xml = XmlDocument::parse(R"(<?xml version="1.0" encoding="UTF-8"?><xmeml version="5"/>)");
    XmlElement sequence = xml.root().appendChild("sequence");
    sequence.appendChild("name", replacingInvalidUTF8(name));
    addRate(sequence, sequenceRate);
    XmlElement mediaElement = sequence.appendChild("media");
    XmlElement video = mediaElement.appendChild("video");
    XmlElement audio = mediaElement.appendChild("audio");

    Writer writer(sequenceRate);
    const std::int64_t referenceLength = frames(referenceFile->duration, sequenceRate, referenceFile->url);
    std::int64_t sequenceEnd = referenceLength;

    for (std::size_t g = 0; g < groupKeys.size(); ++g) {
        // Both tracks are added even if the group has no picture or no sound. This keeps the
        // group's track number equal on the video and audio side, and puts the reference on audio
        // track 3 when there are two groups.
        XmlElement videoTrack = video.appendChild("track");
        XmlElement audioTrack = audio.appendChild("track");

        std::vector<std::pair<std::string, const FolderMediaInput*>> files;
        for (const auto& [key, file] : keyed) {
            if (key == groupKeys[g])
                files.emplace_back(pathKey(file->url), file);
        }
        // Files with equal path keys keep their input order.
        std::stable_sort(files.begin(), files.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        const std::int64_t track = static_cast<std::int64_t>(g) + 1;
        std::int64_t position = 0;
        // Clip numbers count only what is really written on each track, while k counts files. If
        // file 0 has only sound and file 1 has both, file 1 gets the id folder-v-0-1 in the first
        // group, with video clip number 1 and audio clip number 2.
        std::int64_t videoClips = 0;
        std::int64_t audioClips = 0;
        for (std::size_t k = 0; k < files.size(); ++k) {
            const FolderMediaInput& file = *files[k].second;
            const std::int64_t length = frames(file.duration, sequenceRate, file.url);
            if (length <= 0)
                continue; // shorter than half a frame: nothing written, k not reused
            const std::string suffix =
                integerText(static_cast<std::int64_t>(g)) + "-" + integerText(static_cast<std::int64_t>(k));
            const std::string videoID = "folder-v-" + suffix;
            const std::string audioID = "folder-a-" + suffix;

            // The links must be complete before either clip is written, because both clips carry
            // the same full list.
            std::vector<Link> links;
            if (file.videoRate)
                links.push_back(Link{videoID, "video", track, ++videoClips});
            if (file.channels > 0)
                links.push_back(Link{audioID, "audio", track, ++audioClips});
            if (file.videoRate)
                writer.clip(videoTrack, file, "video", videoID, position, length, links);
            if (file.channels >= 1)
                writer.clip(audioTrack, file, "audio", audioID, position, length, links);

            // A file with neither picture nor sound still takes its place.
            position = checkedSum(position, length, file.url);
            // The sequence lasts as long as its longest track, be it the reference or a device
            // group.
            sequenceEnd = std::max(sequenceEnd, position);
        }
    }

    XmlElement referenceTrack = audio.appendChild("track");
    // The reference stays unlinked and is written as sound only, even when its file also has
    // video.
    writer.clip(referenceTrack, *referenceFile, "audio", "folder-reference", 0, referenceLength, {});
    sequence.appendChild("duration", integerText(sequenceEnd));

    return Document{xml.serialize(true), static_cast<std::int64_t>(groupKeys.size())};
}

XMLSyncProject build(const std::vector<FolderMediaInput>& media, const fs::path& reference,
                     const std::string& name, const fs::path& sourceURL) {
    Document written = document(media, reference, name);
    // Moving the bytes out leaves groupCount untouched, so the order in which the arguments are
    // evaluated does not matter.
    return XMLSyncProject(std::move(written.bytes), sourceURL,
                          XMLSyncLayout::audioTracksToFixedReference(written.groupCount + 1));
}

} // namespace brevlund::FolderTimelineBuilder
