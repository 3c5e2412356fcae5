#pragma once
// Frame rates as the timeline writes them, embedded timecodes, and exact sample positions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brevlund/core/Json.hpp"

namespace brevlund {

struct XMLFrameRate {
    std::int64_t timebase = 25;
    bool ntsc = false;

    // The double nearest to 1000/1001.
    static constexpr double ntscFactor = 0.999000999000999;

    double value() const { return ntsc ? static_cast<double>(timebase) * ntscFactor : static_cast<double>(timebase); }
    // Seconds to the nearest frame, halves away from zero. The caller passes a
    // finite number whose frame count fits in 64 bits.
    std::int64_t frames(double seconds) const;
    std::string label() const;
    std::string xml() const;

    static std::span<const XMLFrameRate> supported();
    // The nearest supported rate to a measured one; throws XMLExportError.
    static XMLFrameRate detect(double fps);

    friend bool operator==(const XMLFrameRate&, const XMLFrameRate&) = default;
};

namespace TimecodeSupport {
// Seconds of an hours:minutes:seconds:frames text (";" marks drop-frame), or
// no value when the text is not a valid timecode at that rate.
std::optional<double> seconds(std::string_view timecode, const XMLFrameRate& fps);
} // namespace TimecodeSupport

struct SampleTime {
    std::int64_t samples = 0;
    std::int64_t sampleRate = 48000;

    double seconds() const { return static_cast<double>(samples) / static_cast<double>(sampleRate); }
    std::int64_t frames(const XMLFrameRate& rate) const;

    Json toJson() const;
    static SampleTime fromJson(const Json& json);

    friend bool operator==(const SampleTime&, const SampleTime&) = default;
};

} // namespace brevlund
