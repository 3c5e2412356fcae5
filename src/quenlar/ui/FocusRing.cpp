#include "quenlar/ui/FocusRing.hpp"

#include <QCoreApplication>
#include <QFocusEvent>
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

// Qt marks a window once Tab or a shortcut moves its focus, and keeps the
// mark. A mouse press in the window clears it here, and a key command (a key
// with Ctrl, Alt or Meta, which every focused control is asked about before
// any shortcut runs) sets it, so that the mark says whether the keyboard is
// what the user works the window with now.
class InputWatch : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
            break;
        case QEvent::ShortcutOverride:
            if (isKeyCommand(*static_cast<QKeyEvent*>(event)))
                widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
            break;
        default:
            break;
        }
        return false;
    }

  private:
    static bool isKeyCommand(const QKeyEvent& key) {
        const bool modifierOnly = key.key() == Qt::Key_Control || key.key() == Qt::Key_Alt ||
                                  key.key() == Qt::Key_Meta || key.key() == Qt::Key_Shift;
        return !modifierOnly &&
               (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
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
    return fromKeyboard_ && control_->hasFocus();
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
    if (watched != control_)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        // Also the reason when focus moves on by itself.
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            fromKeyboard_ = control_->window()->testAttribute(Qt::WA_KeyboardFocusChange);
            break;
        // Back from a menu, the menu bar or another window: the focus is as it was.
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
        case Qt::ActiveWindowFocusReason:
            break;
        default:
            fromKeyboard_ = false;
            break;
        }
        control_->update();
        break;
    case QEvent::FocusOut:
        control_->update();
        break;
    case QEvent::KeyPress: {
        // Tab on the only stop of a window keeps the focus where it is, and no
        // focus event says that the keyboard is in use now.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !fromKeyboard_) {
            control_->window()->setAttribute(Qt::WA_KeyboardFocusChange);
            fromKeyboard_ = true;
            control_->update();
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (fromKeyboard_) {
            fromKeyboard_ = false;
            control_->update();
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace quenlar
