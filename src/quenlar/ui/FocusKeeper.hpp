#pragma once
// Keeps the keyboard focus with the user across a command. A command may
// disable, hide or rebuild the control that had the focus, and the window
// then moves the focus on along its chain, far from where the user was. The
// keeper puts it back: on the same control, or the same control of the same
// result row after the rows were built anew. Where that control is gone, or
// nothing had the focus, and after a job (a sync run, a folder import, a
// relink) whose end finds the focus moved, it goes where the work goes on:
// the first result row, else Sync. A key or button pressed meanwhile means
// the user has moved on, and the keeper leaves the focus alone.

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace quenlar {

class Model;
class ResultsSection;

class FocusKeeper : public QObject {
    Q_OBJECT
  public:
    // Where the focus was before a command.
    struct Place {
        QPointer<QWidget> control;
        // The row and the control's name when the control is in a result row.
        std::optional<std::string> rowID;
        QString name;
    };

    // Keeps the focus of the window that shows `view`, whose toolbar shows `sync`.
    FocusKeeper(QWidget& view, Model& model, const ResultsSection& results, QWidget& sync,
                QObject* parent = nullptr);

    // Before a command.
    Place remember() const;
    // After its synchronous part: the focus goes back now, or when the job
    // that it started ends.
    void restore(const Place& place);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void jobEnded();
    // Whether the focus is still where it was.
    bool kept(const Place& place) const;
    void settle(const Place& place, bool afterJob);
    QWidget* samePlace(const Place& place) const;
    QWidget* nextStep() const;
    // Drops what waits for the job's end or for the window.
    void forget();

    QWidget& view_;
    Model& model_;
    const ResultsSection& results_;
    QWidget& sync_;
    std::optional<Place> pending_;
    // A place to settle once the window has the keyboard again.
    struct Awaiting {
        Place place;
        bool afterJob;
    };
    std::optional<Awaiting> awaiting_;
};

} // namespace quenlar
