#pragma once

#include <thread>

// The system's font configuration read on a thread of its own while the toolkit starts, so that the form's first
// text finds it ready: where the toolkit's fonts come from fontconfig, reading its configuration and caches is a
// few milliseconds of the start. Elsewhere nothing is done.
class TFontWarmUp {
public:
    TFontWarmUp();
    ~TFontWarmUp();
    TFontWarmUp(const TFontWarmUp&) = delete;
    TFontWarmUp& operator=(const TFontWarmUp&) = delete;

private:
    std::thread FWorker;
};
