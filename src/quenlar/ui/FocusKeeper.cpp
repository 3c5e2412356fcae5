#include "quenlar/ui/FocusKeeper.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "quenlar/model/Model.hpp"
#include "quenlar/ui/ResultsSection.hpp"

namespace quenlar {

namespace {

bool canTakeFocus(const QWidget* control) {
    return control && control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus);
}

const ResultRow* rowOf(const QWidget* control) {
    for (const QWidget* widget = control; widget; widget = widget->parentWidget())
        if (const auto* row = qobject_cast<const ResultRow*>(widget))
            return row;
    return nullptr;
}

} // namespace

FocusKeeper::FocusKeeper(QWidget& view, Model& model, const ResultsSection& results, QWidget& sync,
                         QObject* parent)
    : QObject(parent), view_(view), model_(model), results_(results), sync_(sync) {
    connect(&model_, &Model::jobEnded, this, &FocusKeeper::jobEnded);
}

FocusKeeper::Place FocusKeeper::remember() const {
    Place place;
    place.control = view_.window()->focusWidget();
    if (const ResultRow* row = rowOf(place.control)) {
        place.rowID = row->row().id;
        place.name = place.control->objectName();
    }
    return place;
}

void FocusKeeper::restore(const Place& place) {
    forget();
    if (model_.busy()) {
        // The job may still take the control away, or give it back.
        pending_ = place;
        QCoreApplication::instance()->installEventFilter(this);
        return;
    }
    if (kept(place))
        return;
    // Later: rows built by the command show only once the event loop runs.
    QMetaObject::invokeMethod(
        this, [this, place] { settle(place, false); }, Qt::QueuedConnection);
}

void FocusKeeper::jobEnded() {
    if (!pending_)
        return;
    const Place place = *pending_;
    forget();
    if (kept(place))
        return;
    QMetaObject::invokeMethod(
        this, [this, place] { settle(place, true); }, Qt::QueuedConnection);
}

bool FocusKeeper::kept(const Place& place) const {
    // Focus nowhere before the command is no place to keep: the work goes on.
    return place.control && view_.window()->focusWidget() == place.control;
}

void FocusKeeper::settle(const Place& place, bool afterJob) {
    QWidget* window = view_.window();
    if (!window->isActiveWindow()) {
        // A panel, or another application, still has the keyboard. Focus put
        // now would come back with the window as it was, without a ring.
        if (!awaiting_)
            window->installEventFilter(this);
        awaiting_ = Awaiting{place, afterJob};
        return;
    }
    // The rows of a job's end are all new: the work goes on at the first.
    QWidget* target = afterJob ? nullptr : samePlace(place);
    if (!target)
        target = nextStep();
    if (!target && canTakeFocus(place.control))
        target = place.control;
    // Focus moved on by the window: the ring shows while the keyboard is in use.
    if (target)
        target->setFocus(Qt::TabFocusReason);
}

QWidget* FocusKeeper::samePlace(const Place& place) const {
    if (canTakeFocus(place.control))
        return place.control;
    if (!place.rowID)
        return nullptr;
    for (const ResultRow* row : results_.rows()) {
        if (row->row().id != *place.rowID)
            continue;
        auto* control = row->findChild<QWidget*>(place.name);
        return canTakeFocus(control) ? control : nullptr;
    }
    return nullptr;
}

QWidget* FocusKeeper::nextStep() const {
    for (const ResultRow* row : results_.rows())
        if (QWidget* control = row->firstControl())
            return control;
    return canTakeFocus(&sync_) ? &sync_ : nullptr;
}

void FocusKeeper::forget() {
    if (pending_)
        QCoreApplication::instance()->removeEventFilter(this);
    if (awaiting_)
        view_.window()->removeEventFilter(this);
    pending_.reset();
    awaiting_.reset();
}

bool FocusKeeper::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (pending_ && (type == QEvent::KeyPress || type == QEvent::MouseButtonPress))
        forget();
    if (awaiting_ && watched == view_.window() && type == QEvent::WindowActivate) {
        const Awaiting awaiting = *awaiting_;
        forget();
        // After the window has given the focus back to where it was.
        QMetaObject::invokeMethod(
            this, [this, awaiting] { settle(awaiting.place, awaiting.afterJob); }, Qt::QueuedConnection);
    }
    return false;
}

} // namespace quenlar
