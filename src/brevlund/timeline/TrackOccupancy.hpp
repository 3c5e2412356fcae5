#pragma once
// The clips placed on one track so far, for the export's collision test: which
// of them, placed earliest, collides with a clip about to be placed. A clip
// collides with another when, both moved, they overlap where they did not
// touch as read, or overlap more than they did as read.
//
// A track may hold thousands of clips; every query looks only at the placed
// clips that overlap the new one, so a whole export stays well below the
// product of clips and placed clips.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace brevlund {

// A clip's span on the timeline in frames, as read and as moved.
struct TrackSpan {
    std::int64_t start = 0; // as read
    std::int64_t end = 0;
    std::int64_t newStart = 0; // moved
    std::int64_t newEnd = 0;
};

// Whether two clips of one track collide once moved: an overlap of one frame or
// more where they did not touch, or one larger than they had as read.
bool collide(const TrackSpan& a, const TrackSpan& b);

class TrackOccupancy {
  public:
    // Every moved span (new start, new end) that a clip may be placed at, each
    // with its end after its start; they are known before the first is placed.
    explicit TrackOccupancy(const std::vector<std::pair<std::int64_t, std::int64_t>>& positions);

    // Places a clip under a caller's id; its moved span must be one of the positions.
    void place(std::size_t id, const TrackSpan& span);
    // The id of the clip placed earliest that collides with this one, or no value.
    std::optional<std::size_t> firstCollision(const TrackSpan& span) const;

  private:
    struct Placed {
        std::size_t id;
        TrackSpan span;
    };
    std::size_t leafOf(std::int64_t position) const;

    std::vector<std::int64_t> bounds_; // every start and end, ascending, once each
    std::size_t leaves_ = 1;           // a power of two, one leaf per stretch between bounds
    // A segment tree over the stretches: each placed clip is listed at the
    // nodes that together cover its span, so the clips that cover a position
    // lie on the path from its leaf to the root.
    std::vector<std::vector<std::size_t>> covering_;
    std::multimap<std::int64_t, std::size_t> byStart_; // new start -> index in placed_
    std::vector<Placed> placed_;                       // in the order of placing
};

} // namespace brevlund
