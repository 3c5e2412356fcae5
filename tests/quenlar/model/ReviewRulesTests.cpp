// The pure rules behind the review: the note a row shows, and the window the
// review sheet plays.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "quenlar/model/DisplayNote.hpp"
#include "quenlar/model/ReviewWindow.hpp"

using namespace quenlar;

namespace {

const double infinity = std::numeric_limits<double>::infinity();

ClipResult noted(std::vector<std::string> methods, std::string note) {
    ClipResult row;
    row.methods = std::move(methods);
    row.note = std::move(note);
    return row;
}

// A camera clip 10-40 s in its source with no linked video, against a
// reference clip 100-200 s in its file.
ClipResult reviewRow(double offset) {
    ClipResult row;
    row.sourceIn = 10;
    row.sourceOut = 40;
    row.recorderIn = 100;
    row.recorderOut = 200;
    row.offset = offset;
    return row;
}

} // namespace

TEST(DisplayNote, TakesTheMethodListOutOfTheShownNote) {
    struct Case {
        const char* name;
        ClipResult row;
        std::string shown;
    };
    const Case cases[] = {
        {"at the start", noted({"A", "B"}, "A + B · matched by two methods"), "matched by two methods"},
        {"in the middle and twice", noted({"A", "B"}, "Recovered · A + B · agree · A + B · again"),
         "Recovered · agree · again"},
        {"no methods: the whole note", noted({}, " · starts with a dot"), " · starts with a dot"},
        {"no exact match", noted({"A", "B"}, "A+B · close but not the same; a + b · either"),
         "A+B · close but not the same; a + b · either"},
        {"one method", noted({"fingerprint"}, "fingerprint · Strong peak"), "Strong peak"},
        {"the whole note is the list", noted({"A"}, "A · "), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayNote(c.row), c.shown) << c.name;
    const ClipResult row = cases[0].row;
    displayNote(row);
    EXPECT_EQ(row.note, "A + B · matched by two methods");
}

TEST(ReviewWindow, IsWhereSourceReferenceAndPictureOverlap) {
    // The reference, moved by the offset, begins after the clip's start.
    std::optional<ReviewWindow> late = reviewWindow(reviewRow(80));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->start, 20);
    EXPECT_EQ(late->end, 40);
    EXPECT_EQ(late->referenceStart, 100);
    EXPECT_EQ(late->referenceEnd, 120);
    EXPECT_EQ(late->pictureStart, 20) << "no linked video: the picture is the source";

    // The reference ends inside the clip.
    std::optional<ReviewWindow> early = reviewWindow(reviewRow(175));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->start, 10);
    EXPECT_EQ(early->end, 25);
    EXPECT_EQ(early->referenceStart, 185);
    EXPECT_EQ(early->referenceEnd, 200);

    // A linked video whose source runs 2 s ahead and ends early bounds the window.
    ClipResult linked = reviewRow(90);
    linked.videoTimeOffset = 2;
    linked.videoIn = 14;
    linked.videoOut = 30;
    std::optional<ReviewWindow> picture = reviewWindow(linked);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->start, 12);
    EXPECT_EQ(picture->end, 28);
    EXPECT_EQ(picture->pictureStart, 14);
    EXPECT_EQ(picture->pictureEnd, 30);
    EXPECT_EQ(picture->referenceStart, 102);
}

TEST(ReviewWindow, NeverStartsBeforeZeroWithoutLinkedVideo) {
    ClipResult row = reviewRow(150);
    row.sourceIn = -5; // an edit that claims media before the file's start
    row.recorderIn = 0;
    ASSERT_EQ(row.videoOut, infinity);
    std::optional<ReviewWindow> window = reviewWindow(row);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->start, 0);
    EXPECT_EQ(window->end, 40);
}

TEST(ReviewWindow, EmptyOrNonFiniteIsNone) {
    struct Case {
        const char* name;
        double offset;
    };
    const Case cases[] = {
        {"the reference lies after the clip", 40},
        {"the reference lies before the clip", 200},
        {"they only touch", 60},
        {"NaN offset", std::nan("")},
        {"infinite offset", infinity},
        {"negative infinite offset", -infinity},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(reviewWindow(reviewRow(c.offset))) << c.name;

    ClipResult endless = reviewRow(90);
    endless.sourceOut = infinity;
    endless.recorderOut = infinity;
    EXPECT_FALSE(reviewWindow(endless)) << "an endless window";
}

TEST(ReviewWindow, MillisecondsRoundHalfAwayFromZeroWithinRange) {
    // Halves that binary floating point holds exactly.
    EXPECT_EQ(wholeMilliseconds(2.0625), 2063);
    EXPECT_EQ(wholeMilliseconds(-0.0625), -63);
    EXPECT_EQ(wholeMilliseconds(0.0004), 0);
    EXPECT_EQ(wholeMilliseconds(86400.0), 86'400'000);
    EXPECT_FALSE(wholeMilliseconds(std::nan("")));
    EXPECT_FALSE(wholeMilliseconds(infinity));
    EXPECT_FALSE(wholeMilliseconds(1e300));
}
