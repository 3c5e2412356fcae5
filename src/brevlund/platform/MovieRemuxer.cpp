/*
 * Copies a stretch of one file's video and another file's audio, without re-encoding, into a new
 * QuickTime movie. The constructor opens both sources and picks a stream in each. write() pulls
 * packets through two TrackCopy objects, which find where to begin and shift the times so that the
 * stretch starts at zero, and merges them by decode time into the muxer. Once the file is closed,
 * trimEditLists() patches its header in place so that no edit shows more than the stretch. Starts
 * and durations passed in are ticks of movieTimeScale, the starts counted from their own source
 * file's start.
 */
#include "brevlund/platform/MovieRemuxer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/platform/FFmpegInput.hpp"
#include "brevlund/platform/MediaAssetInfo.hpp"

namespace brevlund {

namespace fs = std::filesystem;

namespace {

// Handed to FFmpeg by address, so it must outlive the context whose callback points at it.
struct InterruptState {
    std::stop_token token;
};

// A nonzero result makes a blocking FFmpeg call give up.
int interruptRequested(void* opaque) {
    return static_cast<InterruptState*>(opaque)->token.stop_requested() ? 1 : 0;
}

// Takes FFmpeg's negative form, where -ENOENT stands for a missing file. The library's own tags
// match no case and so end up as MediaAssetError.
bool isFileSystemError(int code) {
    switch (-code) {
    case ENOENT:
    case EACCES:
    case EPERM:
    case ENOSPC:
    case EIO:
    case EROFS:
    case EDQUOT:
    case EISDIR:
    case ENOTDIR:
    case EEXIST:
    case ENAMETOOLONG:
    case ELOOP:
    case EMFILE:
    case ENFILE:
    case EFBIG:
        return true;
    default:
        return false;
    }
}

// The library's errors: system errors of the file become file-system errors,
// an interrupted call a cancellation, everything else the library's own error.
[[noreturn]] void throwLibraryError(int code, const fs::path& path, const char* action,
                                    const InterruptState& interrupt) {
    // The token comes before the code, since an interrupted call can fail with various codes, and
    // the Input constructor gets here even with a successful one.
    if (interrupt.token.stop_requested())
        throw CancellationError{};
    if (code == AVERROR(ENOMEM))
        throw std::bad_alloc();
    if (isFileSystemError(code))
        throw fs::filesystem_error(action, path, std::error_code(-code, std::generic_category()));
    throw MediaAssetError(code,
                          std::string(action) + " “" + path.filename().string() + "”: " + platform::errorText(code));
}

// Closes the file before the context, because avformat_free_context leaves pb open. After write()
// has closed it, pb is null and this step is skipped.
struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

PacketPtr newPacket() {
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw std::bad_alloc();
    return packet;
}


// The time that orders packets for decoding. It falls back to the presentation time and remains
// AV_NOPTS_VALUE when the packet has neither.
std::int64_t decodeTime(const AVPacket& packet) {
    return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
}
// The same with the preference reversed, for deciding what is shown or heard at a given moment.
std::int64_t presentationTime(const AVPacket& packet) {
    return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

} // namespace

// The error for failures that carry no system or library code, such as a source without the needed
// track or a movie header that trimEditLists() cannot follow.
DomainError fileWriteUnknownError() {
    return DomainError("NSCocoaErrorDomain", 512, "The file couldn’t be saved.");
}

// One source file, opened for reading and narrowed to a single stream. The context points at
// interrupt, so an Input must not be moved; MovieRemuxer holds it through a unique_ptr. Being
// declared before context, interrupt is also destroyed after it.
struct MovieRemuxer::Input {
    fs::path path;
    InterruptState interrupt;
    platform::FormatPointer context;
    int stream = -1;

    Input(const fs::path& file, bool wantVideo) : path(file), interrupt{currentStopToken()} {
        checkCancellation();
        platform::silenceLibraryLog();
        int status = platform::openLocalInput(path, AVIOInterruptCB{interruptRequested, &interrupt}, context);
        if (status < 0)
            throwLibraryError(status, path, "Cannot open media file", interrupt);
        status = avformat_find_stream_info(context.get(), nullptr);
        // Probing can return success with incomplete facts after an interrupt, so the token is
        // checked as well.
        if (status < 0 || interrupt.token.stop_requested())
            throwLibraryError(status, path, "Cannot read media file", interrupt);

        // Takes the first stream that fits and discards the others, later ones of the same kind
        // included. If nothing fits, stream stays -1, which range() and write() test for.
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVStream* candidate = context->streams[i];
            AVMediaType type = candidate->codecpar->codec_type;
            // Cover art is stored as a video stream too, but it is a single still picture.
            bool fits = wantVideo ? type == AVMEDIA_TYPE_VIDEO &&
                                        !(candidate->disposition & AV_DISPOSITION_ATTACHED_PIC)
                                  : type == AVMEDIA_TYPE_AUDIO;
            if (fits && stream < 0)
                stream = static_cast<int>(i);
            else
                context->streams[i]->discard = AVDISCARD_ALL;
        }
    }

    // Requires stream >= 0.
    AVStream* avStream() const { return context->streams[stream]; }

    // The file's start time in the stream's time base.
    std::int64_t fileStart() const {
        if (context->start_time == AV_NOPTS_VALUE)
            return 0;
        return av_rescale_q(context->start_time, AV_TIME_BASE_Q, avStream()->time_base);
    }

    // The track's extent in seconds from the file's start. With a time base of 1/600, a stream
    // start of 300, a file start of 0.2 s and a duration of 6000, it runs from 0.3 to 10.3. A
    // stream without a duration ends where the container does, and if that is unknown too, the
    // range is empty.
    std::optional<MovieTrackRange> range() const {
        if (stream < 0)
            return std::nullopt;
        const AVStream* s = avStream();
        double unit = av_q2d(s->time_base);
        double origin =
            context->start_time == AV_NOPTS_VALUE ? 0.0 : context->start_time / double(AV_TIME_BASE);
        double start = s->start_time != AV_NOPTS_VALUE ? s->start_time * unit - origin : 0.0;
        double end = start;
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            end = start + s->duration * unit;
        else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
            end = context->duration / double(AV_TIME_BASE);
        return MovieTrackRange{start, end};
    }

    // The next packet of the chosen stream, or nothing at the end of the file.
    PacketPtr read() {
        PacketPtr packet = newPacket();
        while (true) {
            int status = av_read_frame(context.get(), packet.get());
            if (status == AVERROR_EOF)
                return nullptr;
            if (status < 0)
                throwLibraryError(status, path, "Cannot read media file", interrupt);
            if (packet->stream_index == stream)
                return packet;
            // The packet object is used again for the next read, so the skipped stream's data must
            // be let go first.
            av_packet_unref(packet.get());
        }
    }
};

namespace {

// The packets of one track for [start, end) in decode order, re-timed so that
// start is time zero. A video copy begins at the last key frame at or before
// the start, an audio copy with the packet that holds the start; the packets
// before the start get negative times, which the muxer turns into an edit list.
class TrackCopy {
  public:
    using Input = MovieRemuxer::Input;

    // Converts the stretch to the stream's time base on the container's own timeline and seeks to
    // its start. A start of movieTimeScale ticks is one second, or 48000 in a base of 1/48000,
    // plus the file's start time.
    TrackCopy(Input& input, bool video, std::int64_t start, std::int64_t duration)
        : input_(input), video_(video) {
        AVRational base = input.avStream()->time_base;
        AVRational ticks{1, static_cast<int>(movieTimeScale)};
        start_ = input.fileStart() + av_rescale_q(start, ticks, base);
        end_ = start_ + av_rescale_q(duration, ticks, base);
        const AVStream* stream = input.avStream();
        // Where the track's material begins: the goal of rewind(), and the mark by which accept()
        // tells that nothing earlier can exist.
        firstTime_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : input.fileStart();
        // The seek lands at or before the start; should it land after, the copy
        // starts over from the file's beginning. A file that cannot seek is
        // still at its beginning and is read from there.
        sought_ = av_seek_frame(input.context.get(), input.stream, start_, AVSEEK_FLAG_BACKWARD) >= 0;
    }

    // Packets from next() are shifted but still in the source's time base; write() converts them.
    AVRational timeBase() const { return input_.avStream()->time_base; }

    // Gives the next packet of the stretch, or null at its end. Until the copy has begun, packets
    // pass through accept(), which holds them in pending_ or drops them; afterwards they go
    // straight to ready_.
    PacketPtr next() {
        while (true) {
            if (!ready_.empty()) {
                PacketPtr packet = std::move(ready_.front());
                ready_.pop_front();
                // Video is tested by decode time because of reordered pictures. With the end at
                // 100, a picture decoded at 97 and shown at 102 may be needed by one decoded at 98
                // and shown at 99; a test by presentation time would stop at the first and lose
                // the second.
                if ((video_ ? decodeTime(*packet) : presentationTime(*packet)) >= end_) {
                    finished_ = true;
                    ready_.clear();
                    return nullptr;
                }
                // Packets kept from before the start come out with negative times here.
                if (packet->pts != AV_NOPTS_VALUE)
                    packet->pts -= start_;
                if (packet->dts != AV_NOPTS_VALUE)
                    packet->dts -= start_;
                return packet;
            }
            if (finished_)
                return nullptr;
            PacketPtr packet = input_.read();
            if (!packet) {
                finished_ = true;
                // The file ended before a later key frame could start the copy, which happens when
                // the stretch lies in the last group of pictures. The held frames are then the
                // copy.
                if (!started_) {
                    started_ = true;
                    ready_ = std::move(pending_);
                }
                continue;
            }
            if (started_) {
                ready_.push_back(std::move(packet));
                continue;
            }
            accept(std::move(packet));
        }
    }

  private:
    // Goes back to the start of the track, or of the whole file if the stream itself cannot be
    // sought.
    void rewind() {
        int status = av_seek_frame(input_.context.get(), input_.stream, firstTime_, AVSEEK_FLAG_BACKWARD);
        if (status < 0)
            status = avformat_seek_file(input_.context.get(), -1, INT64_MIN, 0, 0, 0);
        if (status < 0)
            throwLibraryError(status, input_.path, "Cannot read media file", input_.interrupt);
        // Allows one rewind at most; otherwise a track whose first key frame lies after the start
        // would be rewound for ever.
        sought_ = false;
        pending_.clear();
    }

    // A packet read before the copy has begun.
    void accept(PacketPtr packet) {
        std::int64_t time = presentationTime(*packet);
        bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (video_) {
            // Frames are held only behind a key frame already in pending_.
            if (!key) {
                if (!pending_.empty())
                    pending_.push_back(std::move(packet));
                return; // a frame without its key frame cannot be shown
            }
            // A later key frame that still lies at or before the start replaces what was held.
            // With the start at 1500 and key frames at 0, 1000 and 2000, the frames from 0 are
            // dropped at 1000, and the copy begins with 1000 when 2000 arrives.
            if (time != AV_NOPTS_VALUE && time <= start_) {
                pending_.clear();
                pending_.push_back(std::move(packet));
                return;
            }
        } else {
            // With packets of 1024 ticks and the start at 1024, the packet at 0 ends exactly there
            // and is skipped, and the one at 1024 begins the copy.
            if (time != AV_NOPTS_VALUE && packet->duration > 0 && time + packet->duration <= start_)
                return; // wholly before the start
            if (time != AV_NOPTS_VALUE && time <= start_) {
                pending_.clear();
                pending_.push_back(std::move(packet));
                started_ = true;
                ready_ = std::move(pending_);
                return;
            }
        }
        // The first key frame (or packet) after the start: the seek overshot
        // when the track holds earlier material.
        if (pending_.empty() && sought_ && start_ >= firstTime_) {
            // The packet in hand can be dropped, as the reads after the seek come to it again. A
            // stretch that starts before the track does not get here, since there is no earlier
            // material to find.
            rewind();
            return;
        }
        // Either the held run is complete and this key frame follows it, or nothing earlier exists
        // and the copy begins late with this packet.
        started_ = true;
        ready_ = std::move(pending_);
        pending_.clear();
        ready_.push_back(std::move(packet));
    }

    Input& input_;
    bool video_;
    std::int64_t start_ = 0;
    std::int64_t end_ = 0;
    std::int64_t firstTime_ = 0;
    // True while the position comes from the constructor's seek, which may have overshot.
    bool sought_ = false;
    bool started_ = false;
    bool finished_ = false;
    // Packets held while the beginning is still undecided; for video, the run from the latest key
    // frame at or before the start.
    std::deque<PacketPtr> pending_;
    // Packets of the copy in decode order, not yet shifted or tested against the end.
    std::deque<PacketPtr> ready_;
};

// --- edit list trim --------------------------------------------------------
// A stream copy must keep whole pictures that earlier ones depend on, and whole
// audio packets, so both tracks may hold material past the end of the stretch.
// The muxer's edit lists cover everything written; this shortens each track's
// edit to the stretch's duration, which is what players then present.

std::uint64_t readBig(const std::uint8_t* p, int bytes) {
    // Reads a big-endian number of up to 8 bytes: 00 00 02 58 gives 600.
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Stores the low `bytes` bytes of value, most significant first. Higher bits are lost without
// notice, so callers check beforehand that the value fits.
void writeBig(std::uint8_t* p, int bytes, std::uint64_t value) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// One box of a QuickTime atom tree: where its payload lies.
struct Box {
    std::string type;
    std::size_t payload = 0; // offset of the payload
    std::size_t end = 0;     // offset after the box
};

// The boxes directly inside [begin, end) of a buffer; malformed sizes end the list.
std::vector<Box> boxes(const std::vector<std::uint8_t>& data, std::size_t begin, std::size_t end) {
    std::vector<Box> found;
    std::size_t at = begin;
    while (end - at >= 8 && at < end) {
        std::uint64_t size = readBig(&data[at], 4);
        std::size_t header = 8;
        // A 32-bit size of 1 means that the real size follows the type as 64 bits, and 0 means
        // that the box runs to the end of its parent.
        if (size == 1) {
            if (end - at < 16)
                break;
            size = readBig(&data[at + 8], 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // A size smaller than its header would keep the walk from advancing properly, and a larger
        // one than the space left would reach outside the parent.
        if (size < header || size > end - at)
            break;
        found.push_back(Box{std::string(reinterpret_cast<const char*>(&data[at + 4]), 4), at + header,
                            at + static_cast<std::size_t>(size)});
        at += static_cast<std::size_t>(size);
    }
    return found;
}

// The first box of that type, or null. The pointer leads into list and is valid as long as the
// list is.
const Box* child(const std::vector<Box>& list, const char* type) {
    for (const Box& box : list)
        if (box.type == type)
            return &box;
    return nullptr;
}

// Takes the reason from errno, so no other system call may come between the failed one and this.
[[noreturn]] void throwSystemError(const fs::path& path, const char* action) {
    throw fs::filesystem_error(action, path, std::error_code(errno, std::generic_category()));
}

// Shortens the edits and the durations derived from them inside the finished file. Fields are
// overwritten at their existing width, so no box changes size and the offsets to the media data
// stay valid. The file must already be closed by the muxer.
void trimEditLists(const fs::path& path, std::int64_t duration) {
    struct Descriptor {
        int fd;
        ~Descriptor() { ::close(fd); }
    } file{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (file.fd < 0)
        throwSystemError(path, "Cannot open movie file");
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        throwSystemError(path, "Cannot read movie file");

    // Fills the whole buffer, since pread may return less than asked or be interrupted by a
    // signal.
    auto readAt = [&](std::vector<std::uint8_t>& buffer, std::uint64_t offset) {
        std::size_t done = 0;
        while (done < buffer.size()) {
            ssize_t got = ::pread(file.fd, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throwSystemError(path, "Cannot read movie file");
            done += static_cast<std::size_t>(got);
        }
    };

    // The top-level moov box, found by walking the box headers.
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t at = 0;
    std::uint64_t moovAt = 0;
    std::uint64_t moovSize = 0;
    while (fileSize - at >= 8) {
        // Reads 16 bytes where the file has them, so that a 64-bit size is at hand without a
        // second read.
        std::vector<std::uint8_t> header(16 <= fileSize - at ? 16 : 8);
        readAt(header, at);
        std::uint64_t size = readBig(header.data(), 4);
        if (size == 1 && header.size() == 16)
            size = readBig(header.data() + 8, 8);
        else if (size == 0)
            size = fileSize - at;
        // Guarantees that the walk advances and that fileSize - at, which is unsigned, does not
        // wrap below zero.
        if (size < 8 || size > fileSize - at)
            throw fileWriteUnknownError();
        if (std::memcmp(header.data() + 4, "moov", 4) == 0) {
            moovAt = at;
            moovSize = size;
            break;
        }
        at += size;
    }
    // Covers a file without a moov box, and bounds the memory taken for one at 1 GiB.
    if (moovSize == 0 || moovSize > (std::uint64_t{1} << 30))
        throw fileWriteUnknownError();

    std::vector<std::uint8_t> moov(static_cast<std::size_t>(moovSize));
    readAt(moov, moovAt);
    std::vector<Box> top = boxes(moov, 0, moov.size());
    if (top.size() != 1)
        throw fileWriteUnknownError();
    std::vector<Box> inside = boxes(moov, top[0].payload, top[0].end);
    const Box* mvhd = child(inside, "mvhd");
    // 32 bytes reach the end of the duration in the longer version 1 layout: the scale at 20, then
    // 8 bytes of duration from 24.
    if (!mvhd || mvhd->end - mvhd->payload < 32)
        throw fileWriteUnknownError();
    const bool movieV1 = moov[mvhd->payload] == 1;
    // Version 1 stores the two dates before the scale in 8 bytes instead of 4, which moves it from
    // 12 to 20.
    const std::size_t movieScaleAt = mvhd->payload + (movieV1 ? 20 : 12);
    const std::uint64_t movieScale = readBig(&moov[movieScaleAt], 4);
    if (movieScale == 0)
        throw fileWriteUnknownError();
    // The stretch in the movie's own scale. write() asks the muxer for movieTimeScale, and with
    // that scale nothing is rounded.
    const auto target = static_cast<std::uint64_t>(
        av_rescale(duration, static_cast<std::int64_t>(movieScale), movieTimeScale));

    std::uint64_t movieDuration = 0;
    for (const Box& trak : inside) {
        if (trak.type != "trak")
            continue;
        std::vector<Box> parts = boxes(moov, trak.payload, trak.end);
        const Box* tkhd = child(parts, "tkhd");
        const Box* edts = child(parts, "edts");
        if (!tkhd || !edts)
            throw fileWriteUnknownError();
        std::vector<Box> edits = boxes(moov, edts->payload, edts->end);
        const Box* elst = child(edits, "elst");
        if (!elst || elst->end - elst->payload < 8)
            throw fileWriteUnknownError();
        const bool editV1 = moov[elst->payload] == 1;
        const std::size_t entrySize = editV1 ? 20 : 12;
        const std::uint64_t count = readBig(&moov[elst->payload + 4], 4);
        // Dividing the space avoids an overflow in count * entrySize and keeps the writes below
        // inside the box. A version 0 payload of 20 bytes has room for (20 - 8) / 12 = 1 entry.
        if (count > (elst->end - elst->payload - 8) / entrySize)
            throw fileWriteUnknownError();
        std::uint64_t total = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint8_t* entry = &moov[elst->payload + 8 + i * entrySize];
            const int width = editV1 ? 8 : 4;
            std::uint64_t segment = readBig(entry, width);
            auto mediaTime = static_cast<std::int64_t>(readBig(entry + width, width));
            // A version 0 media time is 32 bits wide and was read as unsigned, so -1 arrives as
            // 4294967295 and has to be narrowed before the comparison.
            bool empty = editV1 ? mediaTime == -1 : static_cast<std::int32_t>(mediaTime) == -1;
            // Only shorten what shows media; an empty edit delays the start.
            if (!empty && segment > target) {
                segment = target;
                writeBig(entry, width, segment);
            }
            total += segment;
        }
        // The track's duration must agree with the sum of its edits, so it is rewritten too. It
        // follows the dates, the track number and a reserved field, at 20 or, with 8-byte dates,
        // at 28.
        const bool trackV1 = moov[tkhd->payload] == 1;
        const std::size_t trackDurationAt = tkhd->payload + (trackV1 ? 28 : 20);
        if (trackDurationAt + (trackV1 ? 8 : 4) > tkhd->end)
            throw fileWriteUnknownError();
        // A version 0 field holds 32 bits; a larger sum would be cut off by writeBig().
        if (!trackV1 && total > 0xFFFFFFFFu)
            throw fileWriteUnknownError();
        writeBig(&moov[trackDurationAt], trackV1 ? 8 : 4, total);
        movieDuration = std::max(movieDuration, total);
    }
    if (!movieV1 && movieDuration > 0xFFFFFFFFu)
        throw fileWriteUnknownError();
    // The movie lasts as long as its longest track, and its duration directly follows the 4-byte
    // scale.
    writeBig(&moov[movieScaleAt + 4], movieV1 ? 8 : 4, movieDuration);

    std::size_t done = 0;
    // Writes the patched box back over the old one; pwrite may take several rounds.
    while (done < moov.size()) {
        ssize_t wrote =
            ::pwrite(file.fd, moov.data() + done, moov.size() - done, static_cast<off_t>(moovAt + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            throwSystemError(path, "Cannot write movie file");
        done += static_cast<std::size_t>(wrote);
    }
    // Makes a delayed write error surface here instead of after write() has reported success.
    if (::fsync(file.fd) != 0)
        throwSystemError(path, "Cannot write movie file");
}

// Adds an output stream with the source's codec parameters, so that packets can be copied
// undecoded. The stream belongs to output.
AVStream* addStream(AVFormatContext* output, const AVStream* source) {
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (!stream)
        throw fileWriteUnknownError();
    if (avcodec_parameters_copy(stream->codecpar, source->codecpar) < 0)
        throw fileWriteUnknownError();
    // The source container's tag may mean nothing in a QuickTime movie.
    stream->codecpar->codec_tag = 0;
    // A hint for the muxer, which may settle on another base in avformat_write_header.
    stream->time_base = source->time_base;
    stream->avg_frame_rate = source->avg_frame_rate;
    stream->r_frame_rate = source->r_frame_rate;
    return stream;
}

} // namespace

// Opens both files at once, so a missing or unreadable source fails here. A source that opens but
// lacks the wanted kind of track is accepted; its range is then empty and write() refuses.
MovieRemuxer::MovieRemuxer(const fs::path& camera, const fs::path& recorder)
    : camera_(std::make_unique<Input>(camera, true)), recorder_(std::make_unique<Input>(recorder, false)) {}

MovieRemuxer::~MovieRemuxer() = default;

std::optional<MovieTrackRange> MovieRemuxer::cameraVideoRange() const {
    return camera_->range();
}
std::optional<MovieTrackRange> MovieRemuxer::recorderAudioRange() const {
    return recorder_->range();
}

void MovieRemuxer::write(const fs::path& output, std::int64_t videoStart, std::int64_t audioStart,
                         std::int64_t duration) {
    // Must come first, because avStream() indexes the streams with these numbers.
    if (camera_->stream < 0 || recorder_->stream < 0)
        throw fileWriteUnknownError();
    checkCancellation();
    // Declared before movie, whose callback points at it, so that it is still there when the
    // context is freed.
    InterruptState interrupt{currentStopToken()};

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mov", nullptr) < 0 || !raw)
        throw fileWriteUnknownError();
    std::unique_ptr<AVFormatContext, OutputCloser> movie(raw);
    movie->interrupt_callback.callback = interruptRequested;
    movie->interrupt_callback.opaque = &interrupt;

    AVStream* video = addStream(movie.get(), camera_->avStream());
    AVStream* audio = addStream(movie.get(), recorder_->avStream());

    // The picture keeps the transform with which it is to be displayed.
    std::size_t size = 0;
    // The rotation matrix is side data of the stream, which addStream() does not copy. Without it
    // a picture stored sideways would be shown sideways.
    const std::uint8_t* matrix =
        av_stream_get_side_data(camera_->avStream(), AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size > 0) {
        std::uint8_t* copy = av_stream_new_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, size);
        if (!copy)
            throw std::bad_alloc();
        std::memcpy(copy, matrix, size);
    }

    AVDictionary* options = nullptr;
    // Together with the "file:" prefix this keeps an output path that contains a colon from being
    // taken for another protocol.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    std::string url = "file:" + output.string();
    int status = avio_open2(&movie->pb, url.c_str(), AVIO_FLAG_WRITE, &movie->interrupt_callback, &options);
    // Freed before the status is looked at, because entries the call did not use stay in the
    // dictionary, on failure too.
    av_dict_free(&options);
    if (status < 0)
        throwLibraryError(status, output, "Cannot write movie file", interrupt);

    // Edit lists in the scale of the media times, so that the trim below is exact.
    AVDictionary* muxerOptions = nullptr;
    av_dict_set_int(&muxerOptions, "movie_timescale", movieTimeScale, 0);
    status = avformat_write_header(movie.get(), &muxerOptions);
    av_dict_free(&muxerOptions);
    if (status < 0)
        throwLibraryError(status, output, "Cannot write movie file", interrupt);

    TrackCopy videoCopy(*camera_, true, videoStart, duration);
    TrackCopy audioCopy(*recorder_, false, audioStart, duration);
    // One packet of each track is held ahead, so that their decode times can be compared.
    PacketPtr videoPacket = videoCopy.next();
    PacketPtr audioPacket = audioCopy.next();
    while (videoPacket || audioPacket) {
        checkCancellation();
        // Compares across time bases: video at 512 in 1/12800 is 0.04 s and audio at 1024 in
        // 1/48000 is about 0.021 s, so the audio goes first. A tie goes to the video, and when one
        // track has ended the other runs on alone.
        bool takeVideo = videoPacket &&
                         (!audioPacket || av_compare_ts(decodeTime(*videoPacket), videoCopy.timeBase(),
                                                        decodeTime(*audioPacket), audioCopy.timeBase()) <= 0);
        // A reference, so that the assignment at the end of the loop refills the slot just used.
        PacketPtr& packet = takeVideo ? videoPacket : audioPacket;
        AVStream* target = takeVideo ? video : audio;
        packet->stream_index = target->index;
        // The byte position in the source file means nothing in the output.
        packet->pos = -1;
        // Uses the target's base as it stands after avformat_write_header, which may have changed
        // it.
        av_packet_rescale_ts(packet.get(), takeVideo ? videoCopy.timeBase() : audioCopy.timeBase(),
                             target->time_base);
        // Takes over the packet's data and may queue it until the other track has caught up.
        status = av_interleaved_write_frame(movie.get(), packet.get());
        if (status < 0)
            throwLibraryError(status, output, "Cannot write movie file", interrupt);
        packet = takeVideo ? videoCopy.next() : audioCopy.next();
    }

    // Writes out the packets still queued and then the movie's header data, which the trim below
    // needs.
    status = av_write_trailer(movie.get());
    if (status < 0)
        throwLibraryError(status, output, "Cannot write movie file", interrupt);
    // Closed explicitly so that an error in flushing the last bytes is reported, and before
    // trimEditLists() opens the file by its path.
    status = avio_closep(&movie->pb);
    if (status < 0)
        throwLibraryError(status, output, "Cannot write movie file", interrupt);
    trimEditLists(output, duration);
}

} // namespace brevlund
