#pragma once
// The application's style: Fusion, with scroll bars in the theme. A scroll
// bar is a rounded handle of ink on the background, with no arrow buttons;
// the handle stands out at least 3:1 from its track, so that it reads clearly
// whenever a view scrolls.

#include <QProxyStyle>

namespace quenlar {

class AtelvoStyle : public QProxyStyle {
    Q_OBJECT
  public:
    AtelvoStyle();

    // The handle's opacity over ink: at rest, under the pointer, and dragged.
    static constexpr double handleOpacity = 0.55;
    static constexpr double hoveredHandleOpacity = 0.68;
    static constexpr double pressedHandleOpacity = 0.8;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

} // namespace quenlar
