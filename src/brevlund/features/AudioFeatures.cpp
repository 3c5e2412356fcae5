#include "brevlund/features/AudioFeatures.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include "brevlund/core/Cancellation.hpp"

namespace brevlund::AudioFeatures {

int extractionWorkers() {
    // Two files are prepared at once on a machine of four cores or more: half
    // the cores each, and no more than four.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

AudioFeatureSet extract(const PreparedAudio& audio) {
    const AnalysisPCM& pcm = audio.pcm;
    const double rounded = std::round(pcm.sampleRate);
    if (!(rounded >= 1) || !(rounded <= 1e9)) {
        throw std::invalid_argument("The analysis signal's sample rate must be at least 1.");
    }
    FeatureBuilder builder(static_cast<int>(rounded), extractionWorkers());
    builder.expect(pcm.frameCount);
    const double duration = static_cast<double>(pcm.frameCount) / pcm.sampleRate;
    // The signal is read 4 s at a time and handed to the builder in runs of
    // about a minute, enough frames to share among its workers.
    constexpr std::size_t runLength = std::size_t{1} << 19;
    std::vector<float> run;
    double cursor = 0;
    while (cursor < duration) {
        checkCancellation();
        const std::vector<float> block = pcm.read(cursor, std::min(duration - cursor, 4.0));
        if (block.empty())
            break;
        run.insert(run.end(), block.begin(), block.end());
        if (run.size() >= runLength) {
            builder.append(run);
            run.clear();
        }
        cursor += static_cast<double>(block.size()) / pcm.sampleRate;
    }
    builder.append(run);
    return builder.finish(audio.envelope);
}

AudioFeatureSet fromPCM(std::span<const float> samples, int sampleRate) {
    if (sampleRate < 1000)
        throw MatchError::shortAudio();
    FeatureBuilder builder(sampleRate);
    constexpr std::size_t block = 32768;
    for (std::size_t start = 0; start < samples.size(); start += block) {
        builder.append(samples.subspan(start, std::min(block, samples.size() - start)));
    }
    return builder.finish();
}

} // namespace brevlund::AudioFeatures
