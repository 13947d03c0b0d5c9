#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char* argv[]) {
    // No display is needed: the widgets are real, the window system is not.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication Toolkit(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
