/*
 * Converts between seconds, timecode text, audio samples and frame counts for the frame rates that
 * the XML supports. detect matches a measured rate to an entry of kSupported or throws, and the
 * resulting XMLFrameRate is what the timecode and sample conversions count with. Those two do
 * their counting in 64-bit integers with overflow checks. TimecodeSupport answers bad text with no
 * value, while SampleTime::frames asserts that its numbers fit.
 */
#include "brevlund/media/MediaTiming.hpp"

#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <vector>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/NumberText.hpp"

namespace brevlund {

namespace {
constexpr std::array<XMLFrameRate, 11> kSupported{{
    {24, true}, {24, false}, {25, false}, {30, true}, {30, false}, {50, false},
    {60, true}, {60, false}, {100, false}, {120, true}, {120, false},
}};

bool checkedMul(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool checkedAdd(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }
} // namespace

std::int64_t XMLFrameRate::frames(double seconds) const {
    double product = seconds * value();
    // The bound lies just under 2^63, about 9.22e18, so the cast below stays in range. Halves
    // round away from zero.
    assert(std::isfinite(product) && std::fabs(product) < 9.2e18);
    return static_cast<std::int64_t>(std::round(product));
}

std::string XMLFrameRate::label() const { return ntsc ? fixedText(value(), 2) : integerText(timebase); }

std::string XMLFrameRate::xml() const {
    return "<rate><timebase>" + integerText(timebase) + "</timebase><ntsc>" + (ntsc ? "TRUE" : "FALSE") +
           "</ntsc></rate>";
}

std::span<const XMLFrameRate> XMLFrameRate::supported() { return kSupported; }

XMLFrameRate XMLFrameRate::detect(double fps) {
    XMLFrameRate best = kSupported[0];
    double bestDifference = std::fabs(best.value() - fps);
    for (std::size_t i = 1; i < kSupported.size(); ++i) {
        double difference = std::fabs(kSupported[i].value() - fps);
        // The strict comparison keeps the earlier table entry on a tie.
        if (difference < bestDifference) {
            best = kSupported[i];
            bestDifference = difference;
        }
    }
    // The nearest rate must also be close: 25.01 is taken as 25, but 15 is about 9 away from its
    // nearest entry and throws. NaN fails this comparison and throws too.
    if (bestDifference < 0.02) return best;
    throw XMLExportError("Unsupported video frame rate in XML: " + shortestText(fps) +
                         " fps. Use a source with a supported constant frame rate.");
}

std::optional<double> TimecodeSupport::seconds(std::string_view timecode, const XMLFrameRate& fps) {
    // A single ";" anywhere marks the whole timecode as drop-frame; both signs separate fields
    // alike.
    bool dropFrame = timecode.find(';') != std::string_view::npos;
    std::vector<std::int64_t> fields;
    std::size_t start = 0;
    while (start <= timecode.size()) {
        std::size_t end = start;
        while (end < timecode.size() && timecode[end] != ':' && timecode[end] != ';') ++end;
        std::string_view piece = timecode.substr(start, end - start);
        if (!piece.empty()) {
            // Digits only after an optional sign: from_chars alone would accept
            // neither "+5" nor reject "0x5" consistently.
            std::string_view digits = piece;
            if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
            bool allDigits = !digits.empty();
            for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
            if (allDigits) {
                if (auto value = parseInteger(piece)) fields.push_back(*value);
            }
        }
        start = end + 1;
    }
    // Only pieces that read as integers were collected, so "10:00:00" has three fields and gives
    // no value.
    if (fields.size() != 4) return std::nullopt;
    std::int64_t hours = fields[0], minutes = fields[1], secs = fields[2], frameNumber = fields[3];
    std::int64_t timebase = fps.timebase;
    if (hours < 0 || minutes < 0 || minutes >= 60 || secs < 0 || secs >= 60 || frameNumber < 0 ||
        frameNumber >= timebase)
        return std::nullopt;

    std::int64_t total = 0;
    // Hours have no upper limit, hence the checks. minutes * 60 + secs needs none, as it is at
    // most 3599 after the range test.
    if (!checkedMul(hours, 3600, total) || !checkedAdd(total, minutes * 60 + secs, total) ||
        !checkedMul(total, timebase, total) || !checkedAdd(total, frameNumber, total))
        return std::nullopt;

    if (dropFrame) {
        if (!fps.ntsc || (timebase != 30 && timebase != 60 && timebase != 120)) return std::nullopt;
        // Frame labels skipped per dropping minute: 2 at timebase 30, 4 at 60 and 8 at 120.
        std::int64_t drop = timebase / 15;
        std::int64_t totalMinutes = 0;
        if (!checkedMul(hours, 60, totalMinutes) || !checkedAdd(totalMinutes, minutes, totalMinutes))
            return std::nullopt;
        // These labels do not exist in drop-frame counting: at timebase 30, 00:01:00;00 and
        // 00:01:00;01 are refused, while 00:10:00;00 is valid because every tenth minute skips
        // nothing.
        if (minutes % 10 != 0 && secs == 0 && frameNumber < drop) return std::nullopt;
        std::int64_t dropped = 0;
        // Minutes that dropped labels are all but every tenth. For 01:00:00;00 at timebase 30 that
        // is 60 - 6 = 54 minutes and 108 labels, so 108000 becomes 107892 frames.
        if (!checkedMul(drop, totalMinutes - totalMinutes / 10, dropped)) return std::nullopt;
        total -= dropped;
    }
    return static_cast<double>(total) / fps.value();
}

std::int64_t SampleTime::frames(const XMLFrameRate& rate) const {
    // The rate is kept as a fraction; an NTSC rate is timebase * 1000 / 1001, so 30 becomes
    // 30000/1001 with no rounding.
    std::int64_t numerator = rate.timebase;
    std::int64_t denominator = sampleRate;
    if (rate.ntsc) {
        bool ok = checkedMul(rate.timebase, 1000, numerator) && checkedMul(sampleRate, 1001, denominator);
        assert(ok);
        (void)ok;
    }
    // Whole and remaining parts are scaled apart, so the large part stays exact and only the
    // remainder passes through a double. For 96960 samples at 48000 and 25 fps the quotient 2
    // gives 50 frames, and the remainder 960 gives 0.5, rounded to 1: 51 in all.
    std::int64_t quotient = samples / denominator;
    std::int64_t remainder = samples - quotient * denominator;
    std::int64_t whole = 0, scaledRemainder = 0, result = 0;
    bool ok = checkedMul(quotient, numerator, whole) && checkedMul(remainder, numerator, scaledRemainder);
    assert(ok);
    double fraction = std::round(static_cast<double>(scaledRemainder) / static_cast<double>(denominator));
    ok = ok && checkedAdd(whole, static_cast<std::int64_t>(fraction), result);
    assert(ok);
    (void)ok;
    return result;
}

Json SampleTime::toJson() const { return Json{{"samples", samples}, {"sampleRate", sampleRate}}; }

// Reads the same two keys that toJson writes, so both must change together.
SampleTime SampleTime::fromJson(const Json& j) {
    return SampleTime{json::requireInt64(j, "samples"), json::requireInt64(j, "sampleRate")};
}

} // namespace brevlund
