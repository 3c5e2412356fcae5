#pragma once
// The media of the whole-road tests: a reference recording of 90 s and three
// cameras in movie files, A and B hearing the reference from 12 s and from
// 47.52 s (whole frames), C hearing something else entirely; and the editor's
// timeline over them, every camera at frame 0 on its own tracks, the
// reference on A4.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "TimelineFixtures.hpp"
#include "support/TestMovies.hpp"

namespace quenlar::testing {

// Frames of `seconds` at 25 fps.
inline std::int64_t roadFrames(double seconds) {
    return std::llround(seconds * 25);
}

struct RoadCamera {
    std::string name;
    double offset;
    double seconds;
};

inline const std::vector<RoadCamera> roadCameras = {{"camA", 12.0, 30}, {"camB", 47.52, 25}, {"camC", 0, 20}};

// Writes rec.wav and the cameras' movies into `media`, their sound tracks
// into `scratch`, and returns the timeline.
inline xmeml::Timeline writeRoadMedia(const std::filesystem::path& ffmpeg,
                                      const std::filesystem::path& scratch,
                                      const std::filesystem::path& media) {
    const std::vector<float> reference = testsignals::speechLike(90, 11);
    testfiles::writeAnalysisWav(media / "rec.wav", reference);
    for (const RoadCamera& camera : roadCameras) {
        std::vector<float> sound;
        if (camera.name == "camC") {
            sound = testsignals::speechLike(camera.seconds, 977);
        } else {
            testsignals::CameraTake take;
            take.offset = camera.offset;
            take.duration = camera.seconds;
            take.gainDB = -4;
            take.snrDB = 25;
            take.seed = camera.name == "camA" ? 3 : 5;
            sound = testsignals::cameraRecording(reference, take);
        }
        testfiles::writeAnalysisWav(scratch / (camera.name + ".wav"), sound);
        testfiles::writeMovie(ffmpeg, media / (camera.name + ".mov"), scratch / (camera.name + ".wav"),
                              camera.seconds);
    }

    xmeml::Timeline timeline;
    for (const RoadCamera& camera : roadCameras) {
        const std::string& n = camera.name;
        const std::string path = (media / (n + ".mov")).string();
        const std::int64_t length = roadFrames(camera.seconds);
        timeline.video.push_back(track({xmeml::clip(n + "-v", path, 0, length, {n + "-v", n + "-a"})}));
        timeline.audio.push_back(track({xmeml::clip(n + "-a", path, 0, length, {n + "-v", n + "-a"})}));
    }
    timeline.audio.push_back(track({xmeml::clip("rec", (media / "rec.wav").string(), 0, roadFrames(90))}));
    timeline.duration = brevlund::integerText(roadFrames(90));
    return timeline;
}

} // namespace quenlar::testing
