#pragma once
// The summary of the loaded project: how it was made, its name and frame
// rate, its counts, the chosen media folders, the locked reference and, when
// some media cannot be found, the way to locate them. Which files are missing
// is read from the disk once per refresh: when the project, the folders, the
// mode or the run state change, and when the window becomes active again (a
// drive may have gone or come back meanwhile).

#include <QPointer>
#include <QWidget>

#include "quenlar/ui/AtelvoViews.hpp"

class QLabel;

namespace quenlar {

class AtelvoButton;
class ContentView;
class ElidedLabel;

// A count with its caption, e.g. "3 clips".
class ProjectMetric : public QWidget {
    Q_OBJECT
  public:
    explicit ProjectMetric(const QString& caption, QWidget* parent = nullptr);
    void setCount(qsizetype count);
    QString text() const;

  private:
    QLabel* count_;
    QLabel* caption_;
};

class ProjectCard : public AtelvoCard {
    Q_OBJECT
  public:
    explicit ProjectCard(ContentView& view, QWidget* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    static ProjectMetric* projectMetric(const QString& caption);

    ContentView& view_;
    // The window whose activation refreshes the card.
    QPointer<QWidget> watchedWindow_;

    SymbolView* modeIcon_;
    AtelvoEyebrow* mode_;
    ElidedLabel* name_;
    QLabel* frameRate_;
    ProjectMetric* clips_;
    ProjectMetric* videoTracks_;
    ProjectMetric* audioGroups_;
    SymbolLabel* folders_;
    SymbolLabel* reference_;
    ElidedLabel* referenceNames_;
    QWidget* missingRow_;
    SymbolLabel* missing_;
    AtelvoButton* locate_;
};

} // namespace quenlar
