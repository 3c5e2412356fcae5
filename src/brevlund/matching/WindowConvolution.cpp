/*
 * Multiplies the transforms of the reference blocks by the transform of a reversed kernel and adds
 * each inverse result into the output at its block's start. The block transforms are state shared
 * between calls. A call rebuilds them when its kernel length leads to other sizes, and otherwise
 * transforms only the kernel and the products.
 */
#include "brevlund/matching/WindowConvolution.hpp"

#include <algorithm>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/features/FastFFT.hpp"

namespace brevlund {

namespace {

std::int64_t powerOfTwoAtLeast(std::int64_t value) {
    std::int64_t size = 1;
    while (size < value)
        size <<= 1;
    return size;
}

} // namespace

WindowConvolution::WindowConvolution(std::vector<double> reference) : reference_(std::move(reference)) {}

std::vector<double> WindowConvolution::reversedKernel(std::span<const double> kernel) {
    const auto n = static_cast<std::int64_t>(reference_.size());
    const auto k = static_cast<std::int64_t>(kernel.size());
    if (n == 0 || k == 0)
        return {};

    const std::int64_t P = powerOfTwoAtLeast(4 * k);
    std::int64_t size, block;
    // With k = 1000, P is 4096 and a reference of 32768 or more values is cut into blocks of 3097;
    // one of 10000 values is a single block at size 16384.
    if (n >= 8 * P) {
        size = P; // each block's linear result, block + k - 1 = P values, fits exactly
        block = P - k + 1;
    } else {
        size = powerOfTwoAtLeast(n + k - 1);
        block = n;
    }

    if (size != transformSize_ || block != blockLength_) {
        // Forget the old sizes first: a rebuild cut short by cancellation must
        // leave no cache that looks usable.
        spectra_.clear();
        // Zero matches no computed size, as those are at least 1, so the next call rebuilds after
        // an exception in the loop.
        transformSize_ = 0;
        blockLength_ = 0;
        for (std::int64_t start = 0; start < n; start += block) {
            checkCancellation();
            Spectrum spectrum;
            spectrum.start = start;
            spectrum.real.assign(static_cast<std::size_t>(size), 0.0);
            spectrum.imaginary.assign(static_cast<std::size_t>(size), 0.0);
            const std::int64_t end = std::min(start + block, n);
            std::copy(reference_.begin() + start, reference_.begin() + end, spectrum.real.begin());
            FastFFT::transform(spectrum.real, spectrum.imaginary, false);
            spectra_.push_back(std::move(spectrum));
        }
        transformSize_ = size;
        blockLength_ = block;
    }

    std::vector<double> kr(static_cast<std::size_t>(size), 0.0), ki(static_cast<std::size_t>(size), 0.0);
    // Reversal turns the convolution into a correlation: kernel {1, 2} on reference {3, 4, 5}
    // gives 1 * 3 + 2 * 4 = 11 at entry 1, which is L = 0.
    std::reverse_copy(kernel.begin(), kernel.end(), kr.begin());
    FastFFT::transform(kr, ki, false);

    const std::int64_t outputLength = n + k - 1;
    std::vector<double> output(static_cast<std::size_t>(outputLength), 0.0);
    std::vector<double> pr(static_cast<std::size_t>(size)), pi(static_cast<std::size_t>(size));
    for (const Spectrum& spectrum : spectra_) {
        checkCancellation();
        for (std::size_t j = 0; j < pr.size(); ++j) {
            const double br = spectrum.real[j], bi = spectrum.imaginary[j];
            pr[j] = br * kr[j] - bi * ki[j];
            pi[j] = br * ki[j] + bi * kr[j];
        }
        FastFFT::transform(pr, pi, true);
        // The cap stops the zero padding of a short last block from being added past the end of
        // output. Results of neighbouring blocks overlap by k - 1 entries, hence the sum below.
        const std::int64_t count = std::min(size, outputLength - spectrum.start);
        double* out = output.data() + spectrum.start;
        for (std::int64_t j = 0; j < count; ++j)
            out[j] += pr[static_cast<std::size_t>(j)];
    }
    return output;
}

} // namespace brevlund
