#pragma once
// The application: the one model for the whole run, the main window showing
// ContentView, and the command menus with their shortcuts.

#include <QObject>

#include <memory>

#include "quenlar/model/Model.hpp"

class QAction;
class QMainWindow;

namespace quenlar {

class ContentView;

class QuenlarApp : public QObject {
    Q_OBJECT
  public:
    explicit QuenlarApp(Model::Options options = {}, QObject* parent = nullptr);
    ~QuenlarApp() override;

    Model& model() { return model_; }
    QMainWindow& window() { return *window_; }
    ContentView& contentView() { return *contentView_; }

    QAction* importXMLAction() const { return importXML_; }
    QAction* importFoldersAction() const { return importFolders_; }
    QAction* syncAction() const { return sync_; }
    QAction* stopAction() const { return stop_; }
    QAction* exportXMLAction() const { return exportXML_; }

  private:
    void buildMenus();
    void refreshCommands();

    // Declared first: the window's views hold the model and go before it.
    Model model_;
    std::unique_ptr<QMainWindow> window_;
    ContentView* contentView_ = nullptr;
    QAction* importXML_ = nullptr;
    QAction* importFolders_ = nullptr;
    QAction* sync_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* exportXML_ = nullptr;
};

} // namespace quenlar
