#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brevlund/core/Errors.hpp"
#include "brevlund/media/MediaTiming.hpp"

using namespace brevlund;

TEST(XMLFrameRateTest, DetectTable) {
    struct Case {
        double fps;
        XMLFrameRate expected;
    } cases[] = {
        {23.976, {24, true}},  {23.99, {24, false}},  {24.0, {24, false}},  {25.01, {25, false}},
        {29.97, {30, true}},   {30.0, {30, false}},   {59.94, {60, true}},  {50.0, {50, false}},
        {100.0, {100, false}}, {119.88, {120, true}}, {120.0, {120, false}},
        {23.986, {24, true}}, // nearer 23.976 than 24
        {23.9881, {24, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(XMLFrameRate::detect(c.fps), c.expected) << c.fps;
}

TEST(XMLFrameRateTest, DetectRefusesWithExactText) {
    struct Case {
        double fps;
        const char* text;
    } cases[] = {
        {12.0, "Unsupported video frame rate in XML: 12.0 fps. Use a source with a supported constant frame rate."},
        {29.5, "Unsupported video frame rate in XML: 29.5 fps. Use a source with a supported constant frame rate."},
        {std::nan(""), "Unsupported video frame rate in XML: nan fps. Use a source with a supported constant frame rate."},
    };
    for (const auto& c : cases) {
        try {
            XMLFrameRate::detect(c.fps);
            ADD_FAILURE() << "no error for " << c.fps;
        } catch (const XMLExportError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(XMLFrameRateTest, SupportedTableLabelsAndXml) {
    const char* labels[] = {"23.98", "24", "25", "29.97", "30", "50", "59.94", "60", "100", "119.88", "120"};
    auto supported = XMLFrameRate::supported();
    ASSERT_EQ(supported.size(), 11u);
    for (std::size_t i = 0; i < supported.size(); ++i) EXPECT_EQ(supported[i].label(), labels[i]);
    EXPECT_DOUBLE_EQ((XMLFrameRate{24, true}.value()), 23.976023976023978);
    EXPECT_NE((XMLFrameRate{30, true}), (XMLFrameRate{30, false}));
    EXPECT_EQ((XMLFrameRate{24, true}.xml()), "<rate><timebase>24</timebase><ntsc>TRUE</ntsc></rate>");
    EXPECT_EQ((XMLFrameRate{25, false}.xml()), "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>");
}

TEST(XMLFrameRateTest, FramesRoundHalfAwayFromZero) {
    struct Case {
        XMLFrameRate rate;
        double seconds;
        std::int64_t frames;
    } cases[] = {
        {{25, false}, 1.0, 25},   {{25, false}, 0.02, 1},    {{25, false}, -0.02, -1},
        {{24, false}, 0.0625, 2}, {{24, false}, -0.0625, -2}, // 1.5 frames either way
        {{30, true}, 60.06, 1800}, {{24, true}, 3600.0, 86314},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rate.frames(c.seconds), c.frames) << c.seconds;
}

TEST(TimecodeSupportTest, SecondsTable) {
    struct Case {
        const char* text;
        XMLFrameRate rate;
        std::optional<double> seconds;
    } cases[] = {
        {"01:00:00:00", {25, false}, 3600.0},
        {"1:2:3:4", {25, false}, 3723.16},
        {"::01:00:00:00::", {25, false}, 3600.0},
        {"01:00:00:25", {25, false}, std::nullopt},
        {"01:00:00:00", {30, true}, 3603.6},
        {"00:01:00;02", {30, true}, 1800 / (30 * XMLFrameRate::ntscFactor)},
        {"00:01:00;00", {30, true}, std::nullopt},
        {"00:10:00;00", {30, true}, 17982 / (30 * XMLFrameRate::ntscFactor)},
        {"01:00:00;00", {30, true}, 107892 / (30 * XMLFrameRate::ntscFactor)},
        {"00:01:00;03", {60, true}, std::nullopt},
        {"00:01:00;04", {60, true}, 3600 / (60 * XMLFrameRate::ntscFactor)},
        {"00:00:01;00", {25, false}, std::nullopt},
        {"01:00:00;00", {24, true}, std::nullopt},
        {"01:00:00:00:00", {25, false}, std::nullopt},
        {"01:xx:00:00", {25, false}, std::nullopt},
        {"01:aa:02:03:04", {25, false}, 3600 * 0 + 1 * 3600 + 2 * 60 + 3 + 4 / 25.0}, // a bad piece is dropped
        {"01:60:00:00", {25, false}, std::nullopt},
        {"-1:00:00:00", {25, false}, std::nullopt},
        {"+1:00:00:00", {25, false}, 3600.0},
        {"99999999999999999:00:00:00", {25, false}, std::nullopt}, // overflow
        {"9999999999999999:00:00:00", {25, false}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto seconds = TimecodeSupport::seconds(c.text, c.rate);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1e-9) << c.text;
        }
    }
    // Drop-frame values in seconds as stated for the label examples.
    EXPECT_NEAR(*TimecodeSupport::seconds("00:01:00;02", {30, true}), 60.06, 1e-9);
    EXPECT_NEAR(*TimecodeSupport::seconds("00:10:00;00", {30, true}), 599.9994, 1e-9);
    EXPECT_NEAR(*TimecodeSupport::seconds("01:00:00;00", {30, true}), 3599.9964, 1e-9);
}

TEST(SampleTimeTest, FramesAndJson) {
    EXPECT_EQ((SampleTime{48048, 48000}.frames({24, true})), 24);
    EXPECT_DOUBLE_EQ((SampleTime{96000, 48000}.seconds()), 2.0);
    EXPECT_EQ((SampleTime{96000, 48000}.frames({25, false})), 50);
    EXPECT_EQ((SampleTime{-1000, 48000}.frames({25, false})), -1); // -0.52 frames rounds to -1
    EXPECT_EQ((SampleTime{960, 48000}.frames({25, false})), 1);     // exactly half a frame, away from zero
    SampleTime t{123456789, 44100};
    EXPECT_EQ(SampleTime::fromJson(t.toJson()), t);
    EXPECT_THROW(SampleTime::fromJson(Json{{"samples", 1}}), JsonFormatError);
}
