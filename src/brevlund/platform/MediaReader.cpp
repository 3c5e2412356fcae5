/*
 * Decodes one audio stream of a local file through FFmpeg into interleaved float buffers at a
 * fixed rate. MediaAsset::open lists the audio streams and lets go of the file; AudioTrackReader
 * reopens it by path, so the two share just the path and a stream index. startReading() must
 * succeed before copyNextBuffer() yields anything. Data then runs from pump() through
 * receiveFrames() and handleFrame() into the resampler, and emit() stamps, trims and queues the
 * result in pending. Decoding runs on the thread that calls copyNextBuffer(); cancellation reaches
 * it through atomics and stop tokens.
 */
#include "brevlund/platform/MediaReader.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <stop_token>
#include <string>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/platform/FFmpegInput.hpp"
#include "brevlund/platform/FileReadError.hpp"

namespace brevlund::platform {

namespace {

// Samples per second of the resampler's output. The times and trim positions in emit() divide or
// multiply by it, so output sample 4000 of a run lies half a second after the run's base.
constexpr int outputRate = 8000;
// Timestamp differences below this are jitter of the container's time scale,
// not gaps: the resampler keeps running and the samples stay contiguous.
constexpr double timestampTolerance = 0.001;
// Marks an unknown time. Code tests it with std::isfinite, because a comparison with NaN is false.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A negative FFmpeg result that wraps an errno value, rather than one of its own tags.
bool isSystemError(int result) {
    // AVERROR(errno) is the small number -errno, while FFmpeg's own tags are four-character codes
    // that lie far below -4096.
    return result < 0 && result > -4096;
}

// Maps a failed open or probe to the exceptions that the header promises.
[[noreturn]] void throwOpenError(int result, const std::filesystem::path& file) {
    // AVERROR_EXIT is what a call gives up with when interruptCallback returns 1. It is one of
    // FFmpeg's tags, so without this test a cancelled open would be reported as a corrupt file.
    if (result == AVERROR_EXIT)
        throw CancellationError();
    if (isSystemError(result)) {
        throw std::filesystem::filesystem_error("Cannot open media file", file,
                                                std::error_code(-result, std::generic_category()));
    }
    throw FileReadError::corruptFile(file);
}

// What interruptCallback looks at. FFmpeg keeps a raw pointer to it, so it must stay at its
// address for as long as the format context is open. A null cancelled means that the token alone
// can stop the work.
struct InterruptState {
    std::stop_token token;
    const std::atomic<bool>* cancelled = nullptr;
};

// FFmpeg polls this during blocking input; a nonzero result makes the call in progress give up.
int interruptCallback(void* opaque) {
    const auto* state = static_cast<const InterruptState*>(opaque);
    if (state->cancelled && state->cancelled->load())
        return 1;
    return state->token.stop_requested() ? 1 : 0;
}

// Opens a local file with the file protocol only and reads its stream information.
FormatPointer openFormat(const std::filesystem::path& file, InterruptState* interrupt) {
    FormatPointer format;
    int result = openLocalInput(file, AVIOInterruptCB{interruptCallback, interrupt}, format);
    if (result < 0)
        throwOpenError(result, file);
    // Some containers state their stream parameters only in the packets, so this reads ahead to
    // fill in channel counts, sample rates and durations before anyone looks at them.
    result = avformat_find_stream_info(format.get(), nullptr);
    if (result < 0)
        throwOpenError(result, file);
    return format;
}

// The container's start time in seconds, from units of 1 / AV_TIME_BASE: 1400000 gives 1.4. An
// unknown start counts as 0.
double startTimeOf(const AVFormatContext* format) {
    return format->start_time == AV_NOPTS_VALUE ? 0.0
                                                : static_cast<double>(format->start_time) / AV_TIME_BASE;
}

} // namespace

MediaAsset MediaAsset::open(const std::filesystem::path& file) {
    // Declared before format so that it is destroyed after it; the context holds its address.
    InterruptState interrupt{currentStopToken(), nullptr};
    FormatPointer format = openFormat(file, &interrupt);
    MediaAsset asset;
    asset.path_ = file;
    // Track numbers count audio streams alone. In a file with video at 0 and audio at 1 and 2,
    // track 0 has streamIndex 1 and track 1 has streamIndex 2.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        asset.audioTracks_.push_back(
            AudioTrack{static_cast<int>(i), parameters->ch_layout.nb_channels, parameters->sample_rate});
    }
    asset.duration_ =
        format->duration == AV_NOPTS_VALUE ? nan : static_cast<double>(format->duration) / AV_TIME_BASE;
    return asset;
}

// The state of one read. The object lives on the heap and does not move, which matters because the
// open format context points at interrupt. start() fills the FFmpeg pointers, release() clears
// them, and the rest of the state survives so that status and error can still be asked for.
struct AudioTrackReader::Impl {
    std::filesystem::path path;
    int streamIndex = -1;
    std::optional<TimeRange> range;
    int outputChannels = 0;
    int onlyChannel = -1;

    // Atomic, like cancelled, because cancelReading() may change it from another thread while this
    // one reads.
    std::atomic<Status> status{Status::unknown};
    std::atomic<bool> cancelled{false};
    std::exception_ptr error;
    InterruptState interrupt;

    FormatPointer format;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    double startTime = 0;

    // The resampler and the timing of its output: output sample k of the current
    // run lies at base + k / 8000. A run restarts when the input's format
    // changes or its timestamps jump.
    SwrContext* resampler = nullptr;
    AVChannelLayout inLayout{};
    int inRate = 0;
    int inFormat = -1;
    int outChannelCount = 0;
    int firstChannel = 0; // of the current run: onlyChannel when it keeps that channel alone
    std::vector<std::uint8_t> picked; // one channel of a packed frame
    // Time of the current run's first sample in seconds from the file's start, or NaN while the
    // source has given no time.
    double base = nan;
    // Input samples fed to the current run, counted at inRate; handleFrame() predicts the next
    // timestamp from it.
    std::int64_t inConsumed = 0;
    // Output frames the current run has delivered, counted before any trimming to the range.
    std::int64_t outProduced = 0;
    double emittedForRange = 0; // seconds delivered, for sources without times

    // Buffers ready for copyNextBuffer(). One packet can decode to several frames, and a restarted
    // resampler adds its tail, so a single pump() may queue more than one.
    std::deque<AudioBuffer> pending;
    // Set when no further packet is needed, at the end of the input or of the range. Buffers in
    // pending are still handed out after that.
    bool finished = false;

    ~Impl() { release(); }

    // Frees the decoder and the input. The FFmpeg free functions null the pointers they are given,
    // so a second call, such as the destructor's after a completed read, does nothing.
    void release() {
        if (resampler)
            swr_free(&resampler);
        av_channel_layout_uninit(&inLayout);
        if (frame)
            av_frame_free(&frame);
        if (packet)
            av_packet_free(&packet);
        if (codec)
            avcodec_free_context(&codec);
        format.reset();
        // The stream belonged to the context that was just released.
        stream = nullptr;
    }

    // Three sources can stop a read: cancelReading(), the token current when the read started, and
    // the token of the task that is calling now.
    bool stopRequested() const {
        return cancelled.load() || interrupt.token.stop_requested() || isCancelled();
    }

    // Ends the read with an error. Buffers queued by the same pump() before the failure are
    // dropped, so the caller gets no more data after it.
    void fail(std::exception_ptr e) {
        error = std::move(e);
        status = Status::failed;
        pending.clear();
        release();
    }

    void start() {
        // Both fields must be set before openFormat(), whose blocking calls already poll them.
        interrupt.token = currentStopToken();
        interrupt.cancelled = &cancelled;
        format = openFormat(path, &interrupt);
        // The index is -1 when the constructor was given a track that does not exist. The file may
        // also have changed since the asset was opened, so the stream's type is checked again.
        if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= format->nb_streams ||
            format->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            throw FileReadError::corruptFile(path);
        }
        // Lets the demuxer skip the other streams' packets. pump() still compares the stream
        // index, since not every demuxer honours this.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (static_cast<int>(i) != streamIndex)
                format->streams[i]->discard = AVDISCARD_ALL;
        }
        stream = format->streams[streamIndex];
        startTime = startTimeOf(format.get());

        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder)
            throw FileReadError::corruptFile(path);
        codec = avcodec_alloc_context3(decoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!codec || !packet || !frame)
            throw std::bad_alloc();
        if (avcodec_parameters_to_context(codec, stream->codecpar) < 0)
            throw FileReadError::corruptFile(path);
        codec->pkt_timebase = stream->time_base;
        codec->thread_count = 1;
        if (avcodec_open2(codec, decoder, nullptr) < 0)
            throw FileReadError::corruptFile(path);

        // Seeks in the stream's own ticks on the container's timeline: a range start of 10 s with
        // a file start of 0.5 s and a time base of 1/48000 gives 504000. The target is also the
        // upper limit, so a successful seek lands at or before it and emit() cuts the surplus.
        if (range && range->start > 0) {
            const double seconds = range->start + startTime;
            const double ticks = seconds / av_q2d(stream->time_base);
            // Keeps the conversion to a 64-bit integer below within range, whose limit is about
            // 9.22e18.
            if (std::isfinite(ticks) && std::fabs(ticks) < 9e18) {
                const auto target = static_cast<std::int64_t>(std::floor(ticks));
                // A failed seek leaves the reader at the start; trimming still
                // delivers only the range.
                avformat_seek_file(format.get(), streamIndex, std::numeric_limits<std::int64_t>::min(),
                                   target, target, 0);
            }
        }
    }

    // Resampling works channel by channel, so one channel resampled alone
    // gives the values it has when resampled with the others.
    bool keepsOneChannel(const AVFrame* input) const {
        // A mono mixdown needs every channel, and a frame without the wanted channel goes through
        // whole.
        return outputChannels == 0 && onlyChannel >= 0 && onlyChannel < input->ch_layout.nb_channels;
    }

    // Starts a resampler for frames shaped like this one and notes that shape for handleFrame() to
    // compare with. Whatever an earlier resampler still holds is lost here, so the caller drains
    // it first.
    void buildResampler(const AVFrame* input) {
        if (resampler)
            swr_free(&resampler);
        av_channel_layout_uninit(&inLayout);
        const bool one = keepsOneChannel(input);
        firstChannel = one ? onlyChannel : 0;
        AVChannelLayout in{};
        if (one) {
            in = AV_CHANNEL_LAYOUT_MONO;
        } else if (input->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            // Such a layout carries a channel count but no speaker positions; the default layout
            // for that count stands in so that the resampler has positions to work with.
            av_channel_layout_default(&in, input->ch_layout.nb_channels);
        } else if (av_channel_layout_copy(&in, &input->ch_layout) < 0) {
            throw std::bad_alloc();
        }
        AVChannelLayout out{};
        if (outputChannels == 1) {
            out = AV_CHANNEL_LAYOUT_MONO;
        } else if (av_channel_layout_copy(&out, &in) < 0) {
            av_channel_layout_uninit(&in);
            throw std::bad_alloc();
        }
        // One channel of a planar frame is its own plane, one of a packed
        // frame is copied out: either way a single plane of the packed format.
        const auto inputFormat = static_cast<AVSampleFormat>(input->format);
        const int result = swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_FLT, outputRate, &in,
                                               one ? av_get_packed_sample_fmt(inputFormat) : inputFormat,
                                               input->sample_rate, 0, nullptr);
        // Read before the uninit below, which clears the layout.
        outChannelCount = out.nb_channels;
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (result < 0 || swr_init(resampler) < 0) {
            if (resampler)
                swr_free(&resampler);
            throw FileReadError::corruptFile(path);
        }
        // Records the frame's own layout, not the mono or default one put in its place.
        // handleFrame() compares frames with it, and another layout here would restart the
        // resampler at each frame.
        if (av_channel_layout_copy(&inLayout, &input->ch_layout) < 0)
            throw std::bad_alloc();
        inRate = input->sample_rate;
        inFormat = input->format;
    }

    // Takes the resampler's output, of which the first `frames` frames are valid, gives it a time
    // and queues the part inside the range.
    void emit(std::vector<float>&& values, int frames) {
        if (frames <= 0)
            return;
        // With base at 2 s and 4000 frames already delivered, this buffer begins at 2.5 s.
        double time = std::isfinite(base) ? base + static_cast<double>(outProduced) / outputRate : nan;
        outProduced += frames;
        if (!range) {
            // The vector was sized for the resampler's upper bound; this cuts it to what was
            // produced.
            values.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(outChannelCount));
            pending.push_back(AudioBuffer{std::move(values), outChannelCount, time, firstChannel});
            return;
        }
        const double end = range->start + range->duration;
        // Without source times the first sample is taken to lie at the range's start, and later
        // ones follow by the length already kept.
        if (!std::isfinite(time))
            time = range->start + emittedForRange;
        // Limits a position to 0..frames while it is still a double, so that a far-off time cannot
        // overflow the int. The negated comparison sends NaN to 0 as well.
        const auto clampIndex = [frames](double x) {
            const double r = std::round(x);
            if (!(r > 0))
                return 0;
            if (r >= frames)
                return frames;
            return static_cast<int>(r);
        };
        // For a range from 1.0 to 1.5 s and 1000 frames at 0.95 s, first is 400 and last is 4400
        // cut to 1000. The 600 frames kept are stamped 1.0.
        const int first = clampIndex((range->start - time) * outputRate);
        const int last = clampIndex((end - time) * outputRate);
        // The buffer reaches the end of the range, so reading further would give nothing to keep.
        // This comes before the empty check because a buffer wholly past the end must stop the
        // read too.
        if (last < frames || time + static_cast<double>(frames) / outputRate >= end)
            finished = true;
        if (last <= first)
            return;
        const auto channels = static_cast<std::size_t>(outChannelCount);
        std::vector<float> kept(values.begin() + static_cast<std::ptrdiff_t>(first * channels),
                                values.begin() + static_cast<std::ptrdiff_t>(last * channels));
        emittedForRange += static_cast<double>(last - first) / outputRate;
        pending.push_back(AudioBuffer{std::move(kept), outChannelCount,
                                      time + static_cast<double>(first) / outputRate, firstChannel});
    }

    // Collects the samples the resampler's filter still holds back, by converting with null input
    // until nothing comes, and then frees it. It must run before base and outProduced are reset,
    // since emit() stamps this tail as part of the old run.
    void drainResampler() {
        if (!resampler)
            return;
        for (;;) {
            const int capacity = swr_get_out_samples(resampler, 0);
            if (capacity <= 0)
                break;
            std::vector<float> values(static_cast<std::size_t>(capacity) *
                                      static_cast<std::size_t>(outChannelCount));
            auto* out = reinterpret_cast<std::uint8_t*>(values.data());
            const int produced = swr_convert(resampler, &out, capacity, nullptr, 0);
            if (produced <= 0)
                break;
            emit(std::move(values), produced);
        }
        swr_free(&resampler);
    }

    // Feeds one decoded frame to the resampler, starting a new run first if the frame does not
    // continue the current one.
    void handleFrame(const AVFrame* input) {
        if (input->nb_samples <= 0 || input->sample_rate <= 0 || input->ch_layout.nb_channels <= 0)
            return;
        double time = nan;
        const std::int64_t stamp =
            input->best_effort_timestamp != AV_NOPTS_VALUE ? input->best_effort_timestamp : input->pts;
        // Ticks become seconds from the file's start, the timeline on which range is given.
        if (stamp != AV_NOPTS_VALUE)
            time = static_cast<double>(stamp) * av_q2d(stream->time_base) - startTime;

        // The last condition notices a change of onlyChannel between two frames of the same shape.
        bool restart = !resampler || av_channel_layout_compare(&input->ch_layout, &inLayout) != 0 ||
                       input->sample_rate != inRate || input->format != inFormat ||
                       (keepsOneChannel(input) ? onlyChannel : 0) != firstChannel;
        // The prediction counts input samples because the output lags behind by the filter's
        // delay. After 48000 samples at 48000 Hz from base 0, a frame at 1.0005 s continues the
        // run, and one at 1.02 s restarts it with 1.02 as the new base.
        if (!restart && std::isfinite(time) && std::isfinite(base)) {
            const double expected = base + static_cast<double>(inConsumed) / inRate;
            restart = std::fabs(time - expected) > timestampTolerance;
        }
        if (restart) {
            const double previousEnd =
                std::isfinite(base) ? base + static_cast<double>(outProduced) / outputRate : nan;
            drainResampler();
            buildResampler(input);
            base = std::isfinite(time) ? time : previousEnd;
            inConsumed = 0;
            outProduced = 0;
        }
        // An upper bound that includes samples held back from earlier frames, so the conversion
        // below has room for its whole output.
        const int capacity = swr_get_out_samples(resampler, input->nb_samples);
        if (capacity < 0)
            throw FileReadError::corruptFile(path);
        std::vector<float> values(static_cast<std::size_t>(capacity) *
                                  static_cast<std::size_t>(outChannelCount));
        auto* out = reinterpret_cast<std::uint8_t*>(values.data());
        const std::uint8_t* const* in = const_cast<const std::uint8_t* const*>(input->extended_data);
        const std::uint8_t* plane = nullptr;
        if (keepsOneChannel(input)) {
            const auto format = static_cast<AVSampleFormat>(input->format);
            const auto c = static_cast<std::size_t>(onlyChannel);
            if (av_sample_fmt_is_planar(format)) {
                plane = input->extended_data[c];
            } else {
                const auto size = static_cast<std::size_t>(av_get_bytes_per_sample(format));
                const auto stride = size * static_cast<std::size_t>(input->ch_layout.nb_channels);
                const auto count = static_cast<std::size_t>(input->nb_samples);
                picked.resize(count * size);
                // For channel 1 of packed 16-bit stereo, size is 2 and stride is 4, so samples are
                // copied from bytes 2, 6, 10 and so on.
                const std::uint8_t* from = input->extended_data[0] + c * size;
                for (std::size_t i = 0; i < count; ++i)
                    std::memcpy(picked.data() + i * size, from + i * stride, size);
                plane = picked.data();
            }
            in = &plane;
        }
        const int produced = swr_convert(resampler, &out, capacity, const_cast<const std::uint8_t**>(in),
                                         input->nb_samples);
        if (produced < 0)
            throw FileReadError::corruptFile(path);
        inConsumed += input->nb_samples;
        emit(std::move(values), produced);
    }

    // Takes out the frames the decoder has ready, since one packet may give none or several. It
    // stops early once the range is complete.
    void receiveFrames() {
        for (;;) {
            const int result = avcodec_receive_frame(codec, frame);
            if (result < 0)
                return; // EAGAIN, end of stream, or a frame that failed to decode
            handleFrame(frame);
            av_frame_unref(frame);
            if (finished)
                return;
        }
    }

    // Reads one packet and decodes it; at the end of the input, drains the
    // decoder and the resampler.
    void pump() {
        const int result = av_read_frame(format.get(), packet);
        if (result == AVERROR_EOF) {
            // A null packet tells the decoder that the input has ended, so that it gives up the
            // frames it was holding.
            avcodec_send_packet(codec, nullptr);
            receiveFrames();
            // When the range is already complete, the resampler's tail lies past its end.
            if (!finished)
                drainResampler();
            finished = true;
            return;
        }
        if (result == AVERROR_EXIT)
            throw CancellationError();
        if (result < 0) {
            if (result == AVERROR_INVALIDDATA)
                throw FileReadError::corruptFile(path);
            throw FileReadError::unknown(path);
        }
        if (packet->stream_index == streamIndex) {
            // A packet that fails to decode is skipped.
            if (avcodec_send_packet(codec, packet) >= 0)
                receiveFrames();
        }
        av_packet_unref(packet);
    }
};

// Stores the request without touching the file. Path and range are copied, so the asset need not
// outlive the reader, and a bad track number shows up as a failure of startReading().
AudioTrackReader::AudioTrackReader(const MediaAsset& asset, int track, std::optional<TimeRange> range,
                                   int outputChannels)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = asset.path();
    const auto& tracks = asset.audioTracks();
    if (track >= 0 && static_cast<std::size_t>(track) < tracks.size()) {
        impl_->streamIndex = tracks[static_cast<std::size_t>(track)].streamIndex;
    }
    impl_->range = range;
    impl_->outputChannels = outputChannels == 1 ? 1 : 0;
}

AudioTrackReader::~AudioTrackReader() = default;

void AudioTrackReader::keepOnlyChannel(int channel) {
    impl_->onlyChannel = channel;
}

// Works once per reader: after a finished, failed or cancelled read, or a cancelReading() before
// the start, it returns false and leaves the status alone.
bool AudioTrackReader::startReading() {
    if (impl_->status != Status::unknown)
        return false;
    try {
        impl_->start();
        impl_->status = Status::reading;
        return true;
    } catch (const CancellationError&) {
        impl_->status = Status::cancelled;
        impl_->release();
        return false;
    } catch (...) {
        impl_->fail(std::current_exception());
        return false;
    }
}

// Pumps packets until a buffer is queued, because a packet may yield nothing, for example when its
// samples lie before the range. Stop requests are looked at before the queue, so a cancelled
// reader drops buffers that were ready.
std::optional<AudioBuffer> AudioTrackReader::copyNextBuffer() {
    Impl& self = *impl_;
    while (self.status == Status::reading) {
        if (self.stopRequested()) {
            self.status = Status::cancelled;
            self.pending.clear();
            self.release();
            return std::nullopt;
        }
        if (!self.pending.empty()) {
            AudioBuffer buffer = std::move(self.pending.front());
            self.pending.pop_front();
            return buffer;
        }
        // Checked after pending, so the last buffers go out before the status turns to completed.
        if (self.finished) {
            self.status = Status::completed;
            self.release();
            return std::nullopt;
        }
        try {
            self.pump();
        } catch (const CancellationError&) {
            self.status = Status::cancelled;
            self.pending.clear();
            self.release();
        } catch (...) {
            self.fail(std::current_exception());
        }
    }
    return std::nullopt;
}

AudioTrackReader::Status AudioTrackReader::status() const {
    return impl_->status;
}

std::exception_ptr AudioTrackReader::error() const {
    return impl_->error;
}

void AudioTrackReader::cancelReading() {
    // Only flags: the reading thread sees them at its next buffer, and the
    // decoder's resources are released there or by the destructor.
    impl_->cancelled = true;
    // Moves a reading or idle reader to cancelled but leaves a completed or failed one as it is. A
    // failed exchange overwrites expected with the actual status, hence the second assignment.
    Status expected = Status::reading;
    if (!impl_->status.compare_exchange_strong(expected, Status::cancelled)) {
        expected = Status::unknown;
        impl_->status.compare_exchange_strong(expected, Status::cancelled);
    }
}

} // namespace brevlund::platform
