/*
 * Checks the step that filters a file of floats in place and returns its loudness envelope. A
 * plain reference implementation holds the whole signal in memory, and the real one must match it
 * bit for bit although it works in chunks. The other tests cover non-finite input, signals shorter
 * than a block, a frame count below the file's length, truncated and missing files, and
 * cancellation. Several rely on one fact: a constant 1.0 comes out as 1.0, 0.995 and so on, so the
 * second sample tells whether the filter ran.
 */
#include "brevlund/audio/LoudnessEnvelope.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stop_token>

#include <gtest/gtest.h>

#include "brevlund/audio/TestMedia.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/platform/FileReadError.hpp"
#include "support/TempDir.hpp"

namespace {

using brevlund::normalizeAndEnvelope;

// The whole signal in one array, straight from the definition.
struct Reference {
    // Rounded to float, as in the file; the envelope is worked out from the double values before
    // that rounding.
    std::vector<float> filtered;
    std::vector<double> envelope;
};

Reference reference(const std::vector<float>& input) {
    Reference out;
    std::vector<double> y(input.size());
    double previousY = 0, previousX = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A non-finite sample becomes 0 before it enters the state, so it also counts as 0 when
        // the next difference is taken.
        const double x = std::isfinite(input[i]) ? static_cast<double>(input[i]) : 0.0;
        // The results are compared bit for bit, so the order of these operations matters: decay
        // first, then the difference, then the sum.
        const double product = previousY * 0.995;
        y[i] = product + (x - previousX);
        previousY = y[i];
        previousX = x;
        out.filtered.push_back(static_cast<float>(y[i]));
    }
    std::vector<double> raw;
    // Only whole blocks of 80 give a value: 79 samples give none, 160 give two.
    for (std::size_t block = 0; (block + 1) * 80 <= y.size(); ++block) {
        double s = 0;
        for (std::size_t i = block * 80; i < block * 80 + 80; ++i)
            s = s + y[i] * y[i];
        const double r = std::sqrt(s / 80.0);
        // An RMS below 1e-8 is set to ln(1e-8), because the logarithm of a silent block would be
        // minus infinity.
        raw.push_back(r >= 1e-8 ? std::log(r) : -18.420680743952367);
    }
    if (!raw.empty()) {
        // The baseline starts at the first raw value and the loop then applies that value again,
        // so the first result is 0 apart from rounding.
        double b = raw[0];
        for (double e : raw) {
            const double kept = b * 0.98;
            const double added = e * 0.02;
            b = kept + added;
            out.envelope.push_back(e - b);
        }
    }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // Comparing memory is stricter than ==: 0.0 and -0.0 count as different. The sizes are
    // compared first so that memcmp stays inside both arrays.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(LoudnessEnvelope, MatchesTheOneArrayReferenceBitForBitAcrossChunks) {
    TempDir dir;
    testmedia::Random random(42);
    std::vector<float> input(150000);
    for (auto& v : input)
        v = static_cast<float>(0.3 * random.uniform() + 0.05); // with a DC offset
    // Quiet stretches and a silent one that spans the first chunk border.
    for (std::size_t i = 63900; i < 64200; ++i)
        input[i] = 0.0f;
    for (std::size_t i = 100000; i < 101000; ++i)
        input[i] *= 1e-6f;
    const auto file = dir.path() / "signal.f32";
    testmedia::writeFloats(file, input);

    const auto envelope = normalizeAndEnvelope(file, 150000);
    const Reference expected = reference(input);
    // 150000 / 80 is exactly 1875, so no samples are left over.
    ASSERT_EQ(envelope.size(), 1875u);
    // Exact equality holds only if the filter state, the open block and the baseline carry over
    // from chunk to chunk.
    EXPECT_EQ(envelope, expected.envelope);
    EXPECT_TRUE(sameBits(testmedia::readFloats(file), expected.filtered));
    EXPECT_NEAR(envelope.front(), 0.0, 1e-12);
}

TEST(LoudnessEnvelope, NonFiniteInputsAreFilteredAsZero) {
    TempDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> input(160, 0.5f), asZero(160, 0.5f);
    input[0] = nan; // while the state is 0, the output is 0
    input[10] = inf;
    // Unfiltered, this pair would ruin the rest of the signal: the output would become infinite at
    // 10, then infinity minus infinity gives NaN at 11, and the feedback would keep it.
    input[11] = -inf;
    input[90] = nan;
    for (int i : {0, 10, 11, 90})
        asZero[static_cast<std::size_t>(i)] = 0.0f;
    const auto a = dir.path() / "a.f32", b = dir.path() / "b.f32";
    testmedia::writeFloats(a, input);
    testmedia::writeFloats(b, asZero);
    const auto envelopeA = normalizeAndEnvelope(a, 160);
    const auto envelopeB = normalizeAndEnvelope(b, 160);
    // NaN is not equal to itself, so this also fails if one gets into the envelope.
    EXPECT_EQ(envelopeA, envelopeB);
    const auto filtered = testmedia::readFloats(a);
    EXPECT_TRUE(sameBits(filtered, testmedia::readFloats(b)));
    EXPECT_EQ(filtered[0], 0.0f);
    for (float v : filtered)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(LoudnessEnvelope, ShortAndSilentSignals) {
    TempDir dir;
    const auto file = dir.path() / "s.f32";

    // 79 samples: filtered and rewritten, no envelope value.
    testmedia::writeFloats(file, std::vector<float>(79, 1.0f));
    EXPECT_TRUE(normalizeAndEnvelope(file, 79).empty());
    auto filtered = testmedia::readFloats(file);
    ASSERT_EQ(filtered.size(), 79u);
    EXPECT_EQ(filtered[0], 1.0f);
    // With a constant input the difference is 0 after the first sample, which leaves 1.0 * 0.995.
    EXPECT_EQ(filtered[1], 0.995f);

    // 80 zeros: one raw value ln(1e-8), detrended to 0.
    brevlund::DCFilterEnvelope state;
    std::vector<float> zeros(80, 0.0f);
    state.process(zeros);
    // The raw value is the floor itself, before the baseline is taken off.
    EXPECT_EQ(state.rawValues(), std::vector<double>{-18.420680743952367});
    ASSERT_EQ(state.envelope().size(), 1u);
    EXPECT_NEAR(state.envelope()[0], 0.0, 1e-12); // e[0] - (0.98 e[0] + 0.02 e[0])

    // A constant 1.0 decays by 0.995 per sample.
    testmedia::writeFloats(file, std::vector<float>(8000, 1.0f));
    EXPECT_EQ(normalizeAndEnvelope(file, 8000).size(), 100u);
    filtered = testmedia::readFloats(file);
    for (std::size_t i : {0u, 1u, 100u, 1000u, 7999u}) {
        EXPECT_NEAR(filtered[i], std::pow(0.995, static_cast<double>(i)), 1e-6) << i;
    }
}

TEST(LoudnessEnvelope, OnlyTheGivenFramesAreTouched) {
    TempDir dir;
    const auto file = dir.path() / "s.f32";
    testmedia::writeFloats(file, std::vector<float>(200, 2.0f));
    // 100 frames hold one whole block; the other 20 are filtered but give no value.
    EXPECT_EQ(normalizeAndEnvelope(file, 100).size(), 1u);
    const auto values = testmedia::readFloats(file);
    // Sample 99 is the last one inside the given range and has decayed 99 times; sample 100 must
    // keep its old value.
    EXPECT_EQ(values[99], static_cast<float>(2.0 * std::pow(0.995, 99.0)));
    EXPECT_EQ(values[100], 2.0f);
}

TEST(LoudnessEnvelope, TruncatedFileIsCorruptInsteadOfLoopingForever) {
    TempDir dir;
    const auto file = dir.path() / "short.f32";
    struct Case {
        std::int64_t frames;
        // The byte counts cover different breaks: 3998 ends inside a float, 400000 ends after
        // 100000 of 150000 samples, 0 is an empty file and 3 is less than one float.
        std::size_t bytes;
    } cases[] = {{1000, 3998}, {150000, 400000}, {1, 0}, {10, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        // One float more than needed is written, so the resize below always shortens the file: for
        // 3998 bytes, 1000 floats make 4000.
        std::vector<float> values(c.bytes / 4 + 1, 1.0f);
        testmedia::writeFloats(file, values);
        std::filesystem::resize_file(file, c.bytes);
        try {
            normalizeAndEnvelope(file, c.frames);
            FAIL() << "a truncated file must throw";
        } catch (const brevlund::FileReadError& e) {
            EXPECT_EQ(e.code(), brevlund::FileReadError::Code::fileReadCorruptFile);
        }
        // What the file holds was filtered.
        const auto filtered = testmedia::readFloats(file);
        // The file has been changed even though the call threw. Sample 0 would show nothing, since
        // the filter leaves it at 1.0.
        if (filtered.size() > 1) {
            EXPECT_EQ(filtered[1], 0.995f);
        }
    }
}

TEST(LoudnessEnvelope, CancellationStopsBeforeTheNextChunk) {
    TempDir dir;
    const auto file = dir.path() / "s.f32";
    testmedia::writeFloats(file, std::vector<float>(1000, 1.0f));
    std::stop_source stop;
    stop.request_stop();
    brevlund::CancellationScope scope(stop.get_token());
    EXPECT_THROW(normalizeAndEnvelope(file, 1000), brevlund::CancellationError);
    // A value of 0.995 here would mean that a chunk was written after the stop request.
    EXPECT_EQ(testmedia::readFloats(file)[1], 1.0f);
}

TEST(LoudnessEnvelope, MissingFileThrowsTheSystemError) {
    TempDir dir;
    EXPECT_THROW(normalizeAndEnvelope(dir.path() / "none.f32", 10), std::system_error);
}

} // namespace
