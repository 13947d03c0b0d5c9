// The least a Qt Widgets program does to show a picture the size of the viewer's panel: the toolkit, one window
// holding one label, a picture of one colour. The start benchmark times it beside the viewer.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "minimal_qt.h"

int main(int argc, char* argv[]) {
    QApplication Toolkit(argc, argv);
    QImage Picture(MINIMAL_QT_WIDTH, MINIMAL_QT_HEIGHT, QImage::Format_RGB32);
    Picture.fill(MINIMAL_QT_RGB);
    QLabel Window;
    Window.setPixmap(QPixmap::fromImage(Picture));
    Window.show();
    return QApplication::exec();
}
