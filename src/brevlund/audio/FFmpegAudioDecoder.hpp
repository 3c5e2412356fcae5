#pragma once
// The fallback decoder of audio preparation: the external ffprobe and ffmpeg
// programs choose the strongest channel (with the same score as the platform
// decoder) and decode it as mono floats at 8000 samples per second, aligned so
// that the first sample is the source's time 0.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brevlund/audio/ChannelChoice.hpp"

namespace brevlund::FFmpegAudioDecoder {

// Where a tool lives (MediaProcess::executable) and how it runs (MediaProcess::run).
using ToolLookup = std::function<std::optional<std::filesystem::path>(std::string_view)>;
using ToolRunner = std::function<std::string(const std::filesystem::path&, const std::vector<std::string>&)>;

ToolLookup defaultToolLookup();
ToolRunner defaultToolRunner();

// The command lines. `file` is the media file's own path (made absolute, links
// kept), never its canonical path.
std::vector<std::string> streamListArguments(const std::filesystem::path& file);
std::vector<std::string> probeArguments(const std::filesystem::path& file, int stream, int channels,
                                        double start);
std::vector<std::string> decodeArguments(const std::filesystem::path& file, int stream, int channel,
                                         const std::filesystem::path& output);

// What the ffprobe stream list says: per audio stream, in order, its channel
// count when that is a JSON integer ≥ 1; and the format's duration when it is a
// string holding a number, else 0.
struct StreamList {
    std::vector<std::optional<int>> audioChannels;
    double duration = 0;
};
StreamList parseStreamList(std::string_view text);

// The strongest channel, or no value when ffprobe is missing or fails, or
// nothing could be measured. Throws only CancellationError.
std::optional<ChannelChoice> selectFFmpegChannel(const std::filesystem::path& file,
                                                 const std::filesystem::path& ffmpeg,
                                                 const ToolLookup& lookup = defaultToolLookup(),
                                                 const ToolRunner& run = defaultToolRunner());

// Runs ffmpeg once to decode stream `stream`, channel `channel` into `output`,
// writing at most one sample more than 24 hours of signal (the caller refuses
// such a signal). Throws the errors of the runner unchanged.
void decode(const std::filesystem::path& file, const std::filesystem::path& ffmpeg, int stream, int channel,
            const std::filesystem::path& output, const ToolRunner& run = defaultToolRunner());

} // namespace brevlund::FFmpegAudioDecoder
