/*
 * Drives the external ffprobe and ffmpeg programs by building their argument lists and reading
 * what they print. Channel selection lists the streams, has ffmpeg decode short windows of them to
 * standard output and ranks the measured channels; a separate call then decodes one channel to a
 * file. Nothing is kept between the two, so the caller carries the stream and channel across. A
 * failed probe only narrows the choice, while a failed final decode reaches the caller.
 */
#include "brevlund/audio/FFmpegAudioDecoder.hpp"

#include <bit>
#include <climits>
#include <cstring>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/Json.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/media/MediaProcess.hpp"

namespace brevlund::FFmpegAudioDecoder {

// Probe output is copied byte for byte into floats, which gives the right values only when the
// host uses the same byte order.
static_assert(std::endian::native == std::endian::little, "ffmpeg writes little-endian floats");

namespace {

std::string mediaPath(const std::filesystem::path& file) {
    return MediaProcess::mediaArgument(FileURL::standardized(file));
}

} // namespace

ToolLookup defaultToolLookup() {
    return [](std::string_view name) { return MediaProcess::executable(name); };
}

ToolRunner defaultToolRunner() {
    return [](const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
        return MediaProcess::run(tool, arguments);
    };
}

std::vector<std::string> streamListArguments(const std::filesystem::path& file) {
    // This lists streams of every type; parseStreamList keeps the audio ones, so that their
    // positions match the numbers "0:a:N" selects.
    return {"-v",  "error", "-show_entries", "stream=codec_type,channels:format=duration",
            "-of", "json",  mediaPath(file)};
}

std::vector<std::string> probeArguments(const std::filesystem::path& file, int stream, int channels,
                                        double start) {
    // "-ss" stands before "-i" so that ffmpeg seeks in the input instead of decoding everything
    // ahead of a late window. The 8 seconds must agree with probeWindowSeconds, from which the
    // starts are computed, and "-ac" must equal the channel count given to the statistics, or the
    // interleaved samples would be split wrongly.
    return {"-v",
            "error",
            "-nostdin",
            "-ss",
            shortestText(start),
            "-i",
            mediaPath(file),
            "-t",
            "8",
            "-map",
            "0:a:" + integerText(stream),
            "-vn",
            "-ar",
            "8000",
            "-ac",
            integerText(channels),
            "-c:a",
            "pcm_f32le",
            "-f",
            "f32le",
            "pipe:1"};
}

// "-y" is needed because the store has already created the output file. pan picks the one channel
// without mixing in others, and first_pts=0 pads a late start with silence to keep the source's
// timing. The limit of 86400.000125 seconds times 8000 is 691200001 samples.
std::vector<std::string> decodeArguments(const std::filesystem::path& file, int stream, int channel,
                                         const std::filesystem::path& output) {
    // "-t" stops one sample past the longest signal prepared: a longer source
    // shows as more than AudioBounds::maximumFrames without filling the disk.
    return {"-v",
            "error",
            "-nostdin",
            "-y",
            "-i",
            mediaPath(file),
            "-map",
            "0:a:" + integerText(stream),
            "-vn",
            "-af",
            "pan=mono|c0=c" + integerText(channel) + ",aresample=8000:async=1:first_pts=0",
            "-ar",
            "8000",
            "-ac",
            "1",
            "-c:a",
            "pcm_f32le",
            "-f",
            "f32le",
            "-t",
            "86400.000125",
            mediaPath(output)};
}

StreamList parseStreamList(std::string_view text) {
    // ffprobe's answer is read leniently: anything unexpected counts as absent.
    Json root = Json::object();
    // Malformed text or a top-level value that is not an object leaves root empty, which yields no
    // streams and a duration of 0.
    try {
        Json parsed = json::parse(text);
        if (parsed.is_object())
            root = std::move(parsed);
    } catch (const JsonFormatError&) {
    }
    StreamList list;
    const auto streams = root.find("streams");
    if (streams != root.end() && streams->is_array()) {
        for (const Json& stream : *streams) {
            if (!stream.is_object())
                continue;
            const auto type = stream.find("codec_type");
            if (type == stream.end() || !type->is_string() || type->get<std::string>() != "audio")
                continue;
            std::optional<int> channels;
            const auto count = stream.find("channels");
            if (count != stream.end() && count->is_number_integer()) {
                // Unsigned and signed integers both qualify; a float or a boolean does not.
                if (count->is_number_unsigned()) {
                    const auto v = count->get<std::uint64_t>();
                    // The range is tested before the cast, since a larger count would not fit an
                    // int.
                    if (v >= 1 && v <= INT_MAX)
                        channels = static_cast<int>(v);
                } else {
                    const auto v = count->get<std::int64_t>();
                    if (v >= 1 && v <= INT_MAX)
                        channels = static_cast<int>(v);
                }
            }
            // An audio stream without a usable count still takes its place. Counts of 2, "x" and 1
            // give {2, none, 1}, so the third stream stays number 2.
            list.audioChannels.push_back(channels);
        }
    }
    const auto format = root.find("format");
    if (format != root.end() && format->is_object()) {
        const auto duration = format->find("duration");
        // The duration is expected as a string such as "12.5". Without a readable one it stays 0,
        // and only the window at the start is probed.
        if (duration != format->end() && duration->is_string()) {
            if (auto value = parseDouble(duration->get<std::string>()))
                list.duration = *value;
        }
    }
    return list;
}

std::optional<ChannelChoice> selectFFmpegChannel(const std::filesystem::path& file,
                                                 const std::filesystem::path& ffmpeg,
                                                 const ToolLookup& lookup, const ToolRunner& run) {
    const std::optional<std::filesystem::path> ffprobe = lookup("ffprobe");
    // The store answers a missing choice by decoding channel 0 of stream 0.
    if (!ffprobe)
        return std::nullopt;
    std::string answer;
    try {
        answer = run(*ffprobe, streamListArguments(file));
    } catch (const CancellationError&) {
        // This handler must precede the catch-all, which would turn a cancellation into a missing
        // choice and let the caller go on to a full decode.
        throw CancellationError();
    } catch (...) {
        return std::nullopt;
    }
    const StreamList list = parseStreamList(answer);
    const std::vector<double> starts = ChannelScoring::probeStarts(list.duration);

    ChannelRanking ranking;
    for (std::size_t n = 0; n < list.audioChannels.size(); ++n) {
        const std::optional<int> channels = list.audioChannels[n];
        if (!channels)
            continue; // the next stream keeps its own number
        const int stream = static_cast<int>(n);
        ChannelStatistics statistics;
        // The reset happens once per stream, outside the window loop, so that the windows add up
        // to one score per channel.
        statistics.reset(*channels);
        for (double start : starts) {
            checkCancellation();
            std::string output;
            try {
                output = run(ffmpeg, probeArguments(file, stream, *channels, start));
            } catch (const CancellationError&) {
                throw CancellationError();
            } catch (...) {
                continue; // a failing window adds nothing
            }
            // The division drops an incomplete last float: 10 bytes give 2 values. Each window is
            // a fresh run of ffmpeg, so its first value belongs to channel 0 again.
            std::vector<float> values(output.size() / sizeof(float));
            // An empty vector's data() may be null, which memcpy must never receive.
            if (!values.empty())
                std::memcpy(values.data(), output.data(), values.size() * sizeof(float));
            statistics.add(values);
        }
        // If every window failed, the counts are still 0 and the ranking passes over the stream.
        ranking.consider(stream, statistics);
    }
    return ranking.best();
}

void decode(const std::filesystem::path& file, const std::filesystem::path& ffmpeg, int stream, int channel,
            const std::filesystem::path& output, const ToolRunner& run) {
    // The returned text is ignored because the samples go to the output file.
    run(ffmpeg, decodeArguments(file, stream, channel, output));
}

} // namespace brevlund::FFmpegAudioDecoder
