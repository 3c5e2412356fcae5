#pragma once
// Recordings and movies for the tests that analyse or play whole files: mono
// 16-bit WAV at the analysis rate, and small movies made with the ffmpeg
// program, MPEG-4 Part 2 pictures with PCM sound. The picture codec has no
// B-frames, so players report every frame at its own time.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/media/MediaProcess.hpp"
#include "support/MediaFiles.hpp"
#include "support/TestSignals.hpp"

namespace testfiles {

// A program such as ffmpeg, ffprobe or luajit where Debian puts it.
inline std::optional<std::filesystem::path> tool(const std::string& name) {
    static const std::vector<std::filesystem::path> directories = {"/usr/bin", "/usr/local/bin", "/bin"};
    return brevlund::MediaProcess::executable(name, directories);
}

inline void writeAnalysisWav(const std::filesystem::path& path, const std::vector<float>& samples) {
    brevlund::writeFileAtomically(path, wavBytes(testsignals::sampleRate, 1, samples));
}

// Gray 64×36, or any lavfi picture source such as "testsrc2=s=320x180:r=25".
inline const std::string plainPicture = "color=c=gray:s=64x36:r=25";

// A movie of `seconds`: the picture source and the sound of a WAV file.
inline void writeMovie(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                       const std::filesystem::path& sound, double seconds,
                       const std::string& picture = plainPicture) {
    using brevlund::MediaProcess::mediaArgument;
    brevlund::MediaProcess::run(ffmpeg, {"-v",
                                         "error",
                                         "-nostdin",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         picture,
                                         "-i",
                                         mediaArgument(sound),
                                         "-t",
                                         brevlund::shortestText(seconds),
                                         "-map",
                                         "0:v",
                                         "-map",
                                         "1:a",
                                         "-c:v",
                                         "mpeg4",
                                         "-c:a",
                                         "pcm_s16le",
                                         mediaArgument(path)});
}

} // namespace testfiles
