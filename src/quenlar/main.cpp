#include <QApplication>
#include <QMainWindow>

#include <memory>
#include <thread>
#include <utility>

#include "brevlund/platform/AllocatorArenas.hpp"
#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/QtPanels.hpp"
#include "quenlar/ui/QuenlarApp.hpp"

int main(int argc, char* argv[]) {
    brevlund::platform::limitAllocatorArenas(static_cast<int>(std::thread::hardware_concurrency()));
    // Qt's ffmpeg media backend crashes in this Qt version; GStreamer plays the review.
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quenlar");
    QApplication::setApplicationVersion("1.3.0");
    quenlar::Atelvo::apply(application);

    // The model stops a running job when the application is about to quit.
    auto panels = std::make_shared<quenlar::QtPanels>();
    quenlar::Model::Options options;
    options.panels = panels;
    quenlar::QuenlarApp app(std::move(options));
    panels->setParentWindow(&app.window());
    app.window().show();
    return application.exec();
}
