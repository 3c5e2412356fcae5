#pragma once
// Opening media files through the FFmpeg libraries, shared by the readers in
// this folder. Included only by files of platform/.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace brevlund::platform {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatPointer = std::unique_ptr<AVFormatContext, FormatCloser>;

// The system writes no log: the library's messages would only reach standard
// error, while every failure it reports also comes back as an error value.
inline void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

inline std::string errorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0)
        return "Unknown error";
    return buffer;
}

// Opens a local file for reading with the given interrupt callback. Only the
// file protocol is allowed, so that no demuxer reaches beyond it either
// (playlists, concat lists); the "file:" prefix keeps a colon in the path from
// reading as a protocol name. Returns the library's status; on failure
// `context` stays empty. The stream information is not read yet.
inline int openLocalInput(const std::filesystem::path& path, const AVIOInterruptCB& interrupt,
                          FormatPointer& context) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        throw std::bad_alloc();
    raw->interrupt_callback = interrupt;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + path.string();
    const int status = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status >= 0)
        context.reset(raw); // a failed open has freed the context
    return status;
}

} // namespace brevlund::platform
