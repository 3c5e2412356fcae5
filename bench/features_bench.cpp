// Feature extraction of one hour of prepared audio, and a store and load of its
// feature file. Targets: extraction at most 5 s of one core per hour of audio;
// a load of the same set under 0.2 s.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include <unistd.h>

#include "brevlund/core/FileIO.hpp"
#include "brevlund/features/AudioFeatureCache.hpp"
#include "brevlund/features/AudioFeatures.hpp"

namespace {

using namespace brevlund;

constexpr std::int64_t sampleRate = 8000;
constexpr std::int64_t hourSamples = 3600 * sampleRate;

// A busy hour: noise under a melody of tones that change every quarter second,
// with pauses, so that every stage (bands, peaks, pairing) does its full work.
class Hour {
  public:
    // Writes the hour to disk in one-second blocks, so that only 8000 floats of it are in memory
    // at a time, then describes the file to the PCM object. The file holds 28,800,000 four-byte
    // samples, about 115 MB.
    Hour() {
        // The process id in the name keeps two runs at the same time out of each other's files.
        directory_ = temporaryDirectory() / ("quenlar-features-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
        const auto path = directory_ / "hour.f32";
        std::vector<float> block(static_cast<std::size_t>(sampleRate));
        // A fixed seed gives the same samples and envelope on each run, so that times and landmark
        // counts can be compared.
        std::uint64_t state = 12345;
        auto next = [&state] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // The top 53 bits fill a double's mantissa, which gives values from 0 up to but not
            // including 1.
            return static_cast<double>(state >> 11) * 0x1.0p-53;
        };
        std::ofstream out(path, std::ios::binary);
        double phase = 0, frequency = 440;
        for (std::int64_t second = 0; second < 3600; ++second) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                // 2000 samples are a quarter second at 8 kHz, so a block holds four tones. They
                // lie between 100 and 3100 Hz, below the 4000 Hz limit of this sample rate.
                if (i % 2000 == 0)
                    frequency = 100 + 3000 * next();
                const bool pause = (second % 7) == 3;
                // The phase is summed up rather than computed from the time, so that a change of
                // frequency makes no jump in the wave. It runs on through the pauses too.
                phase += 2 * std::numbers::pi * frequency / sampleRate;
                block[i] = static_cast<float>((pause ? 0.0 : 0.3 * std::sin(phase)) + 0.01 * (next() - 0.5));
            }
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 4));
        }
        // Closing flushes what the stream still buffers; the file must be whole before it is read
        // through the PCM object.
        out.close();
        audio_.pcm = AnalysisPCM(path, sampleRate, hourSamples);
        // One value for 80 samples is 100 a second, 360,000 for the hour.
        audio_.envelope.assign(static_cast<std::size_t>(hourSamples / 80), 0.0);
        for (std::size_t k = 0; k < audio_.envelope.size(); ++k)
            audio_.envelope[k] = std::sin(0.01 * k) + next();
    }
    ~Hour() {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    const PreparedAudio& audio() const { return audio_; }
    std::filesystem::path featureFile() const { return directory_ / "features-v07-bench.bin"; }

  private:
    std::filesystem::path directory_;
    PreparedAudio audio_;
};

// Built on the first call and shared by the benchmarks. They call it before their timed loops, so
// that making the hour is not measured.
Hour& hour() {
    static Hour instance;
    return instance;
}

void extractOneHour(benchmark::State& state) {
    const PreparedAudio& audio = hour().audio();
    // Declared outside the loop because the landmark count is read from it afterwards.
    AudioFeatureSet features;
    for (auto _ : state) {
        features = AudioFeatures::extract(audio);
        benchmark::DoNotOptimize(features);
    }
    state.counters["landmarks"] = static_cast<double>(features.landmarks.size());
    state.counters["seconds_per_hour"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void storeAndLoadOneHour(benchmark::State& state) {
    // Static, so that the extraction happens once, ahead of the timed loop.
    static const AudioFeatureSet features = AudioFeatures::extract(hour().audio());
    const auto path = hour().featureFile();
    for (auto _ : state) {
        AudioFeatureCache::store(features, path);
        benchmark::DoNotOptimize(AudioFeatureCache::load(path));
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void loadOneHour(benchmark::State& state) {
    static const AudioFeatureSet features = AudioFeatures::extract(hour().audio());
    const auto path = hour().featureFile();
    // Stored here, untimed, so that this benchmark also works when a filter leaves out the one
    // that stores.
    AudioFeatureCache::store(features, path);
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioFeatureCache::load(path));
}

} // namespace

BENCHMARK(extractOneHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(storeAndLoadOneHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(loadOneHour)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
