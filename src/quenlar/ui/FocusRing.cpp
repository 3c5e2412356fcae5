#include "quenlar/ui/FocusRing.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "quenlar/ui/Atelvo.hpp"

namespace quenlar {

namespace {

constexpr double ringWidth = 2;
constexpr double gapWidth = FocusRing::width - ringWidth;

// Whether the user works a window with the keyboard now is a mark on the
// window. Qt sets it when Tab or a shortcut moves the focus; here it is also
// set by Tab that leaves the focus where it is (on a window's only stop) and
// by a key command (a key with Ctrl, Alt or Meta, which the focused control is
// asked about before any shortcut runs), and cleared by a press of the
// pointer. The control that has the focus shows or hides its ring at once.
void setKeyboardInUse(QWidget* window, bool inUse) {
    if (window->testAttribute(Qt::WA_KeyboardFocusChange) == inUse)
        return;
    window->setAttribute(Qt::WA_KeyboardFocusChange, inUse);
    if (QWidget* focus = window->focusWidget())
        focus->update();
}

bool isKeyCommand(const QKeyEvent& key) {
    const bool modifierOnly = key.key() == Qt::Key_Control || key.key() == Qt::Key_Alt ||
                              key.key() == Qt::Key_Meta || key.key() == Qt::Key_Shift;
    return !modifierOnly && (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool isTab(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

class InputWatch : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            setKeyboardInUse(widget->window(), false);
            break;
        case QEvent::ShortcutOverride:
            if (isKeyCommand(*static_cast<QKeyEvent*>(event)))
                setKeyboardInUse(widget->window(), true);
            break;
        case QEvent::KeyPress:
            if (isTab(*static_cast<QKeyEvent*>(event)))
                setKeyboardInUse(widget->window(), true);
            break;
        default:
            break;
        }
        return false;
    }
};

void watchInput() {
    static QPointer<InputWatch> watch;
    if (watch || !QCoreApplication::instance())
        return;
    watch = new InputWatch();
    watch->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watch);
}

} // namespace

FocusRing::FocusRing(QWidget* control) : QObject(control), control_(control) {
    watchInput();
    control_->installEventFilter(this);
}

bool FocusRing::shown() const {
    return control_->hasFocus() && control_->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void FocusRing::paint(QPainter& painter, const QRectF& bounds, double radius) const {
    if (shown())
        paintRing(painter, bounds, radius);
}

QColor FocusRing::colour() {
    return Atelvo::ink();
}

void FocusRing::paintRing(QPainter& painter, const QRectF& bounds, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Each line is drawn on its middle, half its width in from where it starts.
    auto ring = [&](const QColor& colour, double inset, double lineWidth) {
        const double middle = inset + lineWidth / 2;
        painter.setPen(QPen(colour, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        const double corner = std::max(0.0, radius - middle);
        painter.drawRoundedRect(bounds.adjusted(middle, middle, -middle, -middle), corner, corner);
    };
    ring(colour(), 0, ringWidth);
    ring(Atelvo::panel(), ringWidth, gapWidth);
    painter.restore();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        control_->update();
    return false;
}

} // namespace quenlar
