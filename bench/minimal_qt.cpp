// The least a Qt Widgets program does to show a picture: the toolkit, one window holding one label, a picture of
// one colour. The start benchmark times it beside the viewer, on a picture of the size the viewer shows.
// Usage: bmpv_minimal_qt WIDTH HEIGHT
#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <cstdio>

#include "minimal_qt.h"

namespace {

// A side of 1 to 65535 pixels, or 0.
int SideOf(const char* const Text) {
    bool Valid = false;
    const int Side = QByteArray(Text).toInt(&Valid);
    return Valid && Side > 0 && Side <= 65535 ? Side : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int Width = argc == 3 ? SideOf(argv[1]) : 0;
    const int Height = argc == 3 ? SideOf(argv[2]) : 0;
    if (Width == 0 || Height == 0) {
        std::fputs("usage: bmpv_minimal_qt WIDTH HEIGHT\n", stderr);
        return 2;
    }
    QApplication Toolkit(argc, argv);
    QImage Picture(Width, Height, QImage::Format_RGB32);
    Picture.fill(MINIMAL_QT_RGB);
    QLabel Window;
    Window.setPixmap(QPixmap::fromImage(Picture));
    Window.show();
    return QApplication::exec();
}
