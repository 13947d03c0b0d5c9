#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
    // No display is needed: the widgets are real, the window system is not. A test run may pick another
    // offscreen screen.
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QStringLiteral("offscreen"))) {
        qputenv("QT_QPA_PLATFORM", BMPV_OFFSCREEN);
    }
    QApplication Toolkit(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
