/*
 * Draws a fixed set of named symbols from code. A table maps each name to a function that draws in
 * a unit square through Pen, which carries the painter and the tint. paint() looks the name up,
 * fits the unit square into the box and runs the function; icon() has paint() fill a transparent
 * pixmap and keeps the result in the application's pixmap cache. The table and the list of names
 * are built once, on first use, and do not change afterwards.
 */
#include "quenlar/ui/AtelvoIcons.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace quenlar::AtelvoIcons {

namespace {

// Symbols are drawn in a unit square; strokes scale with the symbol.
constexpr double stroke = 0.085;

// Holds the painter by reference, so it must not outlive the paint() call that builds it. Widths
// are in units of the square too: the default 0.085 comes out 1.7 pixels wide in a 20 pixel
// symbol. Each helper sets its own pen and brush, so a drawing can call them in any order.
struct Pen {
    QPainter& painter;
    QColor colour;

    void line(double x1, double y1, double x2, double y2, double width = stroke) const {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    }
    void path(const QPainterPath& path, double width = stroke) const {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    // The outline, half a stroke wide and in the same colour, rounds the corners and grows the
    // shape by about 0.021 on each side.
    void fill(const QPainterPath& path) const {
        painter.setPen(QPen(colour, stroke * 0.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(colour);
        painter.drawPath(path);
    }
    void polyline(std::initializer_list<QPointF> points, double width = stroke) const {
        QPainterPath p;
        bool first = true;
        for (const QPointF& point : points) {
            if (first)
                p.moveTo(point);
            else
                p.lineTo(point);
            first = false;
        }
        path(p, width);
    }
    // Without an outline the radius is exact, unlike a shape drawn by fill().
    void dot(double x, double y, double radius) const {
        QPainterPath p;
        p.addEllipse(QPointF(x, y), radius, radius);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(p);
    }
    // At the default radius the outer edge of the stroke lies 0.42 + 0.0425 = 0.4625 from the
    // centre, still inside the unit square.
    void circle(double radius = 0.42) const {
        QPainterPath p;
        p.addEllipse(QPointF(0.5, 0.5), radius, radius);
        path(p);
    }
};

QPainterPath roundedRect(double x, double y, double w, double h, double r) {
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

using Drawing = std::function<void(const Pen&)>;

// The map keeps its keys sorted, which also sets the order of names(). It is returned by
// reference, so iterators from separate calls belong to the same map; paint() relies on that when
// it compares with end().
const std::map<QString, Drawing>& drawings() {
    static const std::map<QString, Drawing> table = {
        {"plus",
         [](const Pen& pen) {
             pen.line(0.5, 0.18, 0.5, 0.82, 0.09);
             pen.line(0.18, 0.5, 0.82, 0.5, 0.09);
         }},
        {"questionmark.circle",
         [](const Pen& pen) {
             pen.circle();
             QPainterPath hook;
             const QRectF bow(0.385, 0.25, 0.23, 0.23);
             // Angles count anticlockwise from three o'clock. The arc starts at the left, just
             // above the middle, and sweeps 255 degrees clockwise over the top to -90, the bottom
             // of the bow at (0.5, 0.48), from where the stem goes straight down. Without
             // arcMoveTo() a line would lead in from the path's origin.
             hook.arcMoveTo(bow, 165);
             hook.arcTo(bow, 165, -255);
             hook.lineTo(0.5, 0.58);
             pen.path(hook, 0.075);
             pen.dot(0.5, 0.71, 0.045);
         }},
        {"exclamationmark.circle",
         [](const Pen& pen) {
             pen.circle();
             pen.line(0.5, 0.27, 0.5, 0.55, 0.08);
             pen.dot(0.5, 0.7, 0.045);
         }},
        {"checkmark.circle",
         [](const Pen& pen) {
             pen.circle();
             pen.polyline({{0.31, 0.52}, {0.44, 0.65}, {0.69, 0.36}});
         }},
        {"exclamationmark.triangle",
         [](const Pen& pen) {
             QPainterPath triangle;
             triangle.moveTo(0.5, 0.1);
             triangle.lineTo(0.93, 0.86);
             triangle.lineTo(0.07, 0.86);
             triangle.closeSubpath();
             pen.path(triangle);
             pen.line(0.5, 0.38, 0.5, 0.6, 0.08);
             pen.dot(0.5, 0.73, 0.045);
         }},
        {"ellipsis",
         [](const Pen& pen) {
             for (double x : {0.2, 0.5, 0.8})
                 pen.dot(x, 0.5, 0.075);
         }},
        {"waveform.path",
         [](const Pen& pen) {
             QPainterPath wave;
             constexpr int steps = 72;
             for (int i = 0; i <= steps; ++i) {
                 // The cast keeps this from being an integer division, which would give 0 for
                 // every step but the last.
                 const double t = static_cast<double>(i) / steps;
                 // The envelope is zero at both ends and 1 in the middle, so the three and a half
                 // periods swell and die away on the centre line. At t = 0.5 the inner sine is -1
                 // and y is 0.5 + 0.36 = 0.86, the lowest point, since y grows downwards.
                 const double envelope = std::sin(std::numbers::pi * t);
                 const double y = 0.5 - 0.36 * envelope * std::sin(2 * std::numbers::pi * 3.5 * t);
                 const QPointF point(0.06 + 0.88 * t, y);
                 if (i == 0)
                     wave.moveTo(point);
                 else
                     wave.lineTo(point);
             }
             pen.path(wave, 0.075);
         }},
        {"waveform",
         [](const Pen& pen) {
             const double heights[] = {0.22, 0.5, 0.78, 0.56, 0.7, 0.4, 0.2};
             // The bound must match the number of heights. The bars stand at x = 0.14 to 0.86,
             // centred on the middle line; the tallest runs from 0.11 to 0.89 before its round
             // caps.
             for (int i = 0; i < 7; ++i) {
                 const double x = 0.14 + 0.12 * i;
                 pen.line(x, 0.5 - heights[i] / 2, x, 0.5 + heights[i] / 2, 0.075);
             }
         }},
        {"arrow.up.right",
         [](const Pen& pen) {
             pen.line(0.24, 0.76, 0.74, 0.26);
             pen.polyline({{0.36, 0.26}, {0.74, 0.26}, {0.74, 0.64}});
         }},
        {"rectangle.stack",
         [](const Pen& pen) {
             pen.path(roundedRect(0.1, 0.38, 0.8, 0.5, 0.08));
             pen.line(0.18, 0.25, 0.82, 0.25);
             pen.line(0.27, 0.12, 0.73, 0.12);
         }},
        {"folder",
         [](const Pen& pen) {
             QPainterPath folder;
             folder.moveTo(0.08, 0.82);
             folder.lineTo(0.08, 0.22);
             folder.lineTo(0.37, 0.22);
             folder.lineTo(0.46, 0.31);
             folder.lineTo(0.92, 0.31);
             folder.lineTo(0.92, 0.82);
             folder.closeSubpath();
             pen.path(folder);
             pen.line(0.08, 0.43, 0.92, 0.43);
         }},
        {"lock.shield",
         [](const Pen& pen) {
             QPainterPath shield;
             shield.moveTo(0.5, 0.07);
             shield.lineTo(0.85, 0.2);
             shield.cubicTo(0.85, 0.6, 0.68, 0.8, 0.5, 0.93);
             // The left side mirrors the right one about x = 0.5, with the control points in
             // reverse order because the path now runs upwards.
             shield.cubicTo(0.32, 0.8, 0.15, 0.6, 0.15, 0.2);
             shield.closeSubpath();
             pen.path(shield);
             pen.fill(roundedRect(0.37, 0.47, 0.26, 0.2, 0.03));
             QPainterPath shackle;
             shackle.moveTo(0.42, 0.47);
             shackle.arcTo(QRectF(0.42, 0.32, 0.16, 0.2), 180, -180);
             pen.path(shackle, 0.06);
         }},
        {"lock.fill",
         [](const Pen& pen) {
             pen.fill(roundedRect(0.2, 0.44, 0.6, 0.46, 0.08));
             QPainterPath shackle;
             shackle.moveTo(0.32, 0.44);
             shackle.lineTo(0.32, 0.32);
             // The oval is centred at y = 0.32, so the arc begins just where the left leg ends and
             // comes down at (0.68, 0.32), above the right leg.
             shackle.arcTo(QRectF(0.32, 0.12, 0.36, 0.4), 180, -180);
             shackle.lineTo(0.68, 0.44);
             pen.path(shackle, 0.09);
         }},
        {"play.fill",
         [](const Pen& pen) {
             QPainterPath triangle;
             triangle.moveTo(0.27, 0.14);
             triangle.lineTo(0.86, 0.5);
             triangle.lineTo(0.27, 0.86);
             triangle.closeSubpath();
             pen.fill(triangle);
         }},
        {"pause.fill",
         [](const Pen& pen) {
             pen.fill(roundedRect(0.24, 0.16, 0.17, 0.68, 0.04));
             pen.fill(roundedRect(0.59, 0.16, 0.17, 0.68, 0.04));
         }},
        {"circle.inset.filled",
         [](const Pen& pen) {
             pen.circle();
             // The ring's inner edge is at 0.3775, which leaves a gap of about 0.14 around the
             // dot.
             pen.dot(0.5, 0.5, 0.24);
         }},
    };
    return table;
}

} // namespace

const QStringList& names() {
    static const QStringList list = [] {
        QStringList all;
        for (const auto& [name, drawing] : drawings())
            all.append(name);
        return all;
    }();
    return list;
}

bool has(const QString& name) {
    return drawings().contains(name);
}

void paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& colour) {
    auto found = drawings().find(name);
    // An empty box has no side to scale by.
    if (found == drawings().end() || box.isEmpty())
        return;
    const double side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The move must come before the scaling, or the offset would be multiplied by the side as
    // well. For a box of 40 by 20 at the origin the side is 20 and the origin moves to (10, 0), so
    // the symbol covers x from 10 to 30.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side, side);
    found->second(Pen{painter, colour});
    painter.restore();
}

QIcon icon(const QString& name, const QColor& colour, int size) {
    // The ratio is part of the cache key, as are the size and the colour with its alpha, so a
    // change in any of them draws a new pixmap.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Every row of a long list shows the same few symbols.
    const QString key =
        QStringLiteral("atelvo:%1:%2:%3:%4").arg(name, colour.name(QColor::HexArgb)).arg(size).arg(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        // The pixmap is allocated in physical pixels, 32 by 32 for size 16 at ratio 2; with its
        // ratio set, the painter still works in 16 by 16 units.
        pixmap = QPixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents, so it is cleared first. An unknown name leaves it
        // fully transparent.
        pixmap.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is shared with the cache.
            QPainter painter(&pixmap);
            paint(painter, QRectF(0, 0, size, size), name, colour);
        }
        QPixmapCache::insert(key, pixmap);
    }
    return QIcon(pixmap);
}

} // namespace quenlar::AtelvoIcons
