/*
 * Provides the small pieces the theme's views are built from: a painter for rounded panels,
 * widgets that show a mark, a caption, a rule, a card or a symbol in theme colours, and two layout
 * helpers. The card and the symbol's well are both drawn by paintPanel(), and symbols come from
 * AtelvoIcons. The helpers line up text baselines through a label's margins and let a widget reach
 * beyond the cell its layout gives it.
 */
#include "quenlar/ui/AtelvoViews.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoIcons.hpp"

namespace quenlar {

namespace {

constexpr double markBarWidth = 0.15;
constexpr double markGap = 0.1;
constexpr double markCornerRadius = 1.5;
constexpr double cardCornerRadius = 16;
constexpr int cardPadding = 24;

constexpr int symbolTextSpacing = 5;

} // namespace

void paintPanel(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                const std::optional<QColor>& outline) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    if (outline) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(*outline, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        // A line is centred on its path, so the path is moved in by half its width to keep the
        // outline inside the rectangle. The radius shrinks by the same half, 16 to 15.5, so that
        // both curves share a centre.
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    painter.restore();
}

AtelvoMark::AtelvoMark(double size, QWidget* parent) : QWidget(parent), size_(size) {
    // Rounded up so that a fractional size is not cut off: 22.5 gives a side of 23.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
}

void AtelvoMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Atelvo::accent());
    const double barWidth = markBarWidth * size_;
    // Counts on four entries in barHeights. Four bars and three gaps take 0.9 of the size: at 40
    // the bars are 6 wide, the gaps 4 and the row 36, which starts at x = 2.
    const double rowWidth = 4 * barWidth + 3 * markGap * size_;
    double x = (width() - rowWidth) / 2;
    for (double relative : barHeights) {
        const double height = relative * size_;
        painter.drawRoundedRect(QRectF(x, (this->height() - height) / 2, barWidth, height), markCornerRadius,
                                markCornerRadius);
        x += barWidth + markGap * size_;
    }
}

AtelvoEyebrow::AtelvoEyebrow(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The font has to be set before the minimum height is measured from it.
    setFont(Atelvo::font(10, QFont::Medium, Atelvo::Design::mono, 1.3));
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Atelvo::muted());
    setPalette(colours);
    // An empty caption still takes its line.
    setMinimumHeight(fontMetrics().height());
    setText(text);
}

// The label stores the capitals, and the text as passed in is not kept. QLabel::setText() is not
// virtual, so a call through a QLabel pointer skips the conversion.
void AtelvoEyebrow::setText(const QString& text) {
    QLabel::setText(text.toUpper());
}

AtelvoRule::AtelvoRule(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AtelvoRule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Atelvo::line());
}

AtelvoCard::AtelvoCard(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Ink for enabled content; disabled content keeps the palette's faded text.
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            colours.setColor(group, role, Atelvo::ink());
    setPalette(colours);
}

void AtelvoCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPanel(painter, QRectF(rect()), cardCornerRadius, Atelvo::panel(), Atelvo::line());
}

SymbolLabel::SymbolLabel(const QFont& font, QWidget* parent)
    : QWidget(parent), icon_(new QLabel()), text_(new QLabel()) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(symbolTextSpacing);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setFont(font);
    // The labels were made without a parent; adding them to the layout makes this widget their
    // parent and owner. The stretch goes to the text, so it wraps in the width left beside the
    // symbol.
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
}

void SymbolLabel::set(const QString& symbol, const QString& text, const QColor& colour) {
    symbol_ = symbol;
    colour_ = colour;
    // The symbol is as tall as a line of the text and sits on its first line.
    const int size = text_->fontMetrics().height();
    // The size is measured anew on each call, so a changed font shows in the symbol only after the
    // next set().
    icon_->setPixmap(AtelvoIcons::icon(symbol, colour, size).pixmap(size, size));
    icon_->setFixedSize(size, size);
    QPalette colours = text_->palette();
    colours.setColor(QPalette::WindowText, colour);
    text_->setPalette(colours);
    text_->setText(text);
}

QString SymbolLabel::text() const {
    return text_->text();
}

SymbolView::SymbolView(int symbolSize, QWidget* parent) : QWidget(parent), symbolSize_(symbolSize) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(symbolSize, symbolSize);
}

void SymbolView::setSymbol(const QString& symbol, const QColor& colour) {
    // An unchanged symbol costs no repaint, so callers may set it as often as they like.
    if (symbol == symbol_ && colour == colour_)
        return;
    symbol_ = symbol;
    colour_ = colour;
    update();
}

void SymbolView::setWell(const QColor& fill, double radius, int padding) {
    well_ = fill;
    wellRadius_ = radius;
    padding_ = padding;
    // The widget grows around the symbol: 20 with a padding of 6 makes 32. paintEvent() takes the
    // padding off again, so the symbol keeps its size.
    setFixedSize(symbolSize_ + 2 * padding, symbolSize_ + 2 * padding);
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (well_)
        paintPanel(painter, QRectF(rect()), wellRadius_, *well_, std::nullopt);
    AtelvoIcons::paint(painter, QRectF(rect()).adjusted(padding_, padding_, -padding_, -padding_), symbol_,
                       colour_);
}

void alignBaselineWith(QLabel* label, const QFont& neighbour) {
    // For two labels aligned at their bottoms: if the neighbour's descent is 8 and this one's 3, a
    // bottom margin of 5 lifts the text onto the same baseline. A label with the larger descent
    // gets 0, since a margin cannot lower it. The margin is replaced, not added to, so repeated
    // calls do not pile up.
    const int below = QFontMetrics(neighbour).descent() - label->fontMetrics().descent();
    QMargins margins = label->contentsMargins();
    margins.setBottom(std::max(0, below));
    label->setContentsMargins(margins);
}

// Reports the widget smaller by the overhang, then hands it the larger rectangle. A widget of 100
// by 50 with 10 on each side asks for 80 by 30; given that cell at (20, 20), it is placed at (10,
// 10) in its full size. The item owns the inner QWidgetItem but not the widget.
OverhangItem::OverhangItem(QWidget* widget, const QMargins& overhang, Qt::Alignment alignment)
    : QLayoutItem(alignment), item_(std::make_unique<QWidgetItem>(widget)), overhang_(overhang) {
    item_->setAlignment(alignment);
}

QSize OverhangItem::without(const QSize& size) const {
    // The largest sizes stay unbounded.
    auto less = [](int value, int by) { return value >= QWIDGETSIZE_MAX ? value : std::max(0, value - by); };
    return {less(size.width(), overhang_.left() + overhang_.right()),
            less(size.height(), overhang_.top() + overhang_.bottom())};
}

QSize OverhangItem::sizeHint() const {
    return without(item_->sizeHint());
}

QSize OverhangItem::minimumSize() const {
    return without(item_->minimumSize());
}

QSize OverhangItem::maximumSize() const {
    return without(item_->maximumSize());
}

Qt::Orientations OverhangItem::expandingDirections() const {
    return item_->expandingDirections();
}

bool OverhangItem::isEmpty() const {
    return item_->isEmpty();
}

void OverhangItem::setGeometry(const QRect& rect) {
    item_->setGeometry(rect.marginsAdded(overhang_));
}

// The reverse of setGeometry(): the layout sees the widget's place without the overhang.
QRect OverhangItem::geometry() const {
    return item_->geometry().marginsRemoved(overhang_);
}

bool OverhangItem::hasHeightForWidth() const {
    return item_->hasHeightForWidth();
}

int OverhangItem::heightForWidth(int width) const {
    // The widget is asked about the width it will really get: for a cell of 80 with 10 on each
    // side, about 100, and an answer of 60 becomes 40. A negative answer means that height does
    // not depend on width and is passed on unchanged.
    const int height = item_->heightForWidth(width + overhang_.left() + overhang_.right());
    return height < 0 ? height : std::max(0, height - overhang_.top() - overhang_.bottom());
}

void OverhangItem::invalidate() {
    item_->invalidate();
}

// QLayout finds a widget's item by this pointer, for example when the widget is removed.
QWidget* OverhangItem::widget() const {
    return item_->widget();
}

} // namespace quenlar
