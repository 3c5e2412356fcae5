/*
 * Scores audio channels by loudness and peak and remembers the strongest. A caller sizes the
 * statistics for one stream with reset, adds the interleaved samples of its probe windows, then
 * passes them to a ranking that carries the best score from stream to stream.
 */
#include "brevlund/audio/ChannelChoice.hpp"

#include <algorithm>
#include <cmath>

namespace brevlund {

namespace ChannelScoring {

std::vector<double> probeStarts(double duration) {
    const double d = std::isfinite(duration) ? duration : 0.0;
    // A duration of 20 gives 0, 6 and 12; at 8 or less all three collapse into a single 0.
    std::vector<double> starts{0.0, std::max(0.5 * d - 4, 0.0), std::max(d - probeWindowSeconds, 0.0)};
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

double score(double energy, double peak, std::int64_t count) {
    const double rms = std::sqrt(energy / static_cast<double>(count));
    const double crest = rms >= rmsFloor ? peak / rms : peak / rmsFloor;
    // Up to the limit the product is simply the peak: rms 0.1 with peak 0.5 scores 0.5, but peak 2
    // has crest 20 and scores 0.8.
    return crest <= crestLimit ? rms * crest : rms * crestLimit;
}

} // namespace ChannelScoring

void ChannelStatistics::reset(int channels) {
    const auto n = static_cast<std::size_t>(std::max(channels, 0));
    energy_.assign(n, 0.0);
    peak_.assign(n, 0.0);
    count_.assign(n, 0);
}

int ChannelStatistics::add(std::span<const float> values, int first) {
    const int channels = this->channels();
    if (channels == 0)
        return 0;
    int c = first % channels;
    for (float value : values) {
        const double x = value;
        if (std::isfinite(x)) {
            const auto i = static_cast<std::size_t>(c);
            energy_[i] += x * x;
            peak_[i] = std::max(peak_[i], std::fabs(x));
            count_[i] += 1;
        }
        // A skipped value still advances the channel, or the rest would be credited to the wrong
        // ones.
        if (++c == channels)
            c = 0;
    }
    return c;
}

void ChannelRanking::consider(int stream, const ChannelStatistics& statistics) {
    for (int c = 0; c < statistics.channels(); ++c) {
        if (statistics.count(c) < 1)
            continue;
        const double s = ChannelScoring::score(statistics.energy(c), statistics.peak(c), statistics.count(c));
        if (bestScore_ < s) {
            bestScore_ = s;
            best_ = ChannelChoice{stream, c};
        }
    }
}

} // namespace brevlund
