#include "quenlar/ui/OffsetField.hpp"

#include <QAction>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>

#include <cmath>

#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/FocusRing.hpp"

namespace quenlar {

namespace {

constexpr int fieldWidth = 90;
constexpr double fieldRadius = 6;
constexpr int fieldPadding = 3;

} // namespace

OffsetField::OffsetField(QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(tr("Offset in seconds"));
    setFont(Atelvo::font(11, QFont::Normal, Atelvo::Design::mono));
    setFixedWidth(fieldWidth);
    // A rounded field in the theme's colours, painted here: the theme's ring
    // marks the focus.
    setFrame(false);
    setTextMargins(fieldPadding, fieldPadding, fieldPadding, fieldPadding);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    connect(this, &QLineEdit::editingFinished, this, &OffsetField::commit);
    showOffset();
}

QString OffsetField::offsetText(double offset, const QLocale& locale) {
    if (!std::isfinite(offset))
        return {};
    QLocale shown = locale;
    shown.setNumberOptions(QLocale::OmitGroupSeparator);
    return shown.toString(offset, 'f', 3);
}

std::optional<double> OffsetField::parseOffset(const QString& text, const QLocale& locale) {
    QLocale read = locale;
    read.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    // QLocale reads "inf" and "nan" as numbers; an offset must be finite.
    const double value = read.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void OffsetField::setOffset(double offset) {
    offset_ = offset;
    showOffset();
}

void OffsetField::showOffset() {
    setText(offsetText(offset_, locale()));
    setModified(false);
}

void OffsetField::commit() {
    if (!isModified())
        return;
    const std::optional<double> typed = parseOffset(text(), locale());
    // Typing back the shown rounding is no edit: it would reset a confirmed row.
    const std::optional<double> shown = parseOffset(offsetText(offset_, locale()), locale());
    const bool edited = typed && *typed != offset_ && typed != shown;
    showOffset();
    if (edited)
        emit offsetEdited(*typed);
}

void OffsetField::keyPressEvent(QKeyEvent* event) {
    // Escape takes back the edit: the value from before it, nothing handed on.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && isModified()) {
        event->accept();
        showOffset();
        return;
    }
    // Some platforms bind a window shortcut as a line-editing key (Ctrl+E is
    // end-of-line under X11), and the field then takes it from the window.
    // The window's command wins.
    const QKeySequence pressed(event->keyCombination());
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) {
        for (QAction* action : window()->findChildren<QAction*>()) {
            if (action->isEnabled() && action->shortcuts().contains(pressed)) {
                event->accept();
                action->trigger();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}

void OffsetField::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        const QColor fill = isEnabled() ? Atelvo::background() : Atelvo::panel();
        paintPanel(painter, QRectF(rect()), fieldRadius, fill, Atelvo::line());
        // A text field shows the ring however it got the focus: typing goes there.
        if (hasFocus())
            FocusRing::paintRing(painter, QRectF(rect()), fieldRadius);
    }
    QLineEdit::paintEvent(event);
}

void OffsetField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LocaleChange)
        showOffset();
}

} // namespace quenlar
