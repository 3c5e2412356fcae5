// The application tests run inside one Qt application object, headless: the
// model's jobs hop to the main thread through its event loop. Widgets get the
// application's theme, with hover changes made at once.

#include <QApplication>

#include <gtest/gtest.h>

#include "quenlar/ui/Atelvo.hpp"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's ffmpeg media backend crashes in this Qt version.
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication application(argc, argv);
    quenlar::Atelvo::apply(application);
    quenlar::Atelvo::setReduceMotion(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
