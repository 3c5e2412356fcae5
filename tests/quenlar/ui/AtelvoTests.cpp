// The theme's painted pieces and the plain-text helpers.

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoIcons.hpp"
#include "quenlar/ui/PlainText.hpp"

namespace quenlar {
namespace {

::testing::AssertionResult sameColour(const QColor& actual, const QColor& expected) {
    // 8-bit channels after blending: within two steps.
    if (std::abs(actual.red() - expected.red()) <= 2 && std::abs(actual.green() - expected.green()) <= 2 &&
        std::abs(actual.blue() - expected.blue()) <= 2)
        return ::testing::AssertionSuccess();
    // The message names both colours, so a failure shows which state was painted instead of the
    // expected one.
    return ::testing::AssertionFailure()
           << actual.name().toStdString() << " instead of " << expected.name().toStdString();
}

TEST(AtelvoTheme, ButtonsAndTilesShowTheirState) {
    const QColor bg = Atelvo::background(), accent = Atelvo::accent(), panel = Atelvo::panel(),
                 elevated = Atelvo::elevated();
    enum Kind { primary, secondary, tile };
    struct Case {
        const char* name;
        Kind kind;
        bool enabled, hovered, pressed;
        QColor expected;
    };
    // Pressing fades a button to 0.7 but a tile to 0.75, and disabling fades both to 0.4. The fade
    // starts from the colour the hover state gives: a secondary button that is hovered and pressed
    // fades from elevated, a pressed tile without hover from panel. A disabled control ignores the
    // hover and fades from its resting colour.
    const Case cases[] = {
        {"primary", primary, true, false, false, accent},
        {"primary hovered", primary, true, true, false, accent},
        {"primary pressed", primary, true, true, true, Atelvo::over(accent, 0.7, bg)},
        {"primary disabled", primary, false, true, false, Atelvo::over(accent, 0.4, bg)},
        {"secondary", secondary, true, false, false, panel},
        {"secondary hovered", secondary, true, true, false, elevated},
        {"secondary hovered pressed", secondary, true, true, true, Atelvo::over(elevated, 0.7, bg)},
        {"secondary disabled hovered", secondary, false, true, false, Atelvo::over(panel, 0.4, bg)},
        {"tile", tile, true, false, false, panel},
        {"tile hovered", tile, true, true, false, elevated},
        {"tile pressed", tile, true, false, true, Atelvo::over(panel, 0.75, bg)},
        {"tile disabled hovered", tile, false, true, false, Atelvo::over(panel, 0.4, bg)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window owns the button, so each case starts with new widgets and no hover or press
        // is carried over.
        QWidget window;
        window.resize(300, 200);
        QAbstractButton* button = nullptr;
        if (c.kind == tile)
            button = new AtelvoTile(&window);
        else
            button = new AtelvoButton(QString(), c.kind == primary, &window);
        button->setGeometry(20, 20, 200, 120);
        button->setEnabled(c.enabled);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QPoint centre = button->rect().center();
        if (c.hovered) {
            // The enter event is sent directly, so the hover does not depend on where the real
            // pointer is. Its three positions are the same point in the button's, the window's and
            // the screen's coordinates.
            QEnterEvent enter(centre, button->mapTo(&window, centre), button->mapToGlobal(centre));
            QApplication::sendEvent(button, &enter);
        }
        if (c.pressed)
            QTest::mousePress(button, Qt::LeftButton, {}, centre);
        // The picture has to be taken while the mouse button is still down, so the release comes
        // after the comparison. The button has no text, which leaves its plain fill at the centre.
        const QImage image = window.grab().toImage();
        EXPECT_TRUE(sameColour(image.pixelColor(button->mapTo(&window, centre)), c.expected));
        if (c.pressed)
            QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
    }
}

TEST(AtelvoTheme, HoverLeavesWithThePointer) {
    AtelvoButton button;
    // A button that was never shown is enough here, because the hover state follows the enter and
    // leave events alone.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.hovering());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.hovering());
}

TEST(AtelvoIcons, EverySymbolOfTheInterfacePaints) {
    const char* symbols[] = {"plus",
                             "questionmark.circle",
                             "ellipsis",
                             "waveform.path",
                             "arrow.up.right",
                             "rectangle.stack",
                             "folder",
                             "lock.shield",
                             "lock.fill",
                             "exclamationmark.triangle",
                             "checkmark.circle",
                             "exclamationmark.circle",
                             "play.fill",
                             "pause.fill",
                             "waveform",
                             "circle.inset.filled"};
    // Counts the pixels with some opacity on an image that starts fully transparent, so whatever
    // is counted was painted by the symbol. Edge pixels that are only partly covered count too.
    auto inkedPixels = [](const QString& name) {
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        AtelvoIcons::paint(painter, QRectF(0, 0, 32, 32), name, Qt::black);
        // Painting must be finished before the image's pixels are read.
        painter.end();
        int count = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                count += qAlpha(image.pixel(x, y)) > 0;
        return count;
    };
    for (const char* symbol : symbols) {
        SCOPED_TRACE(symbol);
        EXPECT_TRUE(AtelvoIcons::has(symbol));
        // More than 20 of the 1024 pixels must be inked, which rules out a symbol that is known by
        // name but draws nothing or just a speck.
        EXPECT_GT(inkedPixels(symbol), 20);
    }
    // An unknown name leaves the image untouched and needs no check by the caller.
    EXPECT_EQ(inkedPixels("no.such.symbol"), 0);
}

TEST(PlainText, TooltipsShowMarkupLiterally) {
    // Text without markup comes back unchanged, line breaks included. Qt shows a tooltip as rich
    // text when it looks like markup, so text with tags has to be escaped to appear letter by
    // letter.
    EXPECT_EQ(plainToolTip("/media/A001.mov"), "/media/A001.mov");
    EXPECT_EQ(plainToolTip("one\ntwo"), "one\ntwo");
    const QString markup = plainToolTip("<b>x</b>\nnext");
    EXPECT_TRUE(markup.contains("&lt;b&gt;x&lt;/b&gt;")) << markup.toStdString();
    EXPECT_FALSE(markup.contains("<b>"));
}

TEST(PlainText, LabelsAreCutToTheirLines) {
    const QString words =
        "Source could not be analyzed because the recording ends before the edit, so the clip "
        "is placed at the end of the XML for review";
    struct Case {
        const char* name;
        QString text;
        int maxLines;
        int shownLines;
        bool elided;
    };
    // The long sentence needs more than two lines at a width of 180. How many exactly depends on
    // the font, so -1 asks only for more than two. A line break in the text uses up a line of its
    // own, and so does a blank line.
    const Case cases[] = {
        {"fits on one line", "Ready", 2, 1, false},
        {"cut to one line", words, 1, 1, true},
        {"cut to two lines", words, 2, 2, true},
        {"wraps in full", words, 12, -1, false},
        {"keeps its line breaks", "one\ntwo", 3, 2, false},
        {"keeps a blank line", "one\n\ntwo", 3, 3, false},
        {"markup stays text", "<b>x</b>", 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        ElidedLabel& label = *new ElidedLabel(c.maxLines, &host);
        label.setFullText(c.text);
        label.setGeometry(0, 0, 180, 400);
        host.show();
        // The label's text already holds the wrapped and cut lines, separated by line breaks,
        // while fullText() keeps the original.
        const QStringList lines = label.text().split('\n');
        if (c.shownLines > 0) {
            EXPECT_EQ(lines.size(), c.shownLines);
        } else {
            EXPECT_GT(lines.size(), 2);
        }
        EXPECT_EQ(label.isElided(), c.elided);
        // The ellipsis stands at the end of the last line, and only when something was cut off.
        EXPECT_EQ(lines.back().endsWith(QStringLiteral("…")), c.elided);
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
        EXPECT_EQ(label.fullText(), c.text);
        // The height follows the lines really shown and not the maximum: "Ready" may take two
        // lines but asks for the height of one.
        EXPECT_EQ(label.heightForWidth(180), lines.size() * label.fontMetrics().lineSpacing());
        for (const QString& line : lines)
            EXPECT_LE(label.fontMetrics().horizontalAdvance(line), 180);
        // Wrapping may only turn a space into a line break, so joining the lines with spaces must
        // give the text back. Texts with their own breaks are left out, since those would come
        // back as spaces.
        if (!c.elided && c.text.indexOf('\n') < 0) {
            EXPECT_EQ(lines.join(' '), c.text);
        }
    }
}

} // namespace
} // namespace quenlar
