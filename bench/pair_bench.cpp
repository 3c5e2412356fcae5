// One camera-reference pair measured the way the pair comparison does it: the
// multi-method analysis of a 20-minute camera against a 2-hour reference, then
// the refinement on the analysis signals at the top candidate offsets.
// Target: under 2 s of one core for the pair (analysis and refinement, with
// the reference's fingerprint index built beforehand as the engine keeps it;
// building that index is measured on its own).
//
// Everything is synthetic and made here: feature sets with the density of
// extracted features (envelope at 100 Hz, 12 band tracks at 31.25 frames per
// second, 9 landmarks per frame) and coloured-noise analysis signals at 8 kHz.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "brevlund/core/FileIO.hpp"
#include "brevlund/matching/MultiMethodMatcher.hpp"

namespace {

using namespace brevlund;

// Changing these lengths needs care: the camera is cut out of the reference, so trueOffset +
// cameraSeconds must not exceed referenceSeconds. Now it covers 1792 to 2992 s of 7200 s.
constexpr std::int64_t sampleRate = 8000;
constexpr double referenceSeconds = 7200;
constexpr double cameraSeconds = 1200;
constexpr double trueOffset = 1792; // a multiple of 0.32 s: envelope values and frames line up
constexpr double frameSeconds = 256.0 / 8000.0;

// A small seeded generator whose sequence depends on nothing but the seed. One instance feeds the
// whole pair, so an added or removed draw changes everything generated after it.
class Generator {
  public:
    explicit Generator(std::uint64_t seed) : state_(seed) {}
    double unit() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 53 bits, as many as a double holds exactly, for a value in [0, 1).
        return static_cast<double>(state_ >> 11) * 0x1.0p-53;
    }
    double symmetric() { return 2 * unit() - 1; }
    // Gives 0 to bound - 1, since unit() stays below 1: for a bound of 48 the largest result is
    // 47.
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(unit() * bound); }

  private:
    std::uint64_t state_;
};

AudioFeatureSet referenceFeatures(Generator& random) {
    AudioFeatureSet set;
    set.duration = referenceSeconds;
    set.envelope.resize(static_cast<std::size_t>(referenceSeconds * 100));
    double level = 0;
    for (auto& v : set.envelope) {
        // Each value keeps 97 % of the one before, so the envelope wanders slowly instead of being
        // white noise. Its memory fades over some 33 values, a third of a second.
        level = 0.97 * level + random.symmetric();
        v = 0.3 * level;
    }
    // 7200 s at 0.032 s a frame are 225,000 frames, and with nine landmarks each 2,025,000
    // landmarks.
    const auto frames = static_cast<std::size_t>(referenceSeconds / frameSeconds);
    set.bands.assign(12, std::vector<float>(frames));
    for (auto& band : set.bands) {
        double b = 0;
        for (auto& v : band) {
            b = 0.85 * b + random.symmetric();
            v = static_cast<float>(b);
        }
    }
    set.landmarks.reserve(frames * 9);
    for (std::size_t f = 0; f < frames; ++f) {
        for (int i = 0; i < 9; ++i) {
            // Packs three numbers into separate bytes: 3 to 50 in the lowest, 4 to 254 in each of
            // the next two. Drawn as 13, 20 and 30 they give 13 + 20 * 256 + 30 * 65536 = 1971213.
            // There are about 3.02 million possible hashes for 2 million landmarks, so equal
            // hashes at unrelated times do occur, and a matcher meets chance hits.
            const std::uint32_t hash =
                (3 + random.below(48)) | (4 + random.below(251)) << 8 | (4 + random.below(251)) << 16;
            set.landmarks.push_back({hash, static_cast<double>(f) * 256 / 8000});
        }
    }
    return set;
}

// The camera hears the same scene, with its own noise: 70 % of the landmarks
// survive and as many again are its own.
AudioFeatureSet cameraFeatures(const AudioFeatureSet& reference, Generator& random) {
    AudioFeatureSet set;
    set.duration = cameraSeconds;
    // Envelope index 179,200; the camera's 120,000 values are copied from there, and the noise
    // below is added to the copy.
    const auto e0 = static_cast<std::size_t>(trueOffset * 100);
    set.envelope.assign(reference.envelope.begin() + e0,
                        reference.envelope.begin() + e0 + static_cast<std::size_t>(cameraSeconds * 100));
    for (auto& v : set.envelope)
        v += 0.2 * random.symmetric();
    // Rounded, not truncated, so that an inexact division cannot land one frame early: 1792 /
    // 0.032 is frame 56,000.
    const auto f0 = static_cast<std::size_t>(std::llround(trueOffset / frameSeconds));
    const auto frames = static_cast<std::size_t>(cameraSeconds / frameSeconds);
    for (const auto& band : reference.bands) {
        std::vector<float> track(band.begin() + f0, band.begin() + f0 + frames);
        for (auto& v : track)
            v += static_cast<float>(0.5 * random.symmetric());
        set.bands.push_back(std::move(track));
    }
    for (const auto& l : reference.landmarks) {
        // Turns the time back into its whole frame number, so that the range test and the shift
        // below are free of rounding error.
        const double frame = std::round(l.time / frameSeconds);
        if (frame < double(f0) || frame >= double(f0 + frames))
            continue;
        // Times are counted from the camera's start: reference frame 56,100 at 1795.2 s becomes
        // frame 100 at 3.2 s, and the difference is the true offset of 1792 s.
        if (random.unit() < 0.7)
            set.landmarks.push_back({l.hash, (frame - double(f0)) * 256 / 8000});
        // A second, independent draw, so a frame may gain a foreign landmark whether or not the
        // real one survived. The foreign one takes the same frame time, which keeps the list in
        // time order.
        if (random.unit() < 0.7) {
            const std::uint32_t hash =
                (3 + random.below(48)) | (4 + random.below(251)) << 8 | (4 + random.below(251)) << 16;
            set.landmarks.push_back({hash, (frame - double(f0)) * 256 / 8000});
        }
    }
    return set;
}

class Pair {
  public:
    // Makes the features first, as the camera's derive from the reference's, and then the two
    // signals, which share the features' offset but are otherwise drawn independently of them.
    Pair() {
        Generator random(20260101);
        reference_ = referenceFeatures(random);
        camera_ = cameraFeatures(reference_, random);
        index_.add("reference", reference_);

        directory_ = temporaryDirectory() / ("quenlar-pair-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
        // Coloured noise for the reference; the camera signal is its excerpt
        // with a little noise of its own.
        const auto referenceCount = static_cast<std::int64_t>(referenceSeconds) * sampleRate;
        const auto cameraCount = static_cast<std::int64_t>(cameraSeconds) * sampleRate;
        // The signals are cut in blocks of one second, so the offset and the camera's length must
        // be whole seconds here; the casts would drop a fraction.
        const auto cameraStart = static_cast<std::int64_t>(trueOffset) * sampleRate;
        std::ofstream referenceOut(directory_ / "reference.f32", std::ios::binary);
        std::ofstream cameraOut(directory_ / "camera.f32", std::ios::binary);
        std::vector<float> block(static_cast<std::size_t>(sampleRate));
        // Lives outside the loop over seconds, so that the filter runs on across block borders.
        double previous = 0;
        for (std::int64_t second = 0; second < referenceCount / sampleRate; ++second) {
            for (auto& v : block) {
                const double white = random.symmetric();
                // Adding 0.6 of the previous white value favours low frequencies. The result stays
                // within 0.2 * 1.6 = 0.32 of zero.
                v = static_cast<float>(0.2 * (white + 0.6 * previous));
                previous = white;
            }
            referenceOut.write(reinterpret_cast<const char*>(block.data()),
                               static_cast<std::streamsize>(block.size() * 4));
            const std::int64_t first = second * sampleRate;
            // True for seconds 1792 to 2991, which are 1200 blocks.
            if (first >= cameraStart && first < cameraStart + cameraCount) {
                // The reference block has already been written, so this noise reaches the camera's
                // file alone. The block is refilled in the next second.
                for (auto& v : block)
                    v += static_cast<float>(0.02 * random.symmetric());
                cameraOut.write(reinterpret_cast<const char*>(block.data()),
                                static_cast<std::streamsize>(block.size() * 4));
            }
        }
        // Both files must be flushed to their full length before they are read through the PCM
        // objects below.
        referenceOut.close();
        cameraOut.close();
        referencePCM_ = AnalysisPCM(directory_ / "reference.f32", sampleRate, referenceCount);
        cameraPCM_ = AnalysisPCM(directory_ / "camera.f32", sampleRate, cameraCount);
    }
    ~Pair() {
        // The error code overload is used because an exception must not leave a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    const AudioFeatureSet& camera() const { return camera_; }
    const AudioFeatureSet& reference() const { return reference_; }
    const FingerprintIndex& index() const { return index_; }
    const AnalysisPCM& cameraPCM() const { return cameraPCM_; }
    const AnalysisPCM& referencePCM() const { return referencePCM_; }

  private:
    AudioFeatureSet camera_, reference_;
    FingerprintIndex index_;
    std::filesystem::path directory_;
    AnalysisPCM cameraPCM_, referencePCM_;
};

// Built on first use and shared, so the costly setup runs once, ahead of the timed loops.
Pair& pair() {
    static Pair instance;
    return instance;
}

// The three most confident offsets at least 0.1 s apart.
std::vector<double> topOffsets(std::vector<MethodEvidence> evidence) {
    // Works on a copy, so the caller's list keeps its order. The stable sort leaves equally
    // confident records in the order the analysis gave them, which makes the choice repeatable.
    std::stable_sort(evidence.begin(), evidence.end(), [](const MethodEvidence& a, const MethodEvidence& b) {
        return a.confidence > b.confidence;
    });
    std::vector<double> offsets;
    for (const auto& e : evidence) {
        // Compares with the offsets already kept, not with skipped ones. In order of confidence,
        // 10.00, 10.08 and 10.15 leave 10.00 and 10.15: the second is too near the first, the
        // third is not.
        const bool near = std::any_of(offsets.begin(), offsets.end(),
                                      [&](double o) { return std::fabs(o - e.offset) < 0.1; });
        if (!near)
            offsets.push_back(e.offset);
        if (offsets.size() == 3)
            break;
    }
    // May hold fewer than three offsets, and none when there is no evidence.
    return offsets;
}

void analyzeAndRefinePair(benchmark::State& state) {
    const Pair& p = pair();
    std::size_t records = 0;
    double best = 0;
    for (auto _ : state) {
        auto evidence = MultiMethodMatcher::analyze(p.camera(), p.reference(), false, {}, &p.index());
        // Chosen before the refined records are appended, so that refinement does not influence
        // which offsets are refined.
        const auto offsets = topOffsets(evidence);
        for (const double offset : offsets) {
            auto refined = MultiMethodMatcher::refine(p.cameraPCM(), p.referencePCM(), p.camera(),
                                                      p.reference(), offset);
            evidence.insert(evidence.end(), refined.begin(), refined.end());
        }
        records = evidence.size();
        // NaN marks an analysis that found nothing. Otherwise the counter should be near 1792,
        // which shows that the timed work also found the right place.
        best = offsets.empty() ? NAN : offsets.front();
        benchmark::DoNotOptimize(evidence);
    }
    state.counters["evidence"] = static_cast<double>(records);
    state.counters["best_offset"] = best;
}

// The analysis alone with the prebuilt index; the gap to analyzeAndRefinePair is the cost of
// choosing offsets and refining.
void analyzePair(benchmark::State& state) {
    const Pair& p = pair();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            MultiMethodMatcher::analyze(p.camera(), p.reference(), false, {}, &p.index()));
}

void analyzePairIndexingTheReference(benchmark::State& state) {
    const Pair& p = pair();
    for (auto _ : state)
        benchmark::DoNotOptimize(MultiMethodMatcher::analyze(p.camera(), p.reference(), false, {}));
}

void indexReference(benchmark::State& state) {
    const Pair& p = pair();
    for (auto _ : state) {
        // A fresh index in each iteration, so that the adding always starts from empty. Its
        // destruction is timed as well.
        FingerprintIndex index;
        index.add("reference", p.reference());
        benchmark::DoNotOptimize(index);
    }
    state.counters["landmarks"] = static_cast<double>(p.reference().landmarks.size());
}

} // namespace

// Fixed iteration counts keep these long benchmarks short, and UseRealTime reports wall-clock
// time.
BENCHMARK(analyzeAndRefinePair)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(analyzePair)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(analyzePairIndexingTheReference)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(indexReference)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_MAIN();
