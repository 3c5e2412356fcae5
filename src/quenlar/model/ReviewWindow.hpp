#pragma once
// Where the review sheet plays a row: the stretch of source time in which the
// camera clip, the reference clip moved by the offset and the linked picture
// all have media, and the same stretch in each of the three files.

#include <cstdint>
#include <optional>

#include "quenlar/model/ClipResult.hpp"

namespace quenlar {

// Seconds. [start, end) in source time, and the same instants in the picture's
// file (the linked video, else the source) and in the reference's file.
struct ReviewWindow {
    double start = 0;
    double end = 0;
    double pictureStart = 0;
    double pictureEnd = 0;
    double referenceStart = 0;
    double referenceEnd = 0;
};

// The common window of the row, or none when it is empty. Every bound and
// every time in the files is finite: a NaN or infinite offset gives none,
// since comparisons with NaN would otherwise leave the source range standing.
std::optional<ReviewWindow> reviewWindow(const ClipResult& row);

// Whole milliseconds, rounded half away from zero; none when the value is not
// finite or does not fit.
std::optional<std::int64_t> wholeMilliseconds(double seconds);

} // namespace quenlar
