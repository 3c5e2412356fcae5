// The pure texts behind the project card and the status bar: the reference
// file names, and the progress in percent.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "TimelineFixtures.hpp"
#include "quenlar/model/ProgressText.hpp"
#include "quenlar/model/ReferenceNames.hpp"

using namespace quenlar;
using namespace quenlar::testing;

namespace {

// A camera on A1 and reference clips on A2, one per name, in this order.
brevlund::XMLSyncProject referenceProject(const std::vector<std::string>& names) {
    // The camera cam.wav sits on A1, apart from the references, so it must not turn up in the
    // names the test expects.
    xmeml::Timeline timeline;
    std::vector<xmeml::Clip> references;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each clip is 500 frames long and starts where the one before it ends, so repeated names
        // become separate clips that do not overlap. The third name spans frames 1000 to 1500,
        // well within the duration of 5000.
        const auto start = static_cast<std::int64_t>(i) * 500;
        references.push_back(xmeml::clip("ref" + std::to_string(i), "/m/" + names[i], start, start + 500));
    }
    timeline.audio = {track({xmeml::clip("cam", "/m/cam.wav", 0, 500)}), track(references)};
    timeline.duration = "5000";
    return brevlund::XMLSyncProject(timeline.xml(), "/p/Edit.xml",
                                    brevlund::XMLSyncLayout::audioTracksToFixedReference(2));
}

} // namespace

TEST(ReferenceFileNames, EachFileOnceInByteOrder) {
    struct Case {
        std::vector<std::string> files;
        std::string expected;
    };
    // A file used by two clips is named once. Sorting compares bytes and not letters of a
    // language: Z is 0x5A and a is 0x61, so Z.wav comes before a.wav.
    const Case cases[] = {
        {{"B.wav", "B.wav", "A.wav"}, "A.wav, B.wav"},
        {{"a.wav", "Z.wav", "b.wav"}, "Z.wav, a.wav, b.wav"},
        {{"Ä.wav", "z.wav"}, "z.wav, Ä.wav"}, // UTF-8 bytes above ASCII
        {{"rec.wav"}, "rec.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(referenceFileNames(referenceProject(c.files)), c.expected);
    }
}

TEST(ProgressText, ClampsAndCutsOffToWholePercent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double progress;
        double clamped;
        const char* text;
    };
    // The percentage is cut and not rounded, so 0.999 gives 99% and only a finished run shows
    // 100%. NaN counts as no progress, while the infinities clamp to the nearer end like other
    // values out of range.
    const Case cases[] = {
        {0, 0, "0%"},  {0.25, 0.25, "25%"}, {0.999, 0.999, "99%"}, {1, 1, "100%"},       {1.7, 1, "100%"},
        {-1, 0, "0%"}, {nan, 0, "0%"},      {infinity, 1, "100%"}, {-infinity, 0, "0%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        EXPECT_EQ(clampedProgress(c.progress), c.clamped);
        EXPECT_EQ(percentText(c.progress), c.text);
    }
}
