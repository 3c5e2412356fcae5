#pragma once
// The ring that the theme's painted controls show while they have the
// keyboard focus and the user works their window with the keyboard, as
// desktop conventions have it: from Tab or a key command such as Ctrl+R until
// the next press of the pointer. A click focuses a button without a ring, and
// focus that moves on by itself (from a control hidden or disabled under it)
// shows a ring only while the keyboard is in use.

#include <QColor>
#include <QMargins>
#include <QObject>

class QPainter;
class QRectF;
class QWidget;

namespace quenlar {

class FocusRing : public QObject {
    Q_OBJECT
  public:
    // Follows the focus of `control`, which repaints when the ring comes or goes.
    explicit FocusRing(QWidget* control);

    // Whether `control` has the focus while the keyboard is in use.
    bool shown() const;
    // When shown, the ring along the inside of the rounded rectangle `bounds`.
    void paint(QPainter& painter, const QRectF& bounds, double radius) const;

    // The ring itself: 2 px of `colour()` inside the edge of `bounds`, with a
    // thin light line inside it that parts it from a fill of the same depth.
    static void paintRing(QPainter& painter, const QRectF& bounds, double radius);
    // Ink: it stands out at least 3:1 from every surface a ring lies on, the
    // accent fill of a primary button included, where the accent would not.
    static QColor colour();
    // How far in from the edge the ring reaches.
    static constexpr int width = 3;
    // The room around a control's shape for a ring drawn outside it.
    static QMargins room() { return {width, width, width, width}; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* control_;
};

} // namespace quenlar
