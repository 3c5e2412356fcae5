#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include "quenlar/model/Model.hpp"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quenlar");
    QApplication::setApplicationVersion("1.3.0");

    // One model for the application's whole life; a running job is stopped
    // before the model goes away.
    quenlar::Model model;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model, &quenlar::Model::prepareToQuit);

    QMainWindow window;
    window.setObjectName("mainWindow");
    window.setWindowTitle("Quenlar");
    window.setMinimumSize(880, 640);
    window.resize(1120, 760);
    auto* status = new QLabel(model.statusText());
    status->setObjectName("statusText");
    QObject::connect(&model, &quenlar::Model::statusChanged, status,
                     [&model, status] { status->setText(model.statusText()); });
    window.statusBar()->addWidget(status, 1);
    window.show();
    return app.exec();
}
