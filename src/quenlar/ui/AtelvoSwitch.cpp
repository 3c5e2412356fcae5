/*
 * Draws a checkable button as its title followed by a track with a knob. sizeHint() and
 * paintEvent() measure the title alike and share the same constants, and the size policy is fixed,
 * so a change to the layout in one must be matched in the other. QAbstractButton does the
 * toggling; painting only reads the state.
 */
#include "quenlar/ui/AtelvoSwitch.hpp"

#include <QPainter>

#include <algorithm>

#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/FocusRing.hpp"

namespace quenlar {

namespace {

constexpr int trackWidth = 34;
constexpr int trackHeight = 20;
constexpr int knobInset = 2;
constexpr int titleSpacing = 8;
// The focus ring goes around the track, in room kept for it.
constexpr int ringRoom = FocusRing::width;

} // namespace

AtelvoSwitch::AtelvoSwitch(const QString& title, QWidget* parent)
    : QAbstractButton(parent), focusRing_(new FocusRing(this)) {
    setText(title);
    setCheckable(true);
    setFont(Atelvo::font(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
}

QSize AtelvoSwitch::sizeHint() const {
    const QFontMetrics metrics(font());
    // A title 60 wide gives 60 + 8 + 34 plus the ring's room at the right. No room is added on the
    // left, where the ring reaches into the gap after the title.
    return {metrics.horizontalAdvance(text()) + titleSpacing + trackWidth + ringRoom,
            std::max(trackHeight + 2 * ringRoom, metrics.height() + 2)};
}

QSize AtelvoSwitch::minimumSizeHint() const {
    return sizeHint();
}

void AtelvoSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? (isDown() ? 0.7 : 1.0) : 0.4);

    const QFontMetrics metrics(font());
    const int titleWidth = metrics.horizontalAdvance(text());
    painter.setPen(Atelvo::ink());
    painter.setFont(font());
    painter.drawText(QRect(0, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());

    const QRectF track(titleWidth + titleSpacing, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    const bool on = isChecked();
    paintPanel(painter, track, trackHeight / 2.0, on ? Atelvo::accent() : Atelvo::elevated(),
               on ? std::nullopt : std::optional<QColor>(Atelvo::line()));
    focusRing_->paint(painter, track.adjusted(-ringRoom, -ringRoom, ringRoom, ringRoom),
                      trackHeight / 2.0 + ringRoom);
    const double knob = trackHeight - 2 * knobInset;
    // The knob is 16 across. With the track from 68 to 102 it sits at 84 when on and at 70 when
    // off.
    const double x = on ? track.right() - knobInset - knob : track.left() + knobInset;
    painter.setPen(Qt::NoPen);
    // The shadow is the same circle 0.75 lower; the knob painted over it leaves just a thin
    // crescent showing.
    painter.setBrush(Atelvo::withOpacity(Qt::black, 0.12));
    painter.drawEllipse(QRectF(x, track.top() + knobInset + 0.75, knob, knob));
    painter.setBrush(Atelvo::panel());
    painter.drawEllipse(QRectF(x, track.top() + knobInset, knob, knob));
}

} // namespace quenlar
