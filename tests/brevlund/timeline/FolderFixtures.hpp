#pragma once
// Test media made with the ffmpeg program, probes of written files with
// ffprobe, and the document type check of written timelines with xmllint.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/Json.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/media/MediaFixtures.hpp"
#include "brevlund/media/MediaProcess.hpp"
#include "support/TempDir.hpp"

namespace folderfixtures {

namespace fs = std::filesystem;

// A short H.264 test picture at the given rate and size, with stereo AAC when
// `sound` holds, `seconds` long.
inline void makeVideo(const fs::path& path, const std::string& rate, double seconds, bool sound = true,
                      const std::string& size = "320x240") {
    std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate};
    if (sound)
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    arguments.insert(arguments.end(), {"-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
                                       "ultrafast", "-pix_fmt", "yuv420p"});
    if (sound)
        arguments.insert(arguments.end(), {"-ac", "2", "-c:a", "aac"});
    arguments.push_back(path.string());
    ASSERT_TRUE(mediafixtures::runFFmpeg(arguments)) << path;
}

// A stream copy of a file whose video carries a display rotation.
inline void makeRotated(const fs::path& source, const fs::path& path, int degrees) {
    ASSERT_TRUE(mediafixtures::runFFmpeg({"-i", source.string(), "-c", "copy", "-metadata:s:v:0",
                                          "rotate=" + std::to_string(degrees), path.string()}));
}

inline bool haveTools() {
    return mediafixtures::haveFFmpeg() && fs::exists("/usr/bin/ffprobe");
}

// ffprobe's streams and format of a file, as JSON.
inline brevlund::Json probe(const fs::path& path) {
    std::string output = brevlund::MediaProcess::run(
        "/usr/bin/ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", path.string()});
    return brevlund::json::parse(output);
}

// ffprobe reports numbers as texts.
inline double number(const brevlund::Json& value) {
    return brevlund::parseDouble(value.get<std::string>()).value();
}

// The xmeml version 5 document type, beside the repository when the machine has it.
inline std::optional<fs::path> xmemlDtd() {
    fs::path root = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
    fs::path dtd = (root / ".." / "shared" / "xmeml-samples" / "xmeml-v5.dtd").lexically_normal();
    if (!fs::exists(dtd) || !fs::exists("/usr/bin/xmllint"))
        return std::nullopt;
    return dtd;
}

// xmllint's complaints about a document against the DTD; empty when it validates.
inline std::string dtdProblems(const std::string& document, const fs::path& dtd) {
    TempDir directory;
    fs::path file = directory.path() / "timeline.xml";
    brevlund::writeFileAtomically(file, document);
    try {
        brevlund::MediaProcess::run("/usr/bin/xmllint",
                                    {"--noout", "--dtdvalid", dtd.string(), file.string()});
        return "";
    } catch (const brevlund::XMLExportError& error) {
        return error.what();
    }
}

} // namespace folderfixtures
