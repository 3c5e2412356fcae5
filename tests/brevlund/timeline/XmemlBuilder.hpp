#pragma once
// A small xmeml writer for tests: timelines laid out the way the editor exports
// them (declaration, bare DOCTYPE, a full file element on first use and a bare
// <file id="…"/> afterwards, links by linkclipref).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"

namespace xmeml {

struct Rate {
    std::int64_t timebase = 25;
    bool ntsc = false;
};

inline std::string rateXML(const Rate& rate) {
    return "<rate><timebase>" + brevlund::integerText(rate.timebase) + "</timebase><ntsc>" +
           (rate.ntsc ? "TRUE" : "FALSE") + "</ntsc></rate>";
}

struct Clip {
    std::optional<std::string> id;   // the clipitem id attribute; none writes no attribute
    std::optional<std::string> name; // none writes no name element
    std::string path = "/media/cam-a.mov";
    std::int64_t start = 0;
    std::int64_t end = 100;
    std::int64_t in = 0;
    std::int64_t out = 100;
    std::optional<std::string> enabled = "TRUE";
    std::optional<Rate> rate;          // the clip item's own rate (none: no rate child)
    std::optional<Rate> fileRate;      // the file's rate (none: no rate child)
    std::int64_t sourceTrack = 1;      // audio only: the source channel
    std::vector<std::string> links;    // linkclipref texts
    std::string extra;                 // raw markup appended inside the clip item
    std::optional<std::string> fileID; // the file id (default: one per path)
    bool noFile = false;
    std::optional<std::string> bareFile; // write only <file id="…"/> (an empty text: <file/>)
};

struct Track {
    std::vector<Clip> clips;
    std::string attributes{}; // raw attributes of the track element
    std::optional<std::string> enabled = "TRUE";
    std::string extra{}; // raw markup appended inside the track
};

struct Timeline {
    std::optional<std::string> name = "Timeline 1";
    std::optional<Rate> rate = Rate{};
    std::string duration = "1000";
    std::string in = "-1";
    std::string out = "-1";
    std::string version = "5";
    std::vector<Track> video;
    std::vector<Track> audio;
    std::string sequenceExtra; // raw markup appended inside the sequence
    std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n";

    std::string xml() const {
        std::map<std::string, std::string> fileIDs;
        auto fileElement = [&](const Clip& clip, bool audio) {
            std::string key = clip.fileID ? *clip.fileID : clip.path;
            auto found = fileIDs.find(key);
            if (found != fileIDs.end())
                return "<file id=\"" + found->second + "\"/>";
            std::string id = clip.fileID ? *clip.fileID : "file-" + std::to_string(fileIDs.size() + 1);
            fileIDs.emplace(key, id);
            std::string text = "<file id=\"" + id + "\"><name>" + clip.path.substr(clip.path.rfind('/') + 1) +
                               "</name><pathurl>" + pathURL(clip.path) + "</pathurl>";
            if (clip.fileRate)
                text += rateXML(*clip.fileRate);
            text += "<duration>100000</duration><media>";
            if (!audio)
                text += "<video><samplecharacteristics><width>1920</width><height>1080</height></"
                        "samplecharacteristics></video>";
            text += "<audio><channelcount>2</channelcount></audio></media></file>";
            return text;
        };
        auto clipItem = [&](const Clip& clip, bool audio) {
            std::string text = "<clipitem";
            if (clip.id)
                text += " id=\"" + *clip.id + "\"";
            text += ">";
            if (clip.name)
                text += "<name>" + *clip.name + "</name>";
            text += "<duration>100000</duration>";
            if (clip.rate)
                text += rateXML(*clip.rate);
            text += "<start>" + brevlund::integerText(clip.start) + "</start><end>" +
                    brevlund::integerText(clip.end) + "</end>";
            if (clip.enabled)
                text += "<enabled>" + *clip.enabled + "</enabled>";
            text += "<in>" + brevlund::integerText(clip.in) + "</in><out>" + brevlund::integerText(clip.out) +
                    "</out>";
            if (clip.bareFile)
                text += clip.bareFile->empty() ? "<file/>" : "<file id=\"" + *clip.bareFile + "\"/>";
            else if (!clip.noFile)
                text += fileElement(clip, audio);
            if (audio)
                text += "<sourcetrack><mediatype>audio</mediatype><trackindex>" +
                        brevlund::integerText(clip.sourceTrack) + "</trackindex></sourcetrack>";
            for (const std::string& link : clip.links)
                text += "<link><linkclipref>" + link + "</linkclipref></link>";
            text += clip.extra + "</clipitem>";
            return text;
        };
        auto tracks = [&](const std::vector<Track>& list, bool audio) {
            std::string text;
            for (const Track& track : list) {
                text += "<track" + (track.attributes.empty() ? std::string() : " " + track.attributes) + ">";
                for (const Clip& clip : track.clips)
                    text += clipItem(clip, audio);
                if (track.enabled)
                    text += "<enabled>" + *track.enabled + "</enabled>";
                text += "<locked>FALSE</locked>" + track.extra + "</track>";
            }
            return text;
        };
        std::string text = header + "<xmeml version=\"" + version + "\"><sequence>";
        if (name)
            text += "<name>" + *name + "</name>";
        text += "<duration>" + duration + "</duration>";
        if (rate)
            text += rateXML(*rate);
        text += "<in>" + in + "</in><out>" + out + "</out>";
        text += "<media><video>" + tracks(video, false) + "</video><audio>" + tracks(audio, true) +
                "</audio></media>";
        text += sequenceExtra + "</sequence></xmeml>\n";
        return text;
    }

    static std::string pathURL(const std::string& path) {
        if (path.rfind("file:", 0) == 0 || path.find("://") != std::string::npos)
            return path;
        return brevlund::FileURL::absoluteString(path);
    }
};

inline Clip clip(std::string id, std::string path, std::int64_t start, std::int64_t end,
                 std::vector<std::string> links = {}) {
    Clip c;
    c.id = id;
    c.name = path.substr(path.rfind('/') + 1);
    c.path = std::move(path);
    c.start = start;
    c.end = end;
    c.in = 0;
    c.out = end - start;
    c.links = std::move(links);
    return c;
}

// A camera (video on V1 linked with its audio on A1) and a recorder on A2: the
// smallest timeline that imports with the automatic layout.
inline Timeline cameraAndRecorder() {
    Timeline timeline;
    timeline.video = {Track{{clip("cam-v", "/media/cam-a.mov", 10, 110, {"cam-v", "cam-a"})}}};
    timeline.audio = {Track{{clip("cam-a", "/media/cam-a.mov", 10, 110, {"cam-v", "cam-a"})}},
                      Track{{clip("rec", "/media/recorder.wav", 0, 500)}}};
    return timeline;
}

} // namespace xmeml
