/*
 * Pins down when a ClipResult counts as ready or alignable, what a new row starts with, how rows
 * are ordered and what the review edits change. Two tables drive most of it: a case holds plain
 * functions that alter a row, next to the values expected afterwards, and a test loops over the
 * table. Each case starts from its own newly built ready row, so cases cannot affect one another.
 * That shared starting row is what the expected values in both tables are measured against, so
 * changing it can change the outcome of many cases.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "quenlar/model/ClipResult.hpp"

using namespace quenlar;

namespace {

// The row passes every readiness test as built, so a case needs to spell out only what it breaks.
// The offset is tied to the edit table, where setting 12.5 again must count as no change.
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
    // Differs from `ready` only for a row with a deferred reason: such a row is not ready but can
    // still be aligned.
    bool alignable;
};

// Stands at namespace scope so that the lambdas below can use it without a capture; a capturing
// lambda would not convert to the plain function pointers in the tables.
const double infinity = std::numeric_limits<double>::infinity();

// Ready takes five things together: included, a reference clip, a finite offset, trusted or
// reviewed, and no deferred reason. Alignable takes the first four. The sign of the offset does
// not matter, so -3600.25 passes while both infinities and NaN fail.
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
    // The end starts out unbounded rather than at zero.
    EXPECT_EQ(row.videoOut, infinity);
    EXPECT_FALSE(row.recorderID);
    EXPECT_TRUE(row.includeInXML);
    EXPECT_FALSE(row.trusted);
    EXPECT_FALSE(row.reviewed);
    EXPECT_FALSE(row.deferredReason);
    // Included by default, yet not ready: the row has no reference clip and is neither trusted nor
    // reviewed.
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
    // Alternating groups show that the split is stable: n1 r1 n2 r2 r3 n3 becomes r1 r2 r3 n1 n2
    // n3, with no sorting inside a group.
    std::vector<ClipResult> mixed = {notReady("n1"), readyRow("r1"), notReady("n2"),
                                     readyRow("r2"), readyRow("r3"), notReady("n3")};
    EXPECT_EQ(ids(organized(mixed)), (std::vector<std::string>{"r1", "r2", "r3", "n1", "n2", "n3"}));
    EXPECT_EQ(readyCount(mixed), 3u);
}

namespace {

// A row as the user finds it, one review edit, and the fields that matter after it.
struct EditCase {
    const char* name;
    void (*before)(ClipResult&);
    bool (*edit)(ClipResult&);
    // The value the edit returns; the fields below are the row's state afterwards, including those
    // the edit must leave alone.
    bool changed;
    bool included;
    bool trusted;
    bool reviewed;
    std::optional<std::string> deferredReason;
    std::string note;
    bool ready;
};

// These two strings must stay above the table, which copies them while it is initialised; within a
// file that happens from top to bottom.
const std::string runNote = "fingerprint · Methods agree";
const std::string parked = "No confirmed match";

// Including a row clears its deferred reason only if the row was excluded before; otherwise the
// call returns false and the reason stays. A new finite offset drops trust, confirmation and
// deferred reason, so the row waits for review again. NaN equals nothing, so replacing it with 0
// counts as a change.
const EditCase editCases[] = {
    {"excluding a ready row keeps its note", [](ClipResult&) {},
     [](ClipResult& r) { return r.setIncluded(false); }, true, false, true, false, std::nullopt, runNote,
     false},
    {"including a parked row takes back the reason",
     [](ClipResult& r) {
         r.includeInXML = false;
         r.deferredReason = parked;
     },
     [](ClipResult& r) { return r.setIncluded(true); }, true, true, true, false, std::nullopt, runNote, true},
    {"excluding a parked row keeps the reason", [](ClipResult& r) { r.deferredReason = parked; },
     [](ClipResult& r) { return r.setIncluded(false); }, true, false, true, false, parked, runNote, false},
    {"including an included row is no change", [](ClipResult& r) { r.deferredReason = parked; },
     [](ClipResult& r) { return r.setIncluded(true); }, false, true, true, false, parked, runNote, false},
    {"a new offset asks for review", [](ClipResult& r) { r.deferredReason = parked; },
     [](ClipResult& r) { return r.setOffset(13.25); }, true, true, false, false, std::nullopt,
     offsetEditedNote, false},
    {"a new offset undoes a confirmation", [](ClipResult& r) { r.reviewed = true; },
     [](ClipResult& r) { return r.setOffset(-2); }, true, true, false, false, std::nullopt, offsetEditedNote,
     false},
    {"the same offset is no change", [](ClipResult&) {}, [](ClipResult& r) { return r.setOffset(12.5); },
     false, true, true, false, std::nullopt, runNote, true},
    {"a NaN offset is refused", [](ClipResult&) {}, [](ClipResult& r) { return r.setOffset(std::nan("")); },
     false, true, true, false, std::nullopt, runNote, true},
    {"an infinite offset is refused", [](ClipResult&) {},
     [](ClipResult& r) { return r.setOffset(-infinity); }, false, true, true, false, std::nullopt, runNote,
     true},
    {"a finite offset replaces a NaN one", [](ClipResult& r) { r.offset = std::nan(""); },
     [](ClipResult& r) { return r.setOffset(0); }, true, true, false, false, std::nullopt, offsetEditedNote,
     false},
    {"confirming an excluded, parked row includes it",
     [](ClipResult& r) {
         r.trusted = false;
         r.includeInXML = false;
         r.deferredReason = parked;
     },
     [](ClipResult& r) {
         r.confirm();
         // The lambda supplies this true itself to fit the pointer type, so `changed` says nothing
         // about confirm().
         return true;
     },
     true, true, false, true, std::nullopt, confirmedNote, true},
    {"confirming a NaN offset does not make it ready",
     [](ClipResult& r) {
         r.trusted = false;
         // Confirming sets the review flag whatever the offset is; the finite-offset test alone
         // keeps this row from being ready.
         r.offset = std::nan("");
     },
     [](ClipResult& r) {
         r.confirm();
         return true;
     },
     true, true, false, true, std::nullopt, confirmedNote, false},
};

} // namespace

TEST(ClipResultEdits, FollowTheReviewRules) {
    for (const EditCase& c : editCases) {
        ClipResult row = readyRow();
        row.note = runNote;
        c.before(row);
        // The edit runs inside this check, so it has to come before the checks of the fields.
        EXPECT_EQ(c.edit(row), c.changed) << c.name;
        EXPECT_EQ(row.includeInXML, c.included) << c.name;
        EXPECT_EQ(row.trusted, c.trusted) << c.name;
        EXPECT_EQ(row.reviewed, c.reviewed) << c.name;
        EXPECT_EQ(row.deferredReason, c.deferredReason) << c.name;
        EXPECT_EQ(row.note, c.note) << c.name;
        EXPECT_EQ(row.isReady(), c.ready) << c.name;
    }
}
