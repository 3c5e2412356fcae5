#include "quenlar/model/ReviewWindow.hpp"

#include <cmath>

namespace quenlar {

std::optional<ReviewWindow> reviewWindow(const ClipResult& row) {
    // The comparisons keep their order, so that equal bounds pick the same one.
    double start = row.sourceIn;
    if (start <= row.recorderIn - row.offset)
        start = row.recorderIn - row.offset;
    if (start <= row.videoIn - row.videoTimeOffset)
        start = row.videoIn - row.videoTimeOffset;

    double e = row.recorderOut - row.offset;
    if (!(e < row.sourceOut))
        e = row.sourceOut;
    double end = row.videoOut - row.videoTimeOffset;
    if (!(end < e))
        end = e;

    if (!(start < end))
        return std::nullopt;
    const ReviewWindow window{
        start,           end, row.videoTimeOffset + start, row.videoTimeOffset + end, row.offset + start,
        row.offset + end};
    for (double time : {window.start, window.end, window.pictureStart, window.pictureEnd,
                        window.referenceStart, window.referenceEnd})
        if (!std::isfinite(time))
            return std::nullopt;
    return window;
}

std::optional<std::int64_t> wholeMilliseconds(double seconds) {
    const double milliseconds = seconds * 1000;
    // 2^62 ms is far beyond any media time and well inside the range of llround.
    constexpr double limit = 4611686018427387904.0;
    if (!std::isfinite(milliseconds) || std::abs(milliseconds) >= limit)
        return std::nullopt;
    return std::llround(milliseconds);
}

} // namespace quenlar
