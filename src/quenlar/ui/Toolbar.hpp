#pragma once
// The row at the top of the window: the brand, then the commands of the
// current stage of the work (the import menu once a project is loaded, the
// quick guide, further actions, Sync once a project is loaded and Export XML
// once there are rows). It follows the model's project, rows, run state and
// report.

#include <QWidget>

class QAction;
class QToolButton;

namespace quenlar {

class AtelvoButton;
class ContentView;

class Toolbar : public QWidget {
    Q_OBJECT
  public:
    explicit Toolbar(ContentView& view, QWidget* parent = nullptr);

    AtelvoButton* syncButton() const { return sync_; }

  private:
    void refresh();

    ContentView& view_;
    QToolButton* import_;
    QToolButton* guide_;
    QToolButton* more_;
    QAction* exportDiagnostics_ = nullptr;
    AtelvoButton* sync_;
    AtelvoButton* export_;
};

} // namespace quenlar
