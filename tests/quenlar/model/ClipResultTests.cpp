#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "quenlar/model/ClipResult.hpp"

using namespace quenlar;

namespace {

ClipResult readyRow(std::string id = "audio-1-1") {
    ClipResult row;
    row.id = std::move(id);
    row.recorderID = "audio-3-1";
    row.offset = 12.5;
    row.trusted = true;
    return row;
}

struct ReadinessCase {
    const char* name;
    void (*change)(ClipResult&);
    bool ready;
    bool alignable;
};

const double infinity = std::numeric_limits<double>::infinity();

const ReadinessCase readinessCases[] = {
    {"trusted with a reference clip", [](ClipResult&) {}, true, true},
    {"reviewed instead of trusted",
     [](ClipResult& r) {
         r.trusted = false;
         r.reviewed = true;
     },
     true, true},
    {"neither trusted nor reviewed", [](ClipResult& r) { r.trusted = false; }, false, false},
    {"excluded", [](ClipResult& r) { r.includeInXML = false; }, false, false},
    {"no reference clip", [](ClipResult& r) { r.recorderID.reset(); }, false, false},
    {"NaN offset", [](ClipResult& r) { r.offset = std::nan(""); }, false, false},
    {"infinite offset", [](ClipResult& r) { r.offset = infinity; }, false, false},
    {"negative infinite offset", [](ClipResult& r) { r.offset = -infinity; }, false, false},
    {"deferred by an earlier export", [](ClipResult& r) { r.deferredReason = "No confirmed match"; }, false,
     true},
    {"negative offset", [](ClipResult& r) { r.offset = -3600.25; }, true, true},
};

} // namespace

TEST(ClipResultReadiness, FollowsTheFiveTests) {
    for (const ReadinessCase& c : readinessCases) {
        ClipResult row = readyRow();
        c.change(row);
        EXPECT_EQ(row.isReady(), c.ready) << c.name;
        EXPECT_EQ(row.isAlignable(), c.alignable) << c.name;
    }
}

TEST(ClipResultReadiness, FreshRowTakesTheClipAndDefaults) {
    brevlund::XMLSyncClip clip{"audio-2-1", "B cam", 2, "/m/b.mov", 1.5, 9.25, 4.0, 7.75};
    ClipResult row = ClipResult::fresh(clip, "A2", "why");
    EXPECT_EQ(row.id, "audio-2-1");
    EXPECT_EQ(row.camera, 2);
    EXPECT_EQ(row.trackLabel, "A2");
    EXPECT_EQ(row.name, "B cam");
    EXPECT_EQ(row.source, "/m/b.mov");
    EXPECT_EQ(row.sourceIn, 1.5);
    EXPECT_EQ(row.sourceOut, 9.25);
    EXPECT_EQ(row.note, "why");
    EXPECT_FALSE(row.videoSource);
    EXPECT_EQ(row.videoOut, infinity);
    EXPECT_FALSE(row.recorderID);
    EXPECT_TRUE(row.includeInXML);
    EXPECT_FALSE(row.trusted);
    EXPECT_FALSE(row.reviewed);
    EXPECT_FALSE(row.deferredReason);
    EXPECT_FALSE(row.isReady());
}

TEST(ClipResultOrder, ReadyRowsFirstEachGroupInItsOrder) {
    auto ids = [](const std::vector<ClipResult>& rows) {
        std::vector<std::string> out;
        for (const ClipResult& r : rows)
            out.push_back(r.id);
        return out;
    };
    auto notReady = [](std::string id) {
        ClipResult row = readyRow(std::move(id));
        row.trusted = false;
        return row;
    };
    std::vector<ClipResult> allReady = {readyRow("a"), readyRow("b"), readyRow("c")};
    EXPECT_EQ(ids(organized(allReady)), (std::vector<std::string>{"a", "b", "c"}));
    std::vector<ClipResult> noneReady = {notReady("a"), notReady("b"), notReady("c")};
    EXPECT_EQ(ids(organized(noneReady)), (std::vector<std::string>{"a", "b", "c"}));
    std::vector<ClipResult> mixed = {notReady("n1"), readyRow("r1"), notReady("n2"),
                                     readyRow("r2"), readyRow("r3"), notReady("n3")};
    EXPECT_EQ(ids(organized(mixed)), (std::vector<std::string>{"r1", "r2", "r3", "n1", "n2", "n3"}));
    EXPECT_EQ(readyCount(mixed), 3u);
}
