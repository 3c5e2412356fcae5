#pragma once
// The progress of a job as the status bar shows it.

#include <string>

namespace quenlar {

// `progress` within 0…1: not-a-number and anything below 0 give 0, anything
// above 1 gives 1.
double clampedProgress(double progress);

// The clamped progress in whole percent, cut off rather than rounded (0.999
// reads "99%"), followed by "%".
std::string percentText(double progress);

} // namespace quenlar
