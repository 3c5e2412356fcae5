/*
 * Removes the DC part of a raw float file in place and derives a detrended loudness curve from the
 * filtered samples. normalizeAndEnvelope reads a chunk, filters it and writes it back at the same
 * offset before it moves on. One DCFilterEnvelope lives through the whole run, so the filter
 * memory and a partly filled block carry over chunk borders; chunks must therefore pass through it
 * in file order. The slow baseline is taken off at the end, from the collected block values.
 */
#include "brevlund/audio/LoudnessEnvelope.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/platform/FileReadError.hpp"

namespace brevlund {

static_assert(std::endian::native == std::endian::little,
              "the sample files are little-endian floats processed in place");

namespace LoudnessEnvelope {

std::vector<double> detrend(std::span<const double> raw) {
    std::vector<double> out;
    if (raw.empty())
        return out;
    out.reserve(raw.size());
    double baseline = raw[0];
    for (double value : raw) {
        const double kept = baseline * baselineOldWeight;
        const double added = value * baselineNewWeight;
        // With raw values -4 and -3 the baseline moves from -4 to -3.98, so the second output is
        // 0.98.
        baseline = kept + added;
        out.push_back(value - baseline);
    }
    return out;
}

} // namespace LoudnessEnvelope

void DCFilterEnvelope::process(std::span<float> samples) {
    using namespace LoudnessEnvelope;
    for (float& sample : samples) {
        // A single NaN let through would stay in y_ and spoil every later sample.
        const double x = std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
        // Multiplication, then addition: the build never fuses them (-ffp-contract=off).
        const double decayed = y_ * filterPole;
        // A constant input of 1 gives 1, 0.995, 0.990025 and so on towards 0.
        y_ = decayed + (x - previous_);
        previous_ = x;
        sample = static_cast<float>(y_);
        sumOfSquares_ = sumOfSquares_ + y_ * y_;
        if (++count_ == blockLength) {
            const double rms = std::sqrt(sumOfSquares_ / static_cast<double>(blockLength));
            // The floor keeps log away from 0: minus infinity here would upset the baseline for
            // all later values.
            raw_.push_back(rms >= rmsFloor ? std::log(rms) : silenceLog);
            sumOfSquares_ = 0;
            count_ = 0;
        }
    }
}

namespace {

class UpdateDescriptor {
  public:
    explicit UpdateDescriptor(const std::filesystem::path& path) {
        do {
            fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), path.string());
    }
    ~UpdateDescriptor() { ::close(fd_); } // a failure to close is ignored
    UpdateDescriptor(const UpdateDescriptor&) = delete;
    UpdateDescriptor& operator=(const UpdateDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Reads up to `size` bytes at `offset`, stopping early only at the end of the file.
std::size_t readAt(int fd, char* data, std::size_t size, off_t offset, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < size) {
        // pread may return fewer bytes than asked, so each round continues after the bytes already
        // read.
        const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), path.string());
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void writeAt(int fd, const char* data, std::size_t size, off_t offset, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), path.string());
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

std::vector<double> normalizeAndEnvelope(const std::filesystem::path& file, std::int64_t frames) {
    UpdateDescriptor descriptor(file);
    DCFilterEnvelope state;
    // A negative count is raised to 0 before the cast, which would otherwise ask for a huge
    // buffer; the loop then never runs and the envelope is empty.
    std::vector<float> chunk(static_cast<std::size_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(frames, 0), LoudnessEnvelope::chunkLength)));
    std::int64_t c = 0;
    while (c < frames) {
        checkCancellation();
        const std::int64_t m = std::min<std::int64_t>(frames - c, LoudnessEnvelope::chunkLength);
        const off_t offset = static_cast<off_t>(c) * 4;
        const std::size_t bytes = readAt(descriptor.get(), reinterpret_cast<char*>(chunk.data()),
                                         static_cast<std::size_t>(m) * 4, offset, file);
        // Fewer than one whole sample where `frames` promises more: the file is
        // truncated, and reading on would never advance.
        if (bytes < 4)
            throw FileReadError::corruptFile(file);
        // Bytes of an incomplete sample are left alone: 10 bytes read give 2 samples and 8 bytes
        // written back, and the next read starts at the ninth.
        const std::size_t k = bytes / 4;
        state.process(std::span<float>(chunk.data(), k));
        // Chunks written before a cancellation or an error stay filtered, so a second run over the
        // same file would filter them twice.
        writeAt(descriptor.get(), reinterpret_cast<const char*>(chunk.data()), k * 4, offset, file);
        c += static_cast<std::int64_t>(k);
    }
    return state.envelope();
}

} // namespace brevlund
