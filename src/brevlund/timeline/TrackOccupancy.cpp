/*
 * Finds which clip already placed on a track, earliest placed first, collides with a span about to
 * go there. The constructor fixes the bounds from all positions, place lists a clip both in the
 * tree and by its start, and firstCollision gathers candidates from the two before collide
 * decides.
 */
#include "brevlund/timeline/TrackOccupancy.hpp"

#include <algorithm>
#include <stdexcept>

namespace brevlund {

bool collide(const TrackSpan& a, const TrackSpan& b) {
    const std::int64_t newOverlap = std::min(a.newEnd, b.newEnd) - std::max(a.newStart, b.newStart);
    const std::int64_t oldOverlap = std::min(a.end, b.end) - std::max(a.start, b.start);
    // A negative old value is a gap, which may close until a frame is shared. Read as 0-10 and
    // 12-20 it is -2; with the second clip moved to 10-18 the new value is 0 and passes, at 9-17
    // it is 1 and collides.
    return (oldOverlap < 0 && newOverlap >= 1) || (oldOverlap >= 0 && newOverlap > oldOverlap);
}

TrackOccupancy::TrackOccupancy(const std::vector<std::pair<std::int64_t, std::int64_t>>& positions) {
    bounds_.reserve(positions.size() * 2);
    for (const auto& [start, end] : positions) {
        bounds_.push_back(start);
        bounds_.push_back(end);
    }
    std::sort(bounds_.begin(), bounds_.end());
    bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());
    // Node 1 is the root and leaf i sits at leaves_ + i, so halving an index gives its parent.
    while (leaves_ < bounds_.size())
        leaves_ *= 2;
    covering_.resize(2 * leaves_);
}

// Leaf i is the stretch from bounds_[i] up to the next bound.
std::size_t TrackOccupancy::leafOf(std::int64_t position) const {
    auto after = std::upper_bound(bounds_.begin(), bounds_.end(), position);
    // The position must not lie before the first bound, or the subtraction wraps around.
    return static_cast<std::size_t>(after - bounds_.begin()) - 1;
}

void TrackOccupancy::place(std::size_t id, const TrackSpan& span) {
    if (!std::binary_search(bounds_.begin(), bounds_.end(), span.newStart) ||
        !std::binary_search(bounds_.begin(), bounds_.end(), span.newEnd))
        throw std::logic_error("A clip was placed where no position was foreseen.");
    const std::size_t index = placed_.size();
    placed_.push_back({id, span});
    byStart_.emplace(span.newStart, index);
    std::size_t low = leafOf(span.newStart) + leaves_;
    std::size_t high = leafOf(span.newEnd) + leaves_;
    // high is exclusive. With four leaves, a span over leaves 1 and 2 starts as 5 and 7: nodes 5
    // and 6 list the clip, then both ends meet at 3.
    for (; low < high; low /= 2, high /= 2) {
        if (low % 2 == 1)
            covering_[low++].push_back(index);
        if (high % 2 == 1)
            covering_[--high].push_back(index);
    }
}

std::optional<std::size_t> TrackOccupancy::firstCollision(const TrackSpan& span) const {
    // A collision needs an overlap of the moved spans: a placed clip that
    // starts within the new one, or one that starts before it and covers its start.
    std::optional<std::size_t> first;
    auto consider = [&](std::size_t index) {
        if ((!first || index < *first) && collide(span, placed_[index].span))
            first = index;
    };
    for (auto it = byStart_.lower_bound(span.newStart); it != byStart_.end() && it->first < span.newEnd; ++it)
        consider(it->second);
    if (!bounds_.empty() && span.newStart >= bounds_.front()) {
        for (std::size_t node = leafOf(span.newStart) + leaves_; node >= 1; node /= 2) {
            for (std::size_t index : covering_[node]) {
                // A clip with the same start was already considered by the loop above.
                if (placed_[index].span.newStart < span.newStart)
                    consider(index);
            }
        }
    }
    return first ? std::optional<std::size_t>(placed_[*first].id) : std::nullopt;
}

} // namespace brevlund
