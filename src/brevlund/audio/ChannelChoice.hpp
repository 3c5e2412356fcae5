#pragma once
// Choosing the strongest audio channel of a file: both decoders measure every
// channel of every audio stream on up to three short probe windows and take
// the channel with the highest RMS × limited crest factor.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace brevlund {

// A stream (0-based position among the file's audio streams) and a channel in it.
struct ChannelChoice {
    int stream = 0;
    int channel = 0;
    friend bool operator==(const ChannelChoice&, const ChannelChoice&) = default;
};

namespace ChannelScoring {
inline constexpr double probeWindowSeconds = 8;
inline constexpr double rmsFloor = 1e-8;
inline constexpr double crestLimit = 8;

// {0, max(0.5 d - 4, 0), max(d - 8, 0)} without duplicates, ascending. A
// duration that is not finite counts as 0.
std::vector<double> probeStarts(double duration);

// rms × min(crest, 8), with crest = peak / max(rms, 1e-8) (count must be ≥ 1).
double score(double energy, double peak, std::int64_t count);
} // namespace ChannelScoring

// Energy, peak and sample count per channel of one stream.
class ChannelStatistics {
  public:
    bool empty() const { return energy_.empty(); }
    int channels() const { return static_cast<int>(energy_.size()); }
    void reset() { *this = ChannelStatistics(); }
    void reset(int channels);
    // Interleaved values; value i belongs to channel (first + i) mod channels.
    // Non-finite values are skipped. Returns the channel of the next value.
    int add(std::span<const float> values, int first = 0);

    double energy(int c) const { return energy_[static_cast<std::size_t>(c)]; }
    double peak(int c) const { return peak_[static_cast<std::size_t>(c)]; }
    std::int64_t count(int c) const { return count_[static_cast<std::size_t>(c)]; }

  private:
    std::vector<double> energy_;
    std::vector<double> peak_;
    std::vector<std::int64_t> count_;
};

// The best channel over the streams considered so far; ties keep the earlier
// stream and the lower channel.
class ChannelRanking {
  public:
    void consider(int stream, const ChannelStatistics& statistics);
    std::optional<ChannelChoice> best() const { return best_; }

  private:
    double bestScore_ = -std::numeric_limits<double>::infinity();
    std::optional<ChannelChoice> best_;
};

} // namespace brevlund
