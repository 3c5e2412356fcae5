#include "quenlar/ui/QuenlarApp.hpp"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "quenlar/ui/ContentView.hpp"

namespace quenlar {

namespace {

// A menu of the menu bar. Escape closes it and leaves the menu bar as well,
// giving the focus back to the window as desktop menus do: by itself the bar
// would keep the focus, with nothing open, until a second Escape.
class BarMenu : public QMenu {
  public:
    BarMenu(const QString& title, QMenuBar* bar) : QMenu(title, bar), bar_(bar) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool escape = event->matches(QKeySequence::Cancel);
        QMenu::keyPressEvent(event);
        if (escape && bar_ && bar_->hasFocus()) {
            QKeyEvent leave(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(bar_, &leave);
        }
    }

  private:
    QPointer<QMenuBar> bar_;
};

} // namespace

QuenlarApp::QuenlarApp(Model::Options options, QObject* parent)
    : QObject(parent), model_(std::move(options)), window_(std::make_unique<QMainWindow>()) {
    window_->setObjectName("mainWindow");
    window_->setWindowTitle(tr("Quenlar"));
    window_->setMinimumSize(880, 640);
    window_->resize(1120, 760);
    contentView_ = new ContentView(model_, window_.get());
    window_->setCentralWidget(contentView_);
    buildMenus();

    connect(&model_, &Model::busyChanged, this, &QuenlarApp::refreshCommands);
    connect(&model_, &Model::projectChanged, this, &QuenlarApp::refreshCommands);
    connect(&model_, &Model::resultsReset, this, &QuenlarApp::refreshCommands);
    connect(&model_, &Model::resultAppended, this, &QuenlarApp::refreshCommands);
    refreshCommands();
}

QuenlarApp::~QuenlarApp() = default;

void QuenlarApp::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    // Every command works on what the user sees, an offset being typed included.
    auto command = [this](void (Model::*run)()) { return [this, run] { contentView_->runCommand(run); }; };

    // No New item: the file menu opens the two ways into a project.
    // Access letters as desktop menus have them: Alt+F, then I or M.
    auto* file = new BarMenu(tr("&File"), bar);
    bar->addMenu(file);
    importXML_ = file->addAction(tr("&Import XML Timeline…"), this, command(&Model::importXML));
    importXML_->setObjectName("importXMLAction");
    importXML_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    importFolders_ = file->addAction(tr("Import &Media Folders…"), this, command(&Model::importFolders));
    importFolders_->setObjectName("importFoldersAction");
    importFolders_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), qApp, &QCoreApplication::quit);
    quit->setObjectName("quitAction");
    quit->setShortcuts(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    auto* sync = new BarMenu(tr("&Sync"), bar);
    bar->addMenu(sync);
    sync_ = sync->addAction(tr("&Sync"), this, command(&Model::run));
    sync_->setObjectName("syncAction");
    sync_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    stop_ = sync->addAction(tr("S&top Analysis"), this, command(&Model::stop));
    stop_->setObjectName("stopAction");
    sync->addSeparator();
    exportXML_ = sync->addAction(tr("&Export XML…"), this, command(&Model::exportXML));
    exportXML_->setObjectName("exportXMLAction");
    exportXML_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
}

void QuenlarApp::refreshCommands() {
    const bool busy = model_.busy();
    importXML_->setEnabled(!busy);
    importFolders_->setEnabled(!busy);
    sync_->setEnabled(!busy && model_.hasProject());
    stop_->setEnabled(busy);
    exportXML_->setEnabled(!busy && !model_.results().empty());
}

} // namespace quenlar
