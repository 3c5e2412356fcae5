/*
 * Turns one media file into an IndexedMedia record. inspect runs ffprobe when the tool is found
 * and passes its JSON to readFFprobeAnswer; if the run fails or the answer gives no valid record,
 * readPlatformAsset builds the record from the platform reader instead. Both readers end in
 * isValid, but the first answers a bad record with no value, which leads to the fallback, while
 * the second throws. Numbers in the JSON pass through readNumberText or ffprobeNumber, so an
 * unreadable one counts as absent and does not stop the probe.
 */
#include "brevlund/media/MediaProbe.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/media/MediaProcess.hpp"
#include "brevlund/platform/MediaAssetInfo.hpp"

namespace brevlund::MediaIndex {

namespace {

constexpr const char* unsupportedText = "Container sau codec neacceptat: ";

bool isDigit(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return true;
    return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Whether a number text that does not fit a double is too large (rather than
// too small): the decimal (or binary) exponent of its leading non-zero digit.
bool overflows(std::string_view text, bool hex) {
    // In hexadecimal text "e" is a digit, so the exponent is marked by "p" there.
    std::size_t exponentAt = text.find_first_of(hex ? "pP" : "eE");
    std::string_view mantissa = text.substr(0, exponentAt);
    long long exponent = 0;
    if (exponentAt != std::string_view::npos) {
        std::string_view digits = text.substr(exponentAt + 1);
        bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        for (char c : digits) {
            // Further digits are ignored once the exponent reaches 1,000,000,000. It therefore
            // stays below 10,000,000,000, and neither this step nor the sum at the end can
            // overflow, however long the text is.
            if (exponent < 1'000'000'000LL)
                exponent = exponent * 10 + (c - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    std::size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    // A hexadecimal digit moves the binary exponent by 4, a decimal digit moves the decimal
    // exponent by 1.
    long long step = hex ? 4 : 1;
    long long leading = 0;
    if (std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        leading = static_cast<long long>(whole.size() - first) * step;
    } else if (std::size_t first = fraction.find_first_not_of('0'); first != std::string_view::npos) {
        // Zeros right after the point lower the magnitude: "0.001" has two of them, so leading is
        // -2.
        leading = -static_cast<long long>(first) * step;
    }
    // The caller asks only about values outside the range of double, so the sign is enough:
    // "1e400" gives 1 + 400 = 401, too large, and "1e-400" gives 1 - 400 = -399, too small.
    return leading + exponent > 0;
}

std::int64_t truncatedInteger(std::optional<double> value) {
    // Values that no integer can hold count as 0 rather than stopping the probe.
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The bounds differ because 2^63 itself does not fit an int64 while -2^63 does. The test must
    // precede the cast, which is undefined for values out of range. 48000.9 becomes 48000.
    if (!value || !std::isfinite(*value) || *value >= limit || *value < -limit)
        return 0;
    return static_cast<std::int64_t>(*value);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        // Overflow needs both operands to have the same sign, so the sign of b tells which end to
        // stop at.
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// Takes any JSON value, so callers can look up a key without first checking that they hold an
// object. The result points into `object` and must not outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> textMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// A tags object counts only when every value is a text.
std::optional<std::map<std::string, std::string>> textTags(const Json* value) {
    if (!value || !value->is_object())
        return std::nullopt;
    std::map<std::string, std::string> tags;
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (!it->is_string())
            return std::nullopt;
        tags.emplace(it.key(), it->get<std::string>());
    }
    return tags;
}

std::string lowerCased(const std::string& text) {
    std::string result;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

// "num/den" with empty pieces dropped and unreadable pieces ignored; a value
// only for exactly two numbers giving a finite rate above 0.
std::optional<double> frameRate(const std::string& text) {
    std::vector<double> numbers;
    std::size_t start = 0;
    // With <=, an empty piece at the very end is still visited; start then becomes size + 1 and
    // the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            if (auto number = readNumberText(std::string_view(text).substr(start, end - start))) {
                numbers.push_back(*number);
            }
        }
        start = end + 1;
    }
    // "30000/1001" gives about 29.97. "0/0" fails on the denominator and "25" on the count, so
    // both leave the rate unset.
    if (numbers.size() != 2 || !(numbers[1] > 0))
        return std::nullopt;
    double rate = numbers[0] / numbers[1];
    if (!std::isfinite(rate) || !(rate > 0))
        return std::nullopt;
    return rate;
}

std::optional<std::string> firstTag(const std::map<std::string, std::string>& tags,
                                    std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (auto it = tags.find(key); it != tags.end())
            return it->second;
    }
    return std::nullopt;
}

// The common test of both readers. The finite check matters because readNumberText accepts the
// words for infinity and not-a-number.
bool isValid(const IndexedMedia& media) {
    return std::isfinite(media.duration) && media.duration > 0 &&
           (media.audioStreamCount > 0 || media.hasVideo);
}

} // namespace

std::optional<double> readNumberText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The sign was taken off above, and from_chars would accept a further minus, so "+-5" has to
    // be turned away here.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    // A bare "0x" is too short to count as hexadecimal. It is read as decimal, stops after the "0"
    // and is refused by the check for leftover text.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
        text.remove_prefix(2);
        // from_chars would take a sign here; C notation does not.
        if (text.empty() || !(isDigit(text.front(), true) || text.front() == '.'))
            return std::nullopt;
    }
    double value = 0;
    auto format = hex ? std::chars_format::hex : std::chars_format::general;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, format);
    // Text left over means no number: "30fps" stops at "f". Text with no number at all stops at
    // its start and is refused here too.
    if (result.ptr != text.data() + text.size())
        return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves value untouched when the number is out of range, so the result is
        // chosen here: infinity for "1e400", 0 for "1e-400".
        value = overflows(text, hex) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> ffprobeNumber(const Json* value) {
    if (!value)
        return std::nullopt;
    if (value->is_boolean())
        return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string())
        return readNumberText(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::vector<std::string> ffprobeArguments(const std::string& canonicalPath) {
    return {"-v",
            "error",
            "-show_format",
            "-show_streams",
            "-of",
            "json",
            MediaProcess::mediaArgument(canonicalPath)};
}

std::optional<IndexedMedia> readFFprobeAnswer(std::string_view output, const MediaFileSignature& signature) {
    Json answer;
    try {
        answer = json::parse(output);
    } catch (const JsonFormatError&) {
        return std::nullopt;
    }
    static const Json emptyObject = Json::object();
    static const Json noStreams = Json::array();
    const Json* format = member(answer, "format");
    if (!format || !format->is_object())
        format = &emptyObject;
    const Json* streams = member(answer, "streams");
    if (!streams || !streams->is_array())
        streams = &noStreams;
    for (const auto& stream : *streams) {
        if (!stream.is_object()) {
            // One entry that is not an object discards the whole list. With no streams the record
            // has neither audio nor video, so isValid refuses it and inspect goes on to the
            // platform reader.
            streams = &noStreams;
            break;
        }
    }

    IndexedMedia media(signature);
    media.probeBackend = IndexedMedia::ffprobeBackend;

    // A container duration that reads as a number is final, even when it is 0 or not finite; the
    // streams are asked only when it is missing or unreadable, and then the longest one counts.
    if (auto duration = ffprobeNumber(member(*format, "duration"))) {
        media.duration = *duration;
    } else {
        std::optional<double> longest;
        for (const auto& stream : *streams) {
            auto duration = ffprobeNumber(member(stream, "duration"));
            // A NaN taken first would stay, since no later duration compares greater than it.
            if (duration && !std::isnan(*duration) && (!longest || *duration > *longest))
                longest = duration;
        }
        media.duration = longest.value_or(0);
    }

    // Exact-case keys; the first holder of a key keeps it, so format tags win
    // over stream tags and an earlier stream over a later one.
    std::map<std::string, std::string> tags =
        textTags(member(*format, "tags")).value_or(std::map<std::string, std::string>{});

    for (const auto& stream : *streams) {
        // insert leaves keys that are already present alone, which gives the precedence described
        // above.
        if (auto streamTags = textTags(member(stream, "tags")))
            tags.insert(streamTags->begin(), streamTags->end());
        auto type = textMember(stream, "codec_type");
        if (type == "video") {
            media.hasVideo = true;
            if (!media.videoCodec)
                media.videoCodec = textMember(stream, "codec_name");
            // The search goes on until a stream yields a usable rate, so a first video stream with
            // "0/0" does not hide the rate of the next one.
            if (!media.fps) {
                if (auto rate = textMember(stream, "avg_frame_rate"))
                    media.fps = frameRate(*rate);
            }
        } else if (type == "audio") {
            media.audioStreamCount = saturatingAdd(media.audioStreamCount, 1);
            // Channels add up over the audio streams while the sample rate is the highest one: 2
            // channels at 48000 and 1 at 44100 give 3 channels at 48000. An unreadable number adds
            // 0.
            media.channels =
                saturatingAdd(media.channels, truncatedInteger(ffprobeNumber(member(stream, "channels"))));
            media.sampleRate =
                std::max(media.sampleRate, truncatedInteger(ffprobeNumber(member(stream, "sample_rate"))));
            if (!media.audioCodec)
                media.audioCodec = textMember(stream, "codec_name");
        }
    }

    // Keys that lower-case alike: the first in sorted order of the original keys wins.
    std::map<std::string, std::string> lowered;
    for (const auto& [key, value] : tags)
        lowered.emplace(lowerCased(key), value);
    // The keys asked for must be written in lower case, as the map holds only lowered ones. Their
    // order is the preference: creation_time beats the QuickTime date when both are present.
    media.creationTime = firstTag(lowered, {"creation_time", "com.apple.quicktime.creationdate"});
    media.embeddedTimecode = firstTag(lowered, {"timecode"});
    media.cameraMake = firstTag(lowered, {"com.apple.quicktime.make", "make"});
    media.cameraModel = firstTag(lowered, {"com.apple.quicktime.model", "model"});

    if (!isValid(media))
        return std::nullopt;
    return media;
}

std::string platformAudioFormatCode(std::string_view codecName) {
    static const std::map<std::string_view, std::string_view> codes = {
        {"aac", "aac "},    {"mp3", ".mp3"},       {"mp2", ".mp2"},      {"mp1", ".mp1"},
        {"alac", "alac"},   {"ac3", "ac-3"},       {"eac3", "ec-3"},     {"flac", "flac"},
        {"opus", "opus"},   {"pcm_mulaw", "ulaw"}, {"pcm_alaw", "alaw"}, {"adpcm_ima_qt", "ima4"},
        {"amr_nb", "samr"}, {"amr_wb", "sawb"},    {"qdm2", "QDM2"},     {"qdmc", "QDMC"},
        {"gsm", "agsm"},    {"ilbc", "ilbc"},      {"mace3", "MAC3"},    {"mace6", "MAC6"},
    };
    // The table comes before the "pcm_" rule, otherwise "pcm_mulaw" would be reported as "lpcm"
    // and not as "ulaw". A name such as "pcm_s16le" is not in the table and falls to that rule.
    if (auto it = codes.find(codecName); it != codes.end())
        return std::string(it->second);
    // Every other uncompressed sample format is linear PCM to the platform.
    if (codecName.substr(0, 4) == "pcm_")
        return "lpcm";
    return std::string(codecName);
}

IndexedMedia readPlatformAsset(const MediaAssetInfo& info, const MediaFileSignature& signature) {
    IndexedMedia media(signature);
    media.duration = info.duration;
    auto video = info.videoTracks();
    auto audio = info.audioTracks();
    media.hasVideo = !video.empty();
    // Counts every audio track, including those the loop below passes over for want of a known
    // codec.
    media.audioStreamCount = static_cast<std::int64_t>(audio.size());
    // Only the first video track is asked for a rate, unlike the ffprobe path, which tries later
    // streams as well.
    if (!video.empty())
        media.fps = video.front()->averageFrameRate.positiveValue();
    for (const MediaStreamInfo* track : audio) {
        // A track whose codec the library does not know describes no format.
        if (track->codecName.empty() || track->codecName == "none")
            continue;
        media.channels = saturatingAdd(media.channels, track->channels);
        media.sampleRate = std::max(media.sampleRate, track->sampleRate);
        // Each known track overwrites the code, so the last one stays, whereas readFFprobeAnswer
        // keeps the first.
        media.audioCodec = platformAudioFormatCode(track->codecName);
    }
    if (!isValid(media))
        throw XMLExportError(unsupportedText + media.filename());
    return media;
}

IndexedMedia inspect(const MediaFileSignature& signature) {
    if (auto tool = MediaProcess::executable("ffprobe")) {
        try {
            std::string output = MediaProcess::run(*tool, ffprobeArguments(signature.canonicalPath));
            // An answer without a valid record is not an error: control drops out of the block to
            // the platform reader, just as after a failed run.
            if (auto media = readFFprobeAnswer(output, signature))
                return *media;
        } catch (const CancellationError&) {
            // Without this clause the catch-all below would swallow a cancellation and start the
            // second reader.
            throw;
        } catch (...) {
            // A tool that fails in any other way leaves the file to the platform reader.
        }
    }
    // Stops a cancelled scan before the platform reader opens the file.
    checkCancellation();
    return readPlatformAsset(readMediaAssetInfo(signature.canonicalPath), signature);
}

} // namespace brevlund::MediaIndex
