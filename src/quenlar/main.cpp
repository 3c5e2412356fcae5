#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quenlar");
    QApplication::setApplicationVersion("1.3.0");

    QMainWindow window;
    window.setObjectName("mainWindow");
    window.setWindowTitle("Quenlar");
    window.setMinimumSize(880, 640);
    window.resize(1120, 760);
    auto* status = new QLabel("Import an XML timeline or media folders.");
    status->setObjectName("statusText");
    window.statusBar()->addWidget(status, 1);
    window.show();
    return app.exec();
}
