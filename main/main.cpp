#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tapplication.h"
#include "unit1.h"

namespace {

bool IsSet(const char* Name) {
    const char* Value = std::getenv(Name);
    return Value != nullptr && *Value != '\0';
}

// Qt aborts when it finds no window system; say what to do instead.
bool DisplayMissing() {
#if defined(__linux__) || defined(__FreeBSD__)
    return !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM");
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    if (DisplayMissing()) {
        std::fputs("bmpviewer: no display found; run it under Xvfb (xvfb-run -a bmpviewer) "
                   "or set QT_QPA_PLATFORM=offscreen\n",
                   stderr);
        return EXIT_FAILURE;
    }
    const QApplication Toolkit(argc, argv);
    TApplication Application;
    Application.Initialize();
    std::unique_ptr<TForm1> Form1 = Application.CreateForm();
    Application.Run(*Form1);
    Form1.reset();
    return EXIT_SUCCESS;
}
