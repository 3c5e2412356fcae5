/*
 * Shows strings as plain text and cuts long ones to a number of lines. ElidedLabel keeps the full
 * text apart from the shown one: a new text, a resize or a change of font or margins leads to
 * relayout(), which has elidedLines() break the text for the current width. heightForWidth()
 * counts lines with the same function, so height and content agree. Its small cache is keyed by
 * width alone and has to be emptied when text, font or margins change.
 */
#include "quenlar/ui/PlainText.hpp"

#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace quenlar {

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, colour);
    widget->setPalette(colours);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap) {
    auto* label = new QLabel(text);
    // Left to itself, QLabel guesses the format and would render text that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(font);
    setTextColour(label, colour);
    return label;
}

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

// At least one line is needed: elidedLines() spots the last line by comparing with maxLines - 1,
// and a limit of 0 would compare with -1, never match and leave the text uncut.
ElidedLabel::ElidedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(std::max(1, maxLines)) {
    forgetHeights();
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Lines are collected until only one is left to fill, which then takes all the remaining text.
// With two lines and ample width, "a", "b" and "c" on separate lines become "a" and "b c", and
// `elided` stays false because nothing was cut off.
QStringList ElidedLabel::elidedLines(const QString& text, const QFont& font, int width, int maxLines,
                                     bool* elided) {
    const QFontMetricsF metrics(font);
    QStringList lines;
    if (elided)
        *elided = false;
    // The text comes back unbroken as one entry, so even an empty label counts as one line high.
    if (text.isEmpty() || width <= 0)
        return {text};
    // Paragraphs are wrapped one by one so that the text's own line breaks stay.
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    // The last line allowed takes the rest of the text from `start` in
    // paragraph `p` on, later paragraphs joined by spaces, elided.
    auto lastLine = [&](qsizetype p, qsizetype start) {
        QString rest = paragraphs[p].mid(start);
        for (qsizetype later = p + 1; later < paragraphs.size(); ++later)
            rest += QLatin1Char(' ') + paragraphs[later];
        const QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
        if (elided)
            *elided = shown != rest;
        lines.append(shown);
        return lines;
    };
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        if (paragraph.isEmpty()) {
            // An empty paragraph in the last place gives way to the text after it instead of
            // showing a blank line.
            if (lines.size() == maxLines - 1)
                return lastLine(p, 0);
            lines.append(QString());
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines.size() == maxLines - 1) {
                layout.endLayout();
                return lastLine(p, line.textStart());
            }
            // Trimming drops the space at which the line was broken.
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
    }
    return lines;
}

int ElidedLabel::heightForWidth(int width) const {
    // Layouts ask again and again for the same few widths, and laying text
    // out is not cheap.
    for (const auto& [cachedWidth, cachedHeight] : heights_)
        if (cachedWidth == width)
            return cachedHeight;
    const int margins = contentsMargins().top() + contentsMargins().bottom();
    const int available = width - contentsMargins().left() - contentsMargins().right();
    const auto count = elidedLines(fullText_, font(), available, maxLines_).size();
    const int height = static_cast<int>(count) * fontMetrics().lineSpacing() + margins;
    // Moves the entries back by one and the oldest to the front, where it is overwritten: A B C D
    // becomes D A B C, then new A B C.
    std::rotate(heights_.rbegin(), heights_.rbegin() + 1, heights_.rend());
    heights_.front() = {width, height};
    return height;
}

QSize ElidedLabel::sizeHint() const {
    // As wide as the text on one line; as high as it needs at that width.
    int width = 0;
    for (const QString& paragraph : fullText_.split(QLatin1Char('\n')))
        width = std::max(width, fontMetrics().horizontalAdvance(paragraph));
    // The advance is rounded to whole pixels, while elidedLines() measures in fractions. The extra
    // pixel keeps a width that was rounded down from wrapping the text.
    width += contentsMargins().left() + contentsMargins().right() + 1;
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const {
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4;
    return {width, fontMetrics().lineSpacing() + contentsMargins().top() + contentsMargins().bottom()};
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == fullText_)
        return;
    fullText_ = text;
    forgetHeights();
    relayout();
    // The size hint comes from the full text and can change even when the shown text stays the
    // same, so the layout is told explicitly.
    updateGeometry();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange) {
        forgetHeights();
        relayout();
        updateGeometry();
    }
}

void ElidedLabel::forgetHeights() {
    // A width of -1 marks an empty slot; a zero there would answer a request for width 0.
    heights_.fill({-1, 0});
}

// Only the shown text is replaced, so a label that grows wider gets its cut words back.
void ElidedLabel::relayout() {
    const int available = contentsRect().width();
    QLabel::setText(elidedLines(fullText_, font(), available, maxLines_, &elided_).join(QLatin1Char('\n')));
}

} // namespace quenlar
