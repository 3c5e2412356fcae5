// Screenshots of the window in its states, for looking at, taken under a
// virtual X server: each state saves one PNG per top-level window shown into
// the folder given on the command line (build/screenshots/ under CTest).

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/Sheets.hpp"
#include "quenlar/ui/WindowFixture.hpp"

namespace quenlar::testing {
namespace {

QString outputFolder = QStringLiteral("screenshots");

// Whether two colours agree within rounding of 8-bit channels and blending.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

class Screenshots : public WindowFixture {
  protected:
    // Waits until `widget` is on screen and painted, then saves it as NN-state.png.
    QImage shoot(QWidget& widget, const QString& name) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget)) << name.toStdString();
        QTest::qWait(150);
        const QImage image = widget.grab().toImage();
        const QString file = QDir(outputFolder).filePath(name + ".png");
        EXPECT_TRUE(image.save(file)) << file.toStdString();
        EXPECT_TRUE(QFileInfo(file).size() > 0) << file.toStdString();
        return image;
    }
};

TEST_F(Screenshots, WalkTheWindowsStates) {
    ASSERT_TRUE(QDir().mkpath(outputFolder));
    showWindow();

    const QImage fresh = shoot(window(), "01-fresh");
    // The empty column shows the window background.
    EXPECT_TRUE(near(fresh.pixelColor(fresh.width() / 2, fresh.height() / 2), Atelvo::background()));

    view().showGuide();
    const QImage guide = shoot(*view().guide(), "02-guide");
    // The default button is the accent colour beside its text.
    auto* gotIt = view().guide()->findChild<AtelvoButton*>("closeButton");
    ASSERT_NE(gotIt, nullptr);
    const QPoint inButton = gotIt->mapTo(view().guide(), QPoint(5, gotIt->height() / 2));
    EXPECT_TRUE(near(guide.pixelColor(inButton), Atelvo::accent()));
    view().guide()->accept();

    view().showAbout();
    shoot(*view().about(), "03-about");
    view().about()->accept();

    importText("Broken.xml", "<xmeml version=\"5\"><sequence><name>Edit</name>");
    ASSERT_NE(view().alert(), nullptr);
    shoot(*view().alert(), "04-alert");
    view().alert()->button(QMessageBox::Ok)->click();
}

} // namespace
} // namespace quenlar::testing

int main(int argc, char** argv) {
    // The screenshots show what a desktop shows: the X11 platform, under Xvfb.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication application(argc, argv);
    quenlar::Atelvo::apply(application);
    quenlar::Atelvo::setReduceMotion(true);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        quenlar::testing::outputFolder = QString::fromLocal8Bit(argv[1]);
    return RUN_ALL_TESTS();
}
