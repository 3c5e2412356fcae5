#include "brevlund/features/AudioFeatures.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "brevlund/core/Cancellation.hpp"

namespace brevlund::AudioFeatures {

AudioFeatureSet extract(const PreparedAudio& audio) {
    const AnalysisPCM& pcm = audio.pcm;
    const double rounded = std::round(pcm.sampleRate);
    if (!(rounded >= 1) || !(rounded <= 1e9)) {
        throw std::invalid_argument("The analysis signal's sample rate must be at least 1.");
    }
    FeatureBuilder builder(static_cast<int>(rounded));
    const double duration = static_cast<double>(pcm.frameCount) / pcm.sampleRate;
    double cursor = 0;
    while (cursor < duration) {
        checkCancellation();
        const std::vector<float> block = pcm.read(cursor, std::min(duration - cursor, 4.0));
        if (block.empty())
            break;
        builder.append(block);
        cursor += static_cast<double>(block.size()) / pcm.sampleRate;
    }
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
