#include "brevlund/platform/Fftw.hpp"

#include <algorithm>
#include <mutex>
#include <new>

#include <fftw3.h>

namespace brevlund::platform {

namespace {

// FFTW's planner (plan creation and destruction) is not thread-safe; executing
// a plan is.
std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

constexpr int largestCapacity = 40;

} // namespace

std::unique_ptr<FftwSetup> FftwSetup::create(int capacity) {
    if (capacity < 0 || capacity > largestCapacity)
        return nullptr;
    std::unique_ptr<FftwSetup> setup(new (std::nothrow) FftwSetup(capacity));
    if (!setup)
        return nullptr;
    try {
        setup->plans_.assign(static_cast<std::size_t>(capacity) + 1, nullptr);
        if (capacity == 0)
            return setup;
        const std::size_t largest = std::size_t{1} << capacity;
        setup->work_.assign(2 * largest, 0.0);
        double* work = setup->work_.data();
        for (int power = 1; power <= capacity; ++power) {
            const int n = 1 << power;
            fftw_iodim dimension{};
            dimension.n = n;
            dimension.is = 1;
            dimension.os = 1;
            fftw_plan plan;
            {
                // FFTW_ESTIMATE plans without touching the data.
                std::lock_guard guard(plannerLock());
                plan = fftw_plan_guru_split_dft(1, &dimension, 0, nullptr, work, work + n, work, work + n,
                                                FFTW_ESTIMATE | FFTW_UNALIGNED);
            }
            if (!plan)
                return nullptr; // the destructor frees the plans made so far
            setup->plans_[static_cast<std::size_t>(power)] = plan;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return setup;
}

FftwSetup::~FftwSetup() {
    std::lock_guard guard(plannerLock());
    for (void* plan : plans_) {
        if (plan)
            fftw_destroy_plan(static_cast<fftw_plan>(plan));
    }
}

void FftwSetup::transform(double* real, double* imag, int power, bool inverse) {
    auto plan = static_cast<fftw_plan>(plans_.at(static_cast<std::size_t>(power)));
    const std::size_t n = std::size_t{1} << power;
    double* first = work_.data();
    double* second = first + n;
    // The split interface has only the forward sign; exchanging the real and
    // imaginary parts turns it into the unscaled inverse.
    double* in0 = inverse ? imag : real;
    double* in1 = inverse ? real : imag;
    std::copy(in0, in0 + n, first);
    std::copy(in1, in1 + n, second);
    fftw_execute_split_dft(plan, first, second, first, second);
    std::copy(first, first + n, in0);
    std::copy(second, second + n, in1);
}

} // namespace brevlund::platform
