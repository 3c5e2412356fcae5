#pragma once
// The strip at the bottom of the window: the model's status line at all
// times; while a job runs, its progress along the top edge, the percentage
// and Stop; when idle with the report of a run, the diagnostics export.

#include <QWidget>

class QLabel;
class QProgressBar;

namespace quenlar {

class AtelvoButton;
class ContentView;
class ElidedLabel;
class SymbolView;

class StatusBar : public QWidget {
    Q_OBJECT
  public:
    explicit StatusBar(ContentView& view, QWidget* parent = nullptr);

  private:
    void refresh();

    ContentView& view_;
    QProgressBar* progress_;
    QWidget* rule_;
    SymbolView* icon_;
    ElidedLabel* text_;
    QLabel* percent_;
    AtelvoButton* stop_;
    AtelvoButton* diagnostics_;
};

} // namespace quenlar
