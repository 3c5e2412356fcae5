/*
 * Restyles scroll bars on top of Fusion and leaves everything else to it. pixelMetric() sets the
 * bar's thickness, subControlRect() works out where the handle and the areas beside it lie, and
 * drawComplexControl() paints the handle at the rectangle subControlRect() returns, so that the
 * handle seen and the one grabbed agree along the bar.
 */
#include "quenlar/ui/AtelvoStyle.hpp"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

#include "quenlar/ui/Atelvo.hpp"

namespace quenlar {

namespace {

constexpr int barExtent = 12;
constexpr int handleWidth = 6;
// The handle keeps this far from the bar's ends.
constexpr int endInset = 3;
constexpr int handleMinimumLength = 36;

} // namespace

AtelvoStyle::AtelvoStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AtelvoStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent:
        return barExtent;
    case PM_ScrollBarSliderMin:
        return handleMinimumLength;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect AtelvoStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                  SubControl subControl, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    // Along the bar: the track between the insets, the handle as long as the
    // page is of the whole (no shorter than the minimum), placed by the value.
    const bool vertical = bar->orientation == Qt::Vertical;
    const int length = vertical ? bar->rect.height() : bar->rect.width();
    const int track = std::max(0, length - 2 * endInset);
    // Computed in 64 bits, since the span between two int limits, and the track times the page
    // below, can exceed an int.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int handle = track;
    if (range > 0) {
        const qint64 page = std::max(0, bar->pageStep);
        // A bar 206 long has a track of 200. With a range of 300 and a page of 100 the handle is
        // 200 * 100 / 400 = 50; with a range of 1900 it would be 10 and is raised to 36.
        handle = static_cast<int>(std::max<qint64>(handleMinimumLength, track * page / (range + page)));
        // On a bar shorter than the minimum handle this keeps the free distance, track - handle,
        // from going negative.
        handle = std::min(handle, track);
    }
    // In the same example, the value 150 of 0 to 300 lies 75 into the free 150, so the handle
    // starts at 78.
    const int start = endInset + sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                         track - handle, bar->upsideDown);
    // Turns a stretch along the bar into a rectangle across its full thickness, mirrored for
    // right-to-left layouts.
    auto along = [&](int from, int to) {
        const QRect r = vertical ? QRect(0, from, bar->rect.width(), to - from)
                                 : QRect(from, 0, to - from, bar->rect.height());
        return visualRect(bar->direction, bar->rect, r.translated(bar->rect.topLeft()));
    };
    switch (subControl) {
    case SC_ScrollBarGroove:
        return bar->rect;
    case SC_ScrollBarSlider:
        return along(start, start + handle);
    case SC_ScrollBarSubPage:
        // The page areas take in the end insets, so together with the handle they cover the bar
        // without a gap.
        return along(0, start);
    case SC_ScrollBarAddPage:
        return along(start + handle, length);
    default:
        // No arrow buttons, no first and last buttons.
        return {};
    }
}

void AtelvoStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::drawComplexControl(control, option, painter, widget);
    // The track is the background behind the bar: only the handle is drawn.
    if (bar->maximum <= bar->minimum)
        return;
    double opacity = handleOpacity;
    if (bar->activeSubControls & SC_ScrollBarSlider)
        opacity = (bar->state & State_Sunken) ? pressedHandleOpacity : hoveredHandleOpacity;
    const QRect handle = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    // The rectangle spans the whole thickness; a handle 12 wide loses 3 on each side and is
    // painted 6 wide.
    const int across =
        ((bar->orientation == Qt::Vertical ? handle.width() : handle.height()) - handleWidth) / 2;
    const QRectF shape = bar->orientation == Qt::Vertical ? QRectF(handle).adjusted(across, 0, -across, 0)
                                                          : QRectF(handle).adjusted(0, across, 0, -across);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Atelvo::withOpacity(Atelvo::ink(), opacity));
    painter->drawRoundedRect(shape, handleWidth / 2.0, handleWidth / 2.0);
    painter->restore();
}

} // namespace quenlar
