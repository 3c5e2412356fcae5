/*
 * Clamps a progress fraction and formats it as percent text.
 */
#include "quenlar/model/ProgressText.hpp"

#include <cmath>

#include "brevlund/core/NumberText.hpp"

namespace quenlar {

double clampedProgress(double progress) {
    // NaN fails both range comparisons and would otherwise reach the integer cast.
    if (std::isnan(progress) || progress < 0)
        return 0;
    return progress > 1 ? 1 : progress;
}

std::string percentText(double progress) {
    return brevlund::integerText(static_cast<std::int64_t>(clampedProgress(progress) * 100)) + "%";
}

} // namespace quenlar
