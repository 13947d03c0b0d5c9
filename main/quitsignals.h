#pragma once

#include <functional>

// Ends the program on SIGINT, SIGTERM and SIGHUP the way closing the window does. The signal handler only
// writes a byte to a pipe; the event loop reads it and calls Quit, so no toolkit code runs in the handler.
// A second signal of the same kind takes its default action, so a program that does not end can still be
// stopped. On Windows, which sends a window program none of these signals, it does nothing.
class TQuitSignals final {
public:
    // Installs the handlers. Signals that arrive before Connect wait in the pipe.
    TQuitSignals();
    ~TQuitSignals();
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

    // Needs the QApplication, and lasts as long as it does; Quit then runs on the GUI thread after each
    // signal.
    void Connect(std::function<void()> Quit);
};
