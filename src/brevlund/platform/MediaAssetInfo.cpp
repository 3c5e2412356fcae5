/*
 * Reads a media file's container and stream facts through FFmpeg into plain result types. One
 * function opens the file, probes its streams and walks them once; small helpers convert times,
 * rates and kinds. The library polls the caller's stop token through a callback, and after the
 * probe, as after a failed open, the token is tested before the status, so a stop surfaces as
 * cancellation and not as a media error. The result's own methods then pick out tracks and derive
 * rates and display sizes.
 */
#include "brevlund/platform/MediaAssetInfo.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stop_token>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/platform/FFmpegInput.hpp"

namespace brevlund {

namespace {

// NaN stands for an unset time or an unusable time base, so callers test with isfinite. Otherwise
// ticks are scaled: 90000 at 1/30000 gives 3.0.
double seconds(std::int64_t value, AVRational timeBase) {
    if (value == AV_NOPTS_VALUE || timeBase.den == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) * av_q2d(timeBase);
}

MediaRational rational(AVRational value) {
    return MediaRational{value.num, value.den};
}

MediaStreamKind kindOf(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return MediaStreamKind::video;
    case AVMEDIA_TYPE_AUDIO:
        return MediaStreamKind::audio;
    case AVMEDIA_TYPE_SUBTITLE:
        return MediaStreamKind::subtitle;
    case AVMEDIA_TYPE_DATA:
        return MediaStreamKind::data;
    case AVMEDIA_TYPE_ATTACHMENT:
        return MediaStreamKind::attachment;
    default:
        return MediaStreamKind::unknown;
    }
}

// The library's errors that are plain system error numbers become file-system
// errors, as every other file access reports them.
[[noreturn]] void throwOpenError(int code, const std::filesystem::path& path) {
    // FFmpeg negates errno values, so -2 becomes error 2, no such file. Its own codes are negated
    // four-byte tags, far beyond 4096 in magnitude, and fall through.
    if (code < 0 && -code < 4096) {
        throw std::filesystem::filesystem_error("Cannot open media file", path,
                                                std::error_code(-code, std::generic_category()));
    }
    throw MediaAssetError(code,
                          "Cannot read “" + path.filename().string() + "” as media: " + platform::errorText(code));
}

struct InterruptState {
    std::stop_token token;
};

// A nonzero return makes the library abandon a blocking operation.
int interruptRequested(void* opaque) {
    return static_cast<InterruptState*>(opaque)->token.stop_requested() ? 1 : 0;
}

} // namespace

// 30000/1001 gives about 29.97; 0/0 and 0/1 give no value.
std::optional<double> MediaRational::positiveValue() const {
    if (denominator == 0)
        return std::nullopt;
    double value = static_cast<double>(numerator) / static_cast<double>(denominator);
    if (!std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// A quarter turn with a=0, b=1, c=-1, d=0 takes 1920x1080 to (-1080, 1920); dropping the signs
// leaves 1080x1920.
std::pair<double, double> MediaStreamInfo::displaySize() const {
    double w = static_cast<double>(width);
    double h = static_cast<double>(height);
    return {std::fabs(transform.a * w + transform.c * h), std::fabs(transform.b * w + transform.d * h)};
}

// The pointers refer into streams and hold only while that container is alive and unchanged. Cover
// art arrives as a video stream, hence the extra test.
std::vector<const MediaStreamInfo*> MediaAssetInfo::videoTracks() const {
    std::vector<const MediaStreamInfo*> tracks;
    for (const auto& stream : streams) {
        if (stream.kind == MediaStreamKind::video && !stream.attachedPicture)
            tracks.push_back(&stream);
    }
    return tracks;
}

std::vector<const MediaStreamInfo*> MediaAssetInfo::audioTracks() const {
    std::vector<const MediaStreamInfo*> tracks;
    for (const auto& stream : streams) {
        if (stream.kind == MediaStreamKind::audio)
            tracks.push_back(&stream);
    }
    return tracks;
}

MediaAssetInfo readMediaAssetInfo(const std::filesystem::path& path) {
    checkCancellation();
    platform::silenceLibraryLog();
    // Declared before the context, so it is destroyed after it: the context keeps a pointer to
    // this object until it is closed.
    InterruptState interrupt{currentStopToken()};

    platform::FormatPointer context;
    int status = platform::openLocalInput(path, AVIOInterruptCB{interruptRequested, &interrupt}, context);
    if (status < 0) {
        if (interrupt.token.stop_requested())
            throw CancellationError{};
        throwOpenError(status, path);
    }

    status = avformat_find_stream_info(context.get(), nullptr);
    // Tested whatever the status, so that a stop during the probe never yields partly gathered
    // facts.
    if (interrupt.token.stop_requested())
        throw CancellationError{};
    if (status < 0)
        throwOpenError(status, path);

    MediaAssetInfo info;
    if (context->iformat && context->iformat->name)
        info.formatName = context->iformat->name;
    // Container times count microseconds: 2500000 becomes 2.5. An unknown duration stays NaN,
    // while an unknown start becomes 0.
    info.duration = seconds(context->duration, AVRational{1, AV_TIME_BASE});
    double start = seconds(context->start_time, AVRational{1, AV_TIME_BASE});
    info.startTime = std::isfinite(start) ? start : 0;

    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        MediaStreamInfo facts;
        facts.index = static_cast<int>(i);
        facts.kind = kindOf(parameters->codec_type);
        facts.attachedPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        facts.codecName = avcodec_get_name(parameters->codec_id);
        facts.duration = seconds(stream->duration, stream->time_base);
        if (facts.kind == MediaStreamKind::audio) {
            facts.channels = parameters->ch_layout.nb_channels;
            facts.sampleRate = parameters->sample_rate;
        }
        if (facts.kind == MediaStreamKind::video) {
            facts.averageFrameRate = rational(stream->avg_frame_rate);
            facts.baseFrameRate = rational(stream->r_frame_rate);
            facts.width = parameters->width;
            facts.height = parameters->height;
            std::size_t size = 0;
            const std::uint8_t* matrixData =
                av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
            // Nine 32-bit values are needed, 36 bytes; without them the transform and rotation
            // keep their defaults.
            if (matrixData && size >= 9 * sizeof(std::int32_t)) {
                const auto* matrix = reinterpret_cast<const std::int32_t*>(matrixData);
                constexpr double unit = 65536.0; // 16.16 fixed point
                // The matrix is stored in rows of three, so indices 2 and 5 are skipped as the
                // third column. A stored 65536 becomes 1.0.
                facts.transform =
                    DisplayTransform{matrix[0] / unit, matrix[1] / unit, matrix[3] / unit, matrix[4] / unit};
                double rotation = av_display_rotation_get(matrix);
                // A matrix with a zero scale has no angle and yields NaN, recorded as 0.
                facts.rotationDegrees = std::isfinite(rotation) ? rotation : 0;
            }
        }
        info.streams.push_back(std::move(facts));
    }
    return info;
}

} // namespace brevlund
