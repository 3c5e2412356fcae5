#pragma once
// Double-precision complex FFT set-ups over FFTW3, split arrays (separate real
// and imaginary parts), in place. Nothing outside this file pair sees FFTW.

#include <memory>
#include <vector>

namespace brevlund::platform {

// Transforms of every length 2^k with 1 <= k <= capacity, one FFTW plan per
// length, all made with FFTW_ESTIMATE | FFTW_UNALIGNED so that the same plan is
// chosen on every run. Plan creation and destruction are serialised (FFTW's
// planner is not thread-safe); a set-up is used by one thread at a time, and
// different set-ups run on different threads at once.
//
// A split-array plan may only run on arrays whose imaginary part lies at the
// same distance from the real part as when it was planned, so each transform
// runs in the set-up's own work buffer (real part, then imaginary part).
class FftwSetup {
  public:
    // Returns nullptr when FFTW cannot make the plans (memory exhausted).
    static std::unique_ptr<FftwSetup> create(int capacity);
    ~FftwSetup();
    FftwSetup(const FftwSetup&) = delete;
    FftwSetup& operator=(const FftwSetup&) = delete;

    int capacity() const { return capacity_; }

    // In-place, unscaled transform of 2^power points (1 <= power <= capacity):
    // forward X[k] = sum x[j] e^(-2 pi i jk/n); inverse the same sum with
    // e^(+2 pi i jk/n). Neither direction divides by n.
    void transform(double* real, double* imag, int power, bool inverse);

  private:
    explicit FftwSetup(int capacity) : capacity_(capacity) {}
    int capacity_;
    std::vector<void*> plans_; // fftw_plan per power, index 0 unused
    std::vector<double> work_; // 2 * 2^capacity values
};

} // namespace brevlund::platform
