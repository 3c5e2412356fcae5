#pragma once
// The application's style: Fusion, with scroll bars in the theme. A scroll
// bar is a rounded handle in ink at a modest opacity on the background, with
// no arrow buttons, so that it reads clearly against its track whenever a
// view scrolls.

#include <QProxyStyle>

namespace quenlar {

class AtelvoStyle : public QProxyStyle {
    Q_OBJECT
  public:
    AtelvoStyle();

    // The handle's opacity over ink: at rest, under the pointer, and dragged.
    static constexpr double handleOpacity = 0.32;
    static constexpr double hoveredHandleOpacity = 0.45;
    static constexpr double pressedHandleOpacity = 0.56;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

} // namespace quenlar
