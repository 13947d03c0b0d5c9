#include "fontwarmup.h"

#include <dlfcn.h>

#include <system_error>

TFontWarmUp::TFontWarmUp() {
    // Only the library the toolkit already brought into the process: a toolkit without fontconfig gets nothing.
    void* const Library = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (Library == nullptr) return;
    using TInit = int (*)();
    const auto Init = reinterpret_cast<TInit>(dlsym(Library, "FcInit"));
    try {
        // Safe beside the toolkit's own first use: fontconfig keeps one of two configurations made at once.
        if (Init != nullptr) FWorker = std::thread([Init, Library] {
            static_cast<void>(Init());
            dlclose(Library);
        });
    } catch (const std::system_error&) {
        // No thread: the toolkit reads the configuration itself, as it would anyway.
    }
    if (!FWorker.joinable()) dlclose(Library);
}

TFontWarmUp::~TFontWarmUp() {
    if (FWorker.joinable()) FWorker.join();
}
