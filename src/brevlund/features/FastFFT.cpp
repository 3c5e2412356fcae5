/*
 * Runs each transform in the caller's arrays with a Plan borrowed from a mutex-guarded pool. A
 * Checkout object holds the plan for the length of one call and gives it back in its destructor,
 * so an exception returns it as well. The lock covers only the list of idle plans: transforms run
 * outside it, and so several threads can work at once, each with a plan of its own.
 */
#include "brevlund/features/FastFFT.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/platform/Fftw.hpp"

namespace brevlund::FastFFT {

namespace {

// Limits the plans that recycle leaves idle, not those in use; more than four threads can each
// hold one.
constexpr std::size_t poolLimit = 4;

std::atomic<std::uint64_t> createdCount{0};
std::atomic<std::uint64_t> destroyedCount{0};
std::atomic<bool> creationFails{false};
std::atomic<void (*)()> afterTransformHook{nullptr};

// One set-up, owned either by the pool or by the one transform that checked it out.
class Plan {
  public:
    explicit Plan(int power) {
        if (!creationFails.load(std::memory_order_relaxed))
            setup_ = platform::FftwSetup::create(power);
        // Throwing here skips both the count below and the destructor, so the two counters stay in
        // step.
        if (!setup_)
            throw DomainError("Quenlar.FFT", 1, "Not enough memory for audio analysis.");
        capacity_ = power;
        createdCount.fetch_add(1, std::memory_order_relaxed);
    }
    ~Plan() { destroyedCount.fetch_add(1, std::memory_order_relaxed); }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    int capacity() const { return capacity_; }
    void run(double* real, double* imag, int power, bool inverse) {
        setup_->transform(real, imag, power, inverse);
    }

  private:
    std::unique_ptr<platform::FftwSetup> setup_;
    int capacity_ = 0;
};

struct Pool {
    std::mutex lock;
    std::vector<std::unique_ptr<Plan>> available;
    Pool() { available.reserve(poolLimit + 1); } // recycling then never allocates
};

Pool& pool() {
    static Pool instance;
    return instance;
}

// Picks the smallest idle plan that is large enough. With capacities 8, 12 and 10 idle, power 9
// takes the 10; power 13 fits none, so the last one is taken and replaced by a new plan of 13.
std::unique_ptr<Plan> checkout(int power) {
    std::unique_ptr<Plan> taken;
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        auto& list = p.available;
        auto best = list.end();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if ((*it)->capacity() >= power &&
                (best == list.end() || (*it)->capacity() < (*best)->capacity())) {
                best = it;
            }
        }
        // Giving up a small plan makes room for the larger one. If four small plans stayed idle,
        // recycle would drop each new large plan and the next call would have to make it again.
        if (best == list.end() && !list.empty())
            best = list.end() - 1;
        if (best != list.end()) {
            taken = std::move(*best);
            // Erased under the same lock as the move, so no other thread meets the emptied entry.
            list.erase(best);
        }
    }
    if (taken && taken->capacity() >= power)
        return taken;
    // A too-small plan taken above is destroyed here, outside the lock, as is
    // the new set-up made in its place.
    taken.reset();
    return std::make_unique<Plan>(power);
}

void recycle(std::unique_ptr<Plan> plan) noexcept {
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        if (p.available.size() < poolLimit) {
            p.available.push_back(std::move(plan));
            return;
        }
    }
    // Dropped outside the lock: destroying a set-up is not list editing.
}

class Checkout {
  public:
    explicit Checkout(int power) : plan_(checkout(power)) {}
    ~Checkout() { recycle(std::move(plan_)); }
    Checkout(const Checkout&) = delete;
    Checkout& operator=(const Checkout&) = delete;
    Plan& operator*() { return *plan_; }

  private:
    std::unique_ptr<Plan> plan_;
};

} // namespace

void transform(std::span<double> real, std::span<double> imag, bool inverse) {
    checkCancellation();
    const std::size_t n = real.size();
    if (n < 2)
        return;
    if (imag.size() != n || !std::has_single_bit(n)) {
        throw std::invalid_argument("FFT arrays must have one power-of-two length.");
    }
    // For a power of two the trailing zero bits are its base-2 logarithm: 1024 gives 10.
    const int power = std::countr_zero(n);
    Checkout plan(power);
    (*plan).run(real.data(), imag.data(), power, inverse);
    // The set-up does not scale. For n = 4, the input 1, 0, 0, 0 would come back as 4, 0, 0, 0
    // without the factor 1/4.
    if (inverse) {
        const double scale = 1.0 / static_cast<double>(n);
        for (double& v : real)
            v *= scale;
        for (double& v : imag)
            v *= scale;
    }
    // Pairs with the release store in the setter, so the hook sees whatever its installer wrote
    // beforehand.
    if (auto hook = afterTransformHook.load(std::memory_order_acquire))
        hook();
    checkCancellation();
}

namespace testing {

std::vector<int> pooledCapacities() {
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    std::vector<int> capacities;
    for (const auto& plan : p.available)
        capacities.push_back(plan->capacity());
    return capacities;
}

void replacePool(const std::vector<int>& capacities) {
    std::vector<std::unique_ptr<Plan>> plans;
    // All plans are made before the pool is touched; if one cannot be made, the pool stays as it
    // was.
    for (int c : capacities)
        plans.push_back(std::make_unique<Plan>(c));
    std::vector<std::unique_ptr<Plan>> old;
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        old.swap(p.available);
        // The swap left a vector without storage, so the room that recycle relies on is reserved
        // again. The old plans are destroyed after the lock is released.
        p.available.reserve(std::max(poolLimit + 1, plans.size()));
        for (auto& plan : plans)
            p.available.push_back(std::move(plan));
    }
}

std::uint64_t plansCreated() {
    return createdCount.load();
}
std::uint64_t plansDestroyed() {
    return destroyedCount.load();
}
void setPlanCreationFails(bool fails) {
    creationFails.store(fails);
}
void setAfterTransformHook(void (*hook)()) {
    afterTransformHook.store(hook, std::memory_order_release);
}

} // namespace testing
} // namespace brevlund::FastFFT
