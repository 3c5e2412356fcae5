#pragma once
// Timelines for the model tests. A small fixed-reference timeline at 25 fps
// for the result-row tests:
//   V1 cv:  /m/cam.mov, timeline 10-70 s, source 2-62 s, linked to A1
//   A1 ca:  /m/cam.mov, timeline 10-70 s, source 0-60 s  -> camera audio-1-1 (with video)
//   A2 c2:  /m/cam2.mov, timeline 0-60 s, source 0-60 s  -> camera audio-2-1 (audio only)
//   A3 rec1 /m/rec.wav 0-100 s, rec2 /m/rec.wav 100-200 s, rec3 /m/recb.wav 0-100 s
//                                                       -> recorders audio-3-1, -2, -3

#include <string>
#include <vector>

#include "brevlund/core/FileURL.hpp"
#include "brevlund/engine/SyncRunReport.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "brevlund/timeline/XmemlBuilder.hpp"
#pragma GCC diagnostic pop

namespace quenlar::testing {

inline xmeml::Track track(std::vector<xmeml::Clip> clips) {
    xmeml::Track t;
    t.clips = std::move(clips);
    return t;
}

inline xmeml::Timeline rowTimeline(const std::string& folder = "/m") {
    xmeml::Timeline timeline;
    xmeml::Clip video = xmeml::clip("cv", folder + "/cam.mov", 250, 1750, {"cv", "ca"});
    video.in = 50;
    video.out = 1550;
    timeline.video = {track({video})};
    xmeml::Clip rec1 = xmeml::clip("rec1", folder + "/rec.wav", 0, 2500);
    xmeml::Clip rec2 = xmeml::clip("rec2", folder + "/rec.wav", 2500, 5000);
    rec2.in = 2500;
    rec2.out = 5000;
    xmeml::Clip rec3 = xmeml::clip("rec3", folder + "/recb.wav", 5000, 7500);
    timeline.audio = {track({xmeml::clip("ca", folder + "/cam.mov", 250, 1750, {"cv", "ca"})}),
                      track({xmeml::clip("c2", folder + "/cam2.mov", 0, 1500)}), track({rec1, rec2, rec3})};
    timeline.duration = "7500";
    return timeline;
}

// Three cameras, each a video on Vk linked with its audio on Ak, starting 4 s
// apart and 20 s long (sources a.mov, b.mov, c.mov in `folder` unless
// `sources` names others), and the recorder rec.wav on A4: with the automatic
// layout, cameras audio-1-1, audio-2-1, audio-3-1 and recorder audio-4-1.
inline xmeml::Timeline modelTimeline(const std::string& folder, std::vector<std::string> sources = {}) {
    if (sources.empty())
        sources = {folder + "/a.mov", folder + "/b.mov", folder + "/c.mov"};
    xmeml::Timeline timeline;
    const char* names[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string n = names[i];
        const std::int64_t start = 100 * static_cast<std::int64_t>(i);
        timeline.video.push_back(
            track({xmeml::clip(n + "v", sources[i], start, start + 500, {n + "v", n + "a"})}));
        timeline.audio.push_back(
            track({xmeml::clip(n + "a", sources[i], start, start + 500, {n + "v", n + "a"})}));
    }
    timeline.audio.push_back(track({xmeml::clip("rec", folder + "/rec.wav", 0, 5000)}));
    timeline.duration = "5000";
    return timeline;
}

inline brevlund::XMLSyncProject
rowProject(brevlund::XMLSyncLayout layout = brevlund::XMLSyncLayout::audioTracksToFixedReference(3)) {
    return brevlund::XMLSyncProject(rowTimeline().xml(), "/projects/Edit.xml", layout);
}

inline std::string url(const std::string& path) {
    return brevlund::FileURL::absoluteString(path);
}

inline brevlund::SyncDecision decision(brevlund::SyncStatus status, double offset, double confidence,
                                       double rate = 1.0) {
    brevlund::SyncDecision d;
    d.status = status;
    d.model.offset = offset;
    d.model.rate = rate;
    d.confidence = confidence;
    d.methods = {"fingerprint", "waveform"};
    d.reasons = {"Methods agree", "Strong peak"};
    return d;
}

inline brevlund::SourceSyncMatch match(const std::string& reference, brevlund::SyncDecision d) {
    return brevlund::SourceSyncMatch{reference, std::move(d)};
}

// A report that knows the decoded durations of the fixture's files.
inline brevlund::SyncRunReport rowReport() {
    brevlund::SyncRunReport report;
    report.media[url("/m/cam.mov")].duration = 60;
    report.media[url("/m/cam2.mov")].duration = 60;
    report.media[url("/m/rec.wav")].duration = 200;
    report.media[url("/m/recb.wav")].duration = 100;
    return report;
}

} // namespace quenlar::testing
