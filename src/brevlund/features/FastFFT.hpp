#pragma once
// The one fast Fourier transform of the system: in place, double precision,
// split complex, any power-of-two length. FFT set-ups are costly to make, so
// idle ones wait in a small process-wide pool shared by every thread.

#include <cstdint>
#include <span>
#include <vector>

namespace brevlund::FastFFT {

// Transforms the real and imaginary parts in place. The forward direction is
// unscaled, X[k] = sum x[j] e^(-2 pi i jk/n); the inverse uses e^(+2 pi i jk/n)
// and divides by n, so an inverse after a forward returns the input.
//
// Tests for cancellation before (arrays untouched) and after the transform
// (arrays transformed). Lengths 0 and 1 are returned unchanged. Throws
// DomainError("Quenlar.FFT", 1, "Not enough memory for audio analysis.") when
// no set-up can be made, and std::invalid_argument when the two lengths differ
// or are not a power of two (a caller's mistake: every caller pads).
void transform(std::span<double> real, std::span<double> imag, bool inverse);

// Seams through which the tests observe and arrange the pool.
namespace testing {

// The capacities (log2 of the largest length) of the idle plans, in pool order.
std::vector<int> pooledCapacities();
// Replaces the pool with new plans of these capacities, in this order.
void replacePool(const std::vector<int>& capacities);
// Plans made and destroyed since the process started.
std::uint64_t plansCreated();
std::uint64_t plansDestroyed();
// While set, making a plan fails as when memory runs out.
void setPlanCreationFails(bool fails);
// Called by every transform after the arrays hold the result, before the
// second cancellation test; nullptr for none.
void setAfterTransformHook(void (*hook)());

} // namespace testing
} // namespace brevlund::FastFFT
