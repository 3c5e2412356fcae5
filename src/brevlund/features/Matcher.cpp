/*
 * Finds the shift between two envelopes by computing the Pearson correlation at every lag that
 * leaves enough overlap. Both inputs are centred, one FFT convolution supplies the sums of
 * products for all lags together, and running sums give the totals of any overlap by subtraction,
 * so each lag costs constant time. A first loop over the lags keeps the best correlation, and a
 * second looks for the strongest rival far enough away, which sets the margin. Input that is too
 * short or too flat ends in a MatchError.
 */
#include "brevlund/features/Matcher.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/features/FastFFT.hpp"

namespace brevlund::Matcher {

namespace {

// Removing the mean makes the later sum of squares measure variation instead of level, and keeps
// the running sums small, which limits rounding loss when they are subtracted.
std::vector<double> centered(std::span<const double> values) {
    if (values.empty())
        return {};
    double sum = 0;
    for (double v : values)
        sum += v;
    const double mean = sum / static_cast<double>(values.size());
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = values[i] - mean;
    return out;
}

// n + 1 running sums: 0, v0, v0 + v1, ...
std::vector<double> prefix(std::span<const double> values) {
    // The sum of len values from index a is sums[a + len] - sums[a]. For 2, 3, 5 the sums are 0,
    // 2, 5, 10, and the last two values give 10 - 2 = 8.
    std::vector<double> sums(values.size() + 1, 0.0);
    for (std::size_t i = 0; i < values.size(); ++i)
        sums[i + 1] = sums[i] + values[i];
    return sums;
}

std::vector<double> squares(std::span<const double> values) {
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = values[i] * values[i];
    return out;
}

double sumOfSquares(std::span<const double> values) {
    double sum = 0;
    for (double v : values)
        sum += v * v;
    return sum;
}

// Linear (not circular) convolution through the FFT: the padding to a power of
// two at least a + b - 1 long keeps the wrap-around out of the kept values.
std::vector<double> convolution(std::span<const double> a, std::span<const double> b) {
    // Both inputs must hold at least one value, which match has ensured by its length test.
    // Lengths 4 and 3 give 6 results from a transform of size 8.
    const std::size_t length = a.size() + b.size() - 1;
    std::size_t size = 1;
    while (size < length)
        size <<= 1;
    std::vector<double> ar(size, 0.0), ai(size, 0.0), br(size, 0.0), bi(size, 0.0);
    std::copy(a.begin(), a.end(), ar.begin());
    std::copy(b.begin(), b.end(), br.begin());
    FastFFT::transform(ar, ai, false);
    FastFFT::transform(br, bi, false);
    for (std::size_t k = 0; k < size; ++k) {
        // Both parts are computed before either is stored, because each needs the old ar[k] and
        // ai[k].
        const double re = ar[k] * br[k] - ai[k] * bi[k];
        const double im = ar[k] * bi[k] + ai[k] * br[k];
        ar[k] = re;
        ai[k] = im;
    }
    FastFFT::transform(ar, ai, true);
    ar.resize(length);
    return ar;
}

} // namespace

Match match(std::span<const double> camera, std::span<const double> reference, double rate) {
    const auto m = static_cast<std::int64_t>(camera.size());
    const auto n = static_cast<std::int64_t>(reference.size());

    // Three seconds of values; a rate that gives less than one value (or is not
    // a finite positive number) cannot be matched.
    const double minimumValues = std::floor(3.0 * rate);
    // Written as a negation so that a rate that is not a number fails as well.
    if (!(minimumValues >= 1) || !std::isfinite(minimumValues))
        throw MatchError::shortAudio();
    if (static_cast<double>(m) < minimumValues || static_cast<double>(n) < minimumValues) {
        throw MatchError::shortAudio();
    }
    const auto minimum = static_cast<std::int64_t>(minimumValues); // at most min(m, n)

    const std::vector<double> R = centered(reference);
    const std::vector<double> C = centered(camera);
    if (sumOfSquares(R) <= 1e-8)
        throw MatchError::silence();
    if (sumOfSquares(C) <= 1e-8)
        throw MatchError::silence();

    // Reversing the camera turns convolution into correlation: X[m - 1 + L] is the sum of C[i] *
    // R[i + L] over the overlap. With m = 3 and L = 0, X[2] is R0 C0 + R1 C1 + R2 C2.
    const std::vector<double> reversed(C.rbegin(), C.rend());
    const std::vector<double> X = convolution(R, reversed);

    const std::vector<double> PR = prefix(R), PC = prefix(C);
    const std::vector<double> QR = prefix(squares(R)), QC = prefix(squares(C));

    // 10 * rate <= 3.34 * min(m, n) here, so the floor fits an integer.
    const auto sixtyPercent =
        static_cast<std::int64_t>(std::floor(0.6 * static_cast<double>(std::min(m, n))));
    const auto tenSeconds = static_cast<std::int64_t>(std::floor(10.0 * rate));
    // At rate 100 with 6000 and 2000 values this is max(300, min(1200, 1000)) = 1000, so the lags
    // run from -5000 to 1000. It never exceeds the shorter input, so lag 0 is always in range.
    const std::int64_t minimumOverlap = std::max(minimum, std::min(sixtyPercent, tenSeconds));

    const std::int64_t firstLag = minimumOverlap - m;
    const std::int64_t lastLag = n - minimumOverlap;
    // r per lag; NaN where the lag yields no candidate.
    std::vector<double> correlations(static_cast<std::size_t>(lastLag - firstLag + 1), std::nan(""));
    bool found = false;
    std::int64_t bestLag = 0, bestLength = 0;
    double best = 0;
    for (std::int64_t L = firstLag; L <= lastLag; ++L) {
        if (L % 4096 == 0)
            checkCancellation();
        // A positive lag skips the start of the reference, a negative one the start of the camera.
        // With m = 5, n = 8 and L = -2, camera values 2 to 4 meet reference values 0 to 2. Within
        // the lag range len is at least minimumOverlap, so dividing by it is sound.
        const std::int64_t cs = std::max<std::int64_t>(0, -L);
        const std::int64_t rs = std::max<std::int64_t>(0, L);
        const std::int64_t len = std::min(m - cs, n - rs);
        const auto length = static_cast<double>(len);
        const auto rsi = static_cast<std::size_t>(rs), csi = static_cast<std::size_t>(cs);
        const auto leni = static_cast<std::size_t>(len);
        const double sR = PR[rsi + leni] - PR[rsi];
        const double sC = PC[csi + leni] - PC[csi];
        const double vR = (QR[rsi + leni] - QR[rsi]) - sR * sR / length;
        const double vC = (QC[csi + leni] - QC[csi]) - sC * sC / length;
        // These are the squared deviations from the overlap's own mean. An overlap in which either
        // side is nearly constant is skipped, which also keeps the divisor below away from zero.
        if (!(vR > 1e-8 && vC > 1e-8))
            continue;
        const double raw = (X[static_cast<std::size_t>(m - 1 + L)] - sR * sC / length) / std::sqrt(vR * vC);
        // Rounding can push the quotient slightly beyond 1 in size.
        const double r = std::clamp(raw, -1.0, 1.0);
        correlations[static_cast<std::size_t>(L - firstLag)] = r;
        // The strict comparison keeps the lowest lag among equals.
        if (!found || r > best) {
            found = true;
            best = r;
            bestLag = L;
            bestLength = len;
        }
    }
    if (!found)
        throw MatchError::silence();

    // The best rival more than one second (floor(rate) values) from the best lag.
    const auto second = static_cast<std::int64_t>(std::floor(rate));
    // The flag is needed because all rivals may be negative, and a plain start at 0 would hide
    // them. If no lag qualifies, rival stays 0 and the margin equals the best correlation.
    bool rivalFound = false;
    double rival = 0;
    for (std::int64_t L = firstLag; L <= lastLag; ++L) {
        const double r = correlations[static_cast<std::size_t>(L - firstLag)];
        if (std::isnan(r))
            continue;
        const std::int64_t distance = L > bestLag ? L - bestLag : bestLag - L;
        if (distance <= second)
            continue;
        if (!rivalFound || r > rival) {
            rivalFound = true;
            rival = r;
        }
    }

    // Lags and lengths are counted in values, so dividing by the rate gives seconds: a lag of 250
    // at rate 100 is an offset of 2.5.
    return Match{static_cast<double>(bestLag) / rate, best, best - rival,
                 static_cast<double>(bestLength) / rate};
}

} // namespace brevlund::Matcher
