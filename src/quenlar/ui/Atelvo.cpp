/*
 * Supplies the application's colours and fonts and installs them as its style, palette and default
 * font. Translucent and blended shades are derived from the named colours by withOpacity and over,
 * and apply hands the results to Qt. The reduced motion switch stands apart from this and is the
 * only state kept here.
 */
#include "quenlar/ui/Atelvo.hpp"

#include <QApplication>
#include <QPalette>

#include <atomic>

#include "quenlar/ui/AtelvoStyle.hpp"

namespace quenlar::Atelvo {

namespace {

// Atomic, so that one thread may read the switch while another sets it.
std::atomic<bool> reduceMotionOn{false};

constexpr const char* sansFamily = "DejaVu Sans";
constexpr const char* monoFamily = "DejaVu Sans Mono";
constexpr const char* serifFamily = "DejaVu Serif";

// The size of the system font that controls without a font of their own use.
constexpr int defaultPixelSize = 13;

} // namespace

QColor background() {
    return QColor::fromRgbF(0.933f, 0.914f, 0.882f);
}
QColor panel() {
    return QColor::fromRgbF(0.969f, 0.957f, 0.937f);
}
QColor elevated() {
    return QColor::fromRgbF(0.863f, 0.839f, 0.800f);
}
QColor line() {
    return withOpacity(ink(), 0.17);
}
QColor ink() {
    return QColor::fromRgbF(0.098f, 0.165f, 0.204f);
}
QColor muted() {
    return QColor::fromRgbF(0.282f, 0.329f, 0.353f);
}
QColor accent() {
    return QColor::fromRgbF(0.937f, 0.341f, 0.231f);
}
QColor warning() {
    return QColor::fromRgbF(0.72f, 0.22f, 0.15f);
}

QColor withOpacity(QColor colour, double opacity) {
    // Scales the alpha the colour already has: 0.5 at an opacity of 0.4 becomes 0.2.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QColor over(const QColor& top, double opacity, const QColor& bottom) {
    // The share of the top colour; the bottom one gets the rest and its own alpha is ignored. Ink
    // at 0.4 over the background has red 0.098 * 0.4 + 0.933 * 0.6, about 0.6, and the result is
    // opaque.
    const double a = top.alphaF() * opacity;
    auto mix = [a](double t, double b) { return static_cast<float>(t * a + b * (1 - a)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

QFont font(double pixelSize, QFont::Weight weight, Design design, double tracking) {
    QFont result(design == Design::mono ? monoFamily : design == Design::serif ? serifFamily : sansFamily);
    // Guides Qt to a similar substitute when the named family is not installed.
    result.setStyleHint(design == Design::mono    ? QFont::Monospace
                        : design == Design::serif ? QFont::Serif
                                                  : QFont::SansSerif);
    // Qt takes whole pixels, so the size is rounded: 12.4 gives 12 and 12.5 gives 13. It must not
    // round to zero, which Qt rejects.
    result.setPixelSize(static_cast<int>(pixelSize + 0.5));
    result.setWeight(weight);
    if (tracking != 0)
        result.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return result;
}

void setReduceMotion(bool on) {
    reduceMotionOn = on;
}

bool reduceMotion() {
    return reduceMotionOn;
}

void apply(QApplication& application) {
    // The application takes ownership of the style.
    application.setStyle(new AtelvoStyle());

    QPalette palette;
    palette.setColor(QPalette::Window, background());
    palette.setColor(QPalette::Base, panel());
    palette.setColor(QPalette::AlternateBase, background());
    palette.setColor(QPalette::Button, panel());
    palette.setColor(QPalette::ToolTipBase, panel());
    // Without a group, setColor fills the active, inactive and disabled groups alike, so the
    // disabled colours have to be set after this loop.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText,
                                     QPalette::ToolTipText, QPalette::BrightText})
        palette.setColor(role, ink());
    palette.setColor(QPalette::PlaceholderText, muted());
    palette.setColor(QPalette::Highlight, accent());
    palette.setColor(QPalette::HighlightedText, panel());
    palette.setColor(QPalette::Link, accent());
    // Disabled controls read as disabled, as the painted buttons do at 0.4.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, over(ink(), 0.4, background()));
    application.setPalette(palette);

    application.setFont(font(defaultPixelSize));
}

} // namespace quenlar::Atelvo
