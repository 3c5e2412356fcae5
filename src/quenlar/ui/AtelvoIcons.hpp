#pragma once
// The named symbols of the interface, painted in code and tinted, since the
// desktop offers no common symbol set and every symbol is drawn in a theme
// colour.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace quenlar::AtelvoIcons {

// Every name that can be painted, e.g. "folder", "waveform.path".
const QStringList& names();
bool has(const QString& name);

// Paints the symbol centred in `box` (its smaller side is the symbol's size).
// An unknown name paints nothing.
void paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& colour);

// The symbol as an icon of `size` device-independent pixels, drawn for the
// screen's pixel ratio.
QIcon icon(const QString& name, const QColor& colour, int size);

} // namespace quenlar::AtelvoIcons
