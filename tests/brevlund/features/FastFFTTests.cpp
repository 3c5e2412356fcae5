/*
 * Compares FastFFT::transform with a directly summed transform, then pins down how its plans are
 * pooled, reused, cancelled and refused. The pool tests preset the pool, install a hook that
 * transform calls while it still holds its plan, and read the pool and the plan counters
 * afterwards. The hooks take no arguments, so they reach the test body through global variables,
 * which a test must set before its first transform. The fixture clears the hook, the forced
 * failure and the pool before and after each of its tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <stop_token>
#include <thread>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/features/FastFFT.hpp"
#include "support/SeededRandom.hpp"

using namespace brevlund;
namespace pool = brevlund::FastFFT::testing;

namespace {

struct Complex {
    std::vector<double> re, im;
};

Complex randomSignal(std::size_t n, std::uint64_t seed) {
    SeededRandom random(seed);
    Complex x{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        x.re[i] = random.uniform(-1, 1);
        x.im[i] = random.uniform(-1, 1);
    }
    return x;
}

// The oracle: the definition of the discrete Fourier transform, summed directly.
Complex naiveDFT(const Complex& x, bool inverse) {
    const std::size_t n = x.re.size();
    const double sign = inverse ? 1.0 : -1.0;
    Complex out{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t k = 0; k < n; ++k) {
        long double sr = 0, si = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // The product j * k is reduced modulo n before it becomes an angle, since whole turns
            // change nothing and small angles keep cosine and sine accurate: n = 8, j = 5, k = 7
            // gives 35 % 8 = 3.
            const long double angle = sign * 2.0L * std::numbers::pi_v<long double> *
                                      static_cast<long double>((j * k) % n) / static_cast<long double>(n);
            const long double c = std::cos(angle), s = std::sin(angle);
            sr += x.re[j] * c - x.im[j] * s;
            si += x.re[j] * s + x.im[j] * c;
        }
        // Dividing by n on the inverse side alone makes forward followed by inverse give back the
        // input, which the round-trip test relies on.
        const long double scale = inverse ? 1.0L / static_cast<long double>(n) : 1.0L;
        out.re[k] = static_cast<double>(sr * scale);
        out.im[k] = static_cast<double>(si * scale);
    }
    return out;
}

void expectNear(const Complex& a, const Complex& b, double tolerance) {
    ASSERT_EQ(a.re.size(), b.re.size());
    for (std::size_t i = 0; i < a.re.size(); ++i) {
        ASSERT_NEAR(a.re[i], b.re[i], tolerance) << "re " << i;
        ASSERT_NEAR(a.im[i], b.im[i], tolerance) << "im " << i;
    }
}

// Compares bytes, not values: 0.0 and -0.0 count as different, and NaNs with the same bits as
// equal. The sizes are compared first so that memcmp stays inside both arrays.
bool bitEqual(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Restores an empty pool and no hook around each test.
class FastFFTPool : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        // A hook left in place would run in later tests too, and requestStop would then follow a
        // pointer to a stop source that has gone out of scope.
        pool::setAfterTransformHook(nullptr);
        pool::setPlanCreationFails(false);
        pool::replacePool({});
    }
};

// State the hooks below share with the test body.
std::vector<int> poolSeenDuringTransform;
void recordPool() {
    poolSeenDuringTransform = pool::pooledCapacities();
}

std::stop_source* stopDuringTransform = nullptr;
void requestStop() {
    stopDuringTransform->request_stop();
}

std::mutex gateLock;
std::condition_variable gateChanged;
int transformsInside = 0;
// Holds each transform at the hook until five are there, so that five plans are in use at once.
// The count is not lowered here, so a sixth call would pass straight through, while fewer than
// five callers would block for good.
void waitForFive() {
    std::unique_lock guard(gateLock);
    ++transformsInside;
    gateChanged.notify_all();
    gateChanged.wait(guard, [] { return transformsInside >= 5; });
}

} // namespace

TEST(FastFFT, ForwardAndInverseMatchTheNaiveDFT) {
    for (std::size_t n : {2u, 8u, 64u, 1024u}) {
        const Complex input = randomSignal(n, n);
        for (bool inverse : {false, true}) {
            Complex x = input;
            FastFFT::transform(x.re, x.im, inverse);
            expectNear(x, naiveDFT(input, inverse), 1e-12 * static_cast<double>(n));
        }
    }
}

TEST(FastFFT, ImpulseAndRoundTrip) {
    std::vector<double> re(16, 0.0), im(16, 0.0);
    re[0] = 1;
    FastFFT::transform(re, im, false);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(re[k], 1.0);
        EXPECT_EQ(im[k], 0.0);
    }
    // A delayed impulse gives e^(-2 pi i k / n): the sign of the forward exponent.
    std::vector<double> dr(8, 0.0), di(8, 0.0);
    dr[1] = 1;
    FastFFT::transform(dr, di, false);
    // For k = 2 and n = 8 the exponent is -2 pi i * 2 / 8 = -pi i / 2, which gives -i; the
    // opposite sign would give +i.
    EXPECT_NEAR(dr[2], 0.0, 1e-15);
    EXPECT_NEAR(di[2], -1.0, 1e-15);

    const Complex input = randomSignal(4096, 7);
    Complex x = input;
    FastFFT::transform(x.re, x.im, false);
    FastFFT::transform(x.re, x.im, true);
    expectNear(x, input, 1e-13);
}

TEST(FastFFT, UnequalOrNonPowerOfTwoLengthsAreRefused) {
    std::vector<double> a(8), b(4), c(6), d(6);
    EXPECT_THROW(FastFFT::transform(a, b, false), std::invalid_argument);
    EXPECT_THROW(FastFFT::transform(c, d, false), std::invalid_argument);
}

TEST(FastFFT, EightThreadsGiveTheSerialResultsBitForBit) {
    const std::vector<std::size_t> sizes = {8, 64, 256, 1024, 4096, 32, 2048, 512};
    std::vector<Complex> inputs;
    for (std::size_t i = 0; i < 32; ++i)
        inputs.push_back(randomSignal(sizes[i % sizes.size()], 100 + i));
    // Thread t takes inputs t, t + 8, t + 16 and t + 24, so no two threads write the same element
    // of out and no lock is needed. For t = 3 these are 3, 11, 19 and 27, all of length 1024, and
    // 19 is an inverse transform since 19 % 3 = 1.
    auto runAll = [&](std::size_t first, std::size_t step, std::vector<Complex>& out) {
        for (std::size_t i = first; i < inputs.size(); i += step) {
            Complex x = inputs[i];
            FastFFT::transform(x.re, x.im, (i % 3) == 1);
            out[i] = std::move(x);
        }
    };
    std::vector<Complex> serial(inputs.size()), parallel(inputs.size());
    runAll(0, 1, serial);
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 8; ++t)
            threads.emplace_back(runAll, t, 8, std::ref(parallel));
        for (auto& t : threads)
            t.join();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            ASSERT_TRUE(bitEqual(serial[i].re, parallel[i].re) && bitEqual(serial[i].im, parallel[i].im))
                << i;
        }
    }
    EXPECT_LE(pool::pooledCapacities().size(), 4u);
}

TEST_F(FastFFTPool, ShortArraysTakeNoPlanButAreCheckedForCancellation) {
    const auto created = pool::plansCreated();
    std::vector<double> re{3.5}, im{-1.0}, none;
    FastFFT::transform(re, im, false);
    FastFFT::transform(none, none, true);
    EXPECT_EQ(re, std::vector<double>{3.5});
    EXPECT_EQ(im, std::vector<double>{-1.0});
    EXPECT_EQ(pool::plansCreated(), created);
    EXPECT_TRUE(pool::pooledCapacities().empty());

    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(FastFFT::transform(re, im, false), CancellationError);
}

TEST_F(FastFFTPool, BestFitCheckoutAndRecycleTable) {
    // Capacities are base-2 logarithms of the length a plan can serve. In the first row 2048 needs
    // 11, so 10 is too small and the first 12 is taken; on return it goes to the end of the pool.
    // In the third row the exact 10 leaves the middle and comes back last.
    struct Case {
        std::vector<int> before;
        std::size_t length;
        std::vector<int> during; // the pool while the transform holds its plan
        std::vector<int> after;
        std::uint64_t created, destroyed;
    } cases[] = {
        {{10, 12, 12}, 2048, {10, 12}, {10, 12, 12}, 0, 0},
        {{10}, 4096, {}, {12}, 1, 1}, // too small: discarded, a new plan made
        {{12, 10, 11}, 1024, {12, 11}, {12, 11, 10}, 0, 0},
        {{}, 8, {}, {3}, 1, 0},
        {{4, 5, 6, 7}, 8, {5, 6, 7}, {5, 6, 7, 4}, 0, 0},
        {{9, 8, 7, 6}, 4096, {9, 8, 7}, {9, 8, 7, 12}, 1, 1}, // none fits: the last is taken and dropped
        {{12, 12}, 16, {12}, {12, 12}, 0, 0},                 // equal capacities: the first is taken
    };
    pool::setAfterTransformHook(recordPool);
    for (const auto& c : cases) {
        pool::replacePool(c.before);
        const auto created = pool::plansCreated(), destroyed = pool::plansDestroyed();
        std::vector<double> re(c.length, 1.0), im(c.length, 0.0);
        FastFFT::transform(re, im, false);
        EXPECT_EQ(poolSeenDuringTransform, c.during);
        EXPECT_EQ(pool::pooledCapacities(), c.after);
        EXPECT_EQ(pool::plansCreated() - created, c.created);
        EXPECT_EQ(pool::plansDestroyed() - destroyed, c.destroyed);
    }
}

TEST_F(FastFFTPool, FiveConcurrentTransformsMakeFivePlansAndKeepFour) {
    // Must be zero before the threads start: with the count already at five nobody would wait, and
    // plans could be reused one after the other.
    transformsInside = 0;
    pool::setAfterTransformHook(waitForFive);
    const auto created = pool::plansCreated(), destroyed = pool::plansDestroyed();
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([] {
            std::vector<double> re(256, 1.0), im(256, 0.0);
            FastFFT::transform(re, im, false);
        });
    }
    for (auto& t : threads)
        t.join();
    // The pool starts empty, so five overlapping transforms need five plans; four find room on
    // return and the fifth is destroyed. 256 points give capacity 8.
    EXPECT_EQ(pool::plansCreated() - created, 5u);
    EXPECT_EQ(pool::plansDestroyed() - destroyed, 1u);
    EXPECT_EQ(pool::pooledCapacities(), (std::vector<int>{8, 8, 8, 8}));
}

TEST_F(FastFFTPool, CancellationBeforeLeavesArraysAndPoolAlone) {
    // Capacity 6 fits 64 points, so a transform that went ahead would have this plan to use, and
    // the ones in re would turn into 64 followed by zeros.
    pool::replacePool({6});
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    std::vector<double> re(64, 1.0), im(64, 0.0);
    EXPECT_THROW(FastFFT::transform(re, im, false), CancellationError);
    EXPECT_EQ(re, std::vector<double>(64, 1.0));
    EXPECT_EQ(pool::pooledCapacities(), std::vector<int>{6});
}

TEST_F(FastFFTPool, CancellationDuringTheTransformKeepsTheResultAndReturnsThePlan) {
    std::stop_source stop;
    stopDuringTransform = &stop;
    pool::setAfterTransformHook(requestStop);
    CancellationScope scope(stop.get_token());
    std::vector<double> re(64, 0.0), im(64, 0.0);
    re[0] = 1;
    // The stop is requested after the values are computed, so the impulse has already become all
    // ones when the error is thrown.
    EXPECT_THROW(FastFFT::transform(re, im, false), CancellationError);
    EXPECT_EQ(re, std::vector<double>(64, 1.0));
    EXPECT_EQ(pool::pooledCapacities(), std::vector<int>{6});
}

TEST_F(FastFFTPool, SetUpFailureIsTheMemoryErrorAndLeavesArraysUntouched) {
    // Capacity 4 serves 16 points, too few for 64, so a new plan is needed and the forced failure
    // is reached.
    pool::replacePool({4});
    pool::setPlanCreationFails(true);
    std::vector<double> re(64, 2.0), im(64, 0.0);
    try {
        FastFFT::transform(re, im, false);
        FAIL() << "expected the set-up error";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), "Quenlar.FFT");
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.what(), "Not enough memory for audio analysis.");
    }
    EXPECT_EQ(re, std::vector<double>(64, 2.0));
    EXPECT_TRUE(pool::pooledCapacities().empty()); // the too-small plan was discarded
}
