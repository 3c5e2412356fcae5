#pragma once
// The application's one look: eight named colours on a warm light palette,
// the fonts, and the application-wide style and palette built from them.

#include <QColor>
#include <QFont>

class QApplication;

namespace quenlar::Atelvo {

QColor background(); // window and sheet backgrounds
QColor panel();      // cards, rows, status bar, unhovered buttons; text on primary buttons
QColor elevated();   // hovered buttons and tiles, icon wells
QColor line();       // rules and 1 px borders: ink at 0.17
QColor ink();        // default text and icons
QColor muted();      // secondary text, eyebrows
QColor accent();     // tint, primary buttons, the mark, highlighted icons
QColor warning();    // review states, unavailable files

// `colour` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor colour, double opacity);
// `top` drawn at `opacity` over the opaque `bottom`.
QColor over(const QColor& top, double opacity, const QColor& bottom);

enum class Design { sans, mono, serif };

// One point is one device-independent pixel. `tracking` is extra space
// between letters in pixels.
QFont font(double pixelSize, QFont::Weight weight = QFont::Normal, Design design = Design::sans,
           double tracking = 0);

// Linux has no common desktop setting for reduced motion, so it is the
// application's own switch; off by default.
void setReduceMotion(bool on);
bool reduceMotion();

// The application's style (AtelvoStyle) with a fixed light palette, whatever
// the desktop theme, and the default font.
void apply(QApplication& application);

} // namespace quenlar::Atelvo
