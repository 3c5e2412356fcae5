#pragma once
// Turns a media file into its prepared audio: the cached analysis signal, its
// 100 Hz envelope and the record of which stream and channel which decoder
// produced. A cached pair is reused while the file is unchanged; otherwise the
// platform decoder runs, with the ffmpeg program as its fallback.
//
// Its steps are serialised by one mutex, which is never held across a decode:
// several preparations decode at once, while the cache lookup, the filtering
// and the placement of the pair run one at a time. Requests for one file are
// not merged; callers de-duplicate them.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brevlund/audio/AnalysisPCM.hpp"
#include "brevlund/audio/ChannelChoice.hpp"
#include "brevlund/core/CacheNotes.hpp"

namespace brevlund {

class AudioAnalysisStore {
  public:
    // The decoders and tools the store uses; tests replace them. Empty members
    // are the standard ones.
    struct Hooks {
        // Decodes the best channel of a source (its canonical path) into a new file.
        std::function<ChannelChoice(const std::filesystem::path& source,
                                    const std::filesystem::path& destination)>
            extractNative;
        // The location of "ffmpeg" or "ffprobe", or no value when not installed.
        std::function<std::optional<std::filesystem::path>(std::string_view name)> executable;
        // Runs a tool and returns its standard output.
        std::function<std::string(const std::filesystem::path& tool,
                                  const std::vector<std::string>& arguments)>
            run;

        // The platform decoder, MediaProcess::executable and MediaProcess::run.
        static Hooks standard();
    };

    static constexpr std::string_view nativeBackend = "AVFoundation";
    static constexpr std::string_view ffmpegBackend = "FFmpeg";
    static constexpr std::string_view ffmpegFirstChannelBackend =
        "FFmpeg (primul flux/canal; metadate indisponibile)";

    // Does not touch the file system. `notes` receives the cache entries that
    // could not be written; the store keeps notes of its own when none are given.
    explicit AudioAnalysisStore(std::filesystem::path cacheDirectory, Hooks hooks = Hooks::standard(),
                                std::shared_ptr<CacheNotes> notes = nullptr);
    AudioAnalysisStore(const AudioAnalysisStore&) = delete;
    AudioAnalysisStore& operator=(const AudioAnalysisStore&) = delete;

    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }

    const CacheNotes& notes() const { return *notes_; }

    // The prepared audio of the file at `url`. Honours the current cancellation
    // token, except that a cache hit is returned even when cancelled. Every
    // failure throws; no temporary file of the preparation remains afterwards.
    //
    // The cache never fails a preparation: when the cache directory cannot be
    // created or take new files, or a directory stands in place of the sample
    // file, the signal is decoded into the temporary directory and returned
    // uncached; a manifest that cannot be written is noted and skipped.
    // Throws RefusedAudioError, before anything is written and without trying
    // ffmpeg, for a stream out of AudioBounds.
    //
    // The first call of a store removes the temporary files that killed runs
    // left (older than an hour) from the cache directory and the temporary directory.
    PreparedAudio prepare(const std::filesystem::path& url);

  private:
    void removeStaleTemporaryFiles() const;

    const std::filesystem::path cacheDirectory_;
    const Hooks hooks_;
    const std::shared_ptr<CacheNotes> notes_;
    std::mutex mutex_;
    bool swept_ = false; // guarded by mutex_
};

} // namespace brevlund
