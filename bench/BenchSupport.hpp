#pragma once
// What every benchmark program needs: lines on standard output as they come,
// wall-clock seconds, the process's peak memory and a work directory of its own.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

// One line, flushed at once so that a long run shows its progress.
inline void say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peak resident memory of this process so far, in bytes.
inline double peakMemoryBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0; // kilobytes on Linux
}

// A new directory /tmp/<name>-XXXXXX.
inline std::filesystem::path newWorkDirectory(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a work directory");
    return pattern;
}

} // namespace benchsupport
