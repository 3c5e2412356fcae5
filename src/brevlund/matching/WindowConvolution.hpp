#pragma once
// The raw correlation of one short excerpt against a whole reference series,
// through the FFT. The transformed reference blocks are cached, so every
// excerpt of the same length reuses them.

#include <cstdint>
#include <span>
#include <vector>

namespace brevlund {

// Owned by one search and used by one task at a time.
class WindowConvolution {
  public:
    // The forward transform of one reference block.
    struct Spectrum {
        std::int64_t start = 0; // index of the block's first reference value
        std::vector<double> real;
        std::vector<double> imaginary;
    };

    explicit WindowConvolution(std::vector<double> reference);

    // n + k - 1 values for a reference of n values and a kernel of k (empty
    // when either is empty). Entry k - 1 + L holds sum kernel[j] * reference[j + L]
    // over the j for which both exist, L from -(k - 1) to n - 1: the linear
    // convolution of the reference with the reversed kernel, by overlap-add.
    //
    // A reference of at least 8 P values, P the smallest power of two >= 4k, is
    // cut into blocks of P - k + 1 values transformed at length P; a shorter one
    // is one block. The block spectra are kept while the kernel length gives
    // the same sizes. Throws the cancellation error and the FFT set-up error.
    std::vector<double> reversedKernel(std::span<const double> kernel);

    const std::vector<double>& reference() const { return reference_; }
    std::int64_t transformSize() const { return transformSize_; }
    std::int64_t blockLength() const { return blockLength_; }
    const std::vector<Spectrum>& spectra() const { return spectra_; }

  private:
    std::vector<double> reference_;
    std::int64_t transformSize_ = 0;
    std::int64_t blockLength_ = 0;
    std::vector<Spectrum> spectra_;
};

} // namespace brevlund
