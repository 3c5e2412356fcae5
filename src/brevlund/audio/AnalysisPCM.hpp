#pragma once
// The cached analysis signal of one media file and the value through which the
// rest of the system sees a prepared file.
//
// The signal is a headerless file of little-endian 32-bit floats, one channel at
// 8000 samples per second, DC-filtered; sample 0 is the start of the source's
// timeline.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brevlund/media/MediaFileSignature.hpp"

namespace brevlund {

// A signal that the cache could not take. Its file is held open and its name
// removed at once, so it lives exactly as long as the values that read it: no
// sweep of old temporary files can take it from a long run, and no crash
// leaves it behind.
class UncachedSignalFile {
  public:
    // Opens the file for reading and removes its name. Throws std::system_error.
    static std::shared_ptr<const UncachedSignalFile> adopt(const std::filesystem::path& path);
    ~UncachedSignalFile();
    UncachedSignalFile(const UncachedSignalFile&) = delete;
    UncachedSignalFile& operator=(const UncachedSignalFile&) = delete;

    // Read with pread only: the descriptor is shared by every reader.
    int descriptor() const { return fd_; }

  private:
    explicit UncachedSignalFile(int fd) : fd_(fd) {}
    int fd_;
};

// An immutable value: copy it freely between threads. Every read opens, reads
// and closes its own descriptor (an uncached signal's one descriptor is read
// with pread alone), so any number of threads may read one file.
struct AnalysisPCM {
    // The "<cacheKey>.f32" file in the cache directory; when the cache could
    // not take the signal, the former name of the file that `uncached` holds.
    std::filesystem::path url;
    double sampleRate = 8000;
    std::int64_t frameCount = 0;
    std::shared_ptr<const UncachedSignalFile> uncached;

    AnalysisPCM() = default;
    AnalysisPCM(std::filesystem::path url, double sampleRate, std::int64_t frameCount,
                std::shared_ptr<const UncachedSignalFile> uncached = nullptr)
        : url(std::move(url)), sampleRate(sampleRate), frameCount(frameCount), uncached(std::move(uncached)) {
    }

    // frameCount / sampleRate, in seconds.
    double duration() const { return static_cast<double>(frameCount) / sampleRate; }

    // The samples of the window [start, start + duration) in seconds, clipped to
    // the file. Invalid or empty windows give an empty list without touching the
    // file. Open and seek failures throw std::system_error; a file shorter than
    // frameCount promises throws XMLExportError("Cache audio incomplet; reia analiza.").
    std::vector<float> read(double start, double duration) const;

    // The signal named, whoever keeps its file alive.
    friend bool operator==(const AnalysisPCM& a, const AnalysisPCM& b) {
        return a.url == b.url && a.sampleRate == b.sampleRate && a.frameCount == b.frameCount;
    }
};

// One media file ready for analysis.
struct PreparedAudio {
    MediaFileSignature signature; // of the source file, taken when preparation began
    std::vector<double> envelope; // detrended ln-RMS, one value per 80 samples (100 Hz)
    AnalysisPCM pcm;
    int selectedStream = 0;  // 0-based position among the source's audio streams
    int selectedChannel = 0; // 0-based channel within that stream
    std::string backend;     // "AVFoundation", "FFmpeg" or the first-stream fallback label

    double duration() const { return static_cast<double>(pcm.frameCount) / pcm.sampleRate; }

    friend bool operator==(const PreparedAudio&, const PreparedAudio&) = default;
};

} // namespace brevlund
