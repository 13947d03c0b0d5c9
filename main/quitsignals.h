#pragma once

#include <functional>

// Ends the program the way closing the window does when the system asks it to end: on SIGINT, SIGTERM and SIGHUP,
// and on Windows, which sends a window program none of these signals, when the user's session ends.
// The signal handler only writes a byte to a pipe; the event loop reads it and calls Quit, so no toolkit code runs
// in the handler. A second signal of the same kind takes its default action, so a program that does not end can
// still be stopped. Windows may end the process as soon as a window has answered WM_ENDSESSION, so there EndNow
// runs before the answer and must leave nothing undone.
class TQuitSignals final {
public:
    // Installs the handlers. Signals that arrive before Connect wait in the pipe.
    TQuitSignals();
    ~TQuitSignals();
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

    // Needs the QApplication, and lasts as long as it does; Quit then runs on the GUI thread after each
    // signal, EndNow as the session ends.
    void Connect(std::function<void()> Quit, std::function<void()> EndNow);
};
