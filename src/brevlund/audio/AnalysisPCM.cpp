/*
 * Turns a window in seconds into a clipped frame range and copies those floats from disk. Control
 * runs from argument checks through rounding and clipping to a loop that either fills the whole
 * buffer or throws. The bytes come from a descriptor opened for this call or from the one an
 * adopted file already holds, and only the former is closed here. Adoption must open before it
 * unlinks, since afterwards the descriptor is the only way to the data.
 */
#include "brevlund/audio/AnalysisPCM.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "brevlund/core/Errors.hpp"

namespace brevlund {

static_assert(std::endian::native == std::endian::little,
              "the sample files are little-endian floats read in place");

namespace {

// round-half-away-from-zero of x, limited to at most `limit`, with the limit
// applied before the conversion so that huge values never reach an integer.
std::int64_t roundedAtMost(double x, std::int64_t limit) {
    const double rounded = std::round(x);
    // The negated test also sends NaN and infinity to the limit, so a start that overflows lands
    // at the end of the file and yields an empty window.
    if (!(rounded < static_cast<double>(limit)))
        return limit;
    return static_cast<std::int64_t>(rounded);
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_); // a failure to close is of no consequence for a read
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

} // namespace

std::shared_ptr<const UncachedSignalFile> UncachedSignalFile::adopt(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<const UncachedSignalFile> file(new UncachedSignalFile(fd));
    ::unlink(path.c_str()); // a name left behind is only disk space until the next sweep
    return file;
}

UncachedSignalFile::~UncachedSignalFile() {
    ::close(fd_);
}

std::vector<float> AnalysisPCM::read(double start, double duration) const {
    if (!std::isfinite(start) || start < 0 || !std::isfinite(duration) || duration <= 0 ||
        !(sampleRate > 0) || frameCount < 1) {
        return {};
    }
    // start and duration are non-negative here, so the results are at least 0.
    const std::int64_t first = roundedAtMost(start * sampleRate, frameCount);
    const std::int64_t wanted = roundedAtMost(duration * sampleRate, frameCount);
    // With 80000 frames at 8000 Hz, a start of 9.5 s and a duration of 1 s give first 76000 and
    // wanted 8000, of which 4000 remain.
    const std::int64_t count = std::min(frameCount - first, wanted);
    if (count < 1)
        return {};

    int fd = -1;
    if (!uncached) {
        do {
            fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), url.string());
    }
    // For an uncached signal this holds -1, so its destructor leaves the shared descriptor open
    // for other readers.
    Descriptor opened(fd);
    const int descriptor = uncached ? uncached->descriptor() : fd;

    std::vector<float> samples(static_cast<std::size_t>(count));
    auto* bytes = reinterpret_cast<char*>(samples.data());
    const std::size_t total = static_cast<std::size_t>(count) * sizeof(float);
    std::size_t done = 0;
    const off_t offset = static_cast<off_t>(first) * static_cast<off_t>(sizeof(float));
    while (done < total) {
        // pread may deliver fewer bytes than asked, so each turn continues at the offset already
        // reached; 0 means the file ended early.
        const ssize_t n = ::pread(descriptor, bytes + done, total - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), url.string());
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done != total)
        throw XMLExportError("Cache audio incomplet; reia analiza.");
    return samples;
}

} // namespace brevlund
