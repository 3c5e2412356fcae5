#pragma once
// The cached analysis signal of one media file and the value through which the
// rest of the system sees a prepared file.
//
// The signal is a headerless file of little-endian 32-bit floats, one channel at
// 8000 samples per second, DC-filtered; sample 0 is the start of the source's
// timeline.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "brevlund/media/MediaFileSignature.hpp"

namespace brevlund {

// An immutable value: copy it freely between threads. Every read opens, reads
// and closes its own descriptor, so any number of threads may read one file.
struct AnalysisPCM {
    std::filesystem::path url; // always a "<cacheKey>.f32" file in the cache directory
    double sampleRate = 8000;
    std::int64_t frameCount = 0;

    AnalysisPCM() = default;
    AnalysisPCM(std::filesystem::path url, double sampleRate, std::int64_t frameCount)
        : url(std::move(url)), sampleRate(sampleRate), frameCount(frameCount) {}

    // frameCount / sampleRate, in seconds.
    double duration() const { return static_cast<double>(frameCount) / sampleRate; }

    // The samples of the window [start, start + duration) in seconds, clipped to
    // the file. Invalid or empty windows give an empty list without touching the
    // file. Open and seek failures throw std::system_error; a file shorter than
    // frameCount promises throws XMLExportError("Cache audio incomplet; reia analiza.").
    std::vector<float> read(double start, double duration) const;

    friend bool operator==(const AnalysisPCM&, const AnalysisPCM&) = default;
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
