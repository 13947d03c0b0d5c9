/*
 * Carries a quit signal from its handler to the event loop through one pipe that the whole process
 * shares, so only one TQuitSignals may exist at a time. The constructor opens the pipe before it
 * installs the handlers, Connect watches the read end, and the destructor takes these steps back
 * in reverse.
 */
#include "quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr std::array<int, 3> QUIT_SIGNALS{SIGINT, SIGTERM, SIGHUP};

// Read end, write end; -1 while not open.
int SignalPipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int) {
    // write may change errno, which the interrupted code may be about to read.
    const int SavedErrno = errno;
    const char Byte = 1;
    // A full pipe already holds a request to quit.
    [[maybe_unused]] const ssize_t Written = ::write(SignalPipe[1], &Byte, 1);
    errno = SavedErrno;
}

bool OpenSignalPipe() {
    if (::pipe(SignalPipe) != 0) {
        return false;
    }
    // Non-blocking at both ends: the handler must not hang on a full pipe, nor the reading loop in
    // Connect on an empty one.
    for (const int End : SignalPipe) {
        ::fcntl(End, F_SETFD, FD_CLOEXEC);
        ::fcntl(End, F_SETFL, ::fcntl(End, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

}  // namespace

TQuitSignals::TQuitSignals() {
    if (!OpenSignalPipe()) {
        return;
    }
    struct sigaction Action {};
    Action.sa_handler = OnQuitSignal;
    sigemptyset(&Action.sa_mask);
    // SA_RESETHAND is an unsigned constant; sa_flags an int.
    Action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    for (const int Signal : QUIT_SIGNALS) {
        ::sigaction(Signal, &Action, nullptr);
    }
}

TQuitSignals::~TQuitSignals() {
    // The handlers go first, since one running after the close could write to a reused descriptor
    // number.
    for (const int Signal : QUIT_SIGNALS) {
        ::signal(Signal, SIG_DFL);
    }
    for (int& End : SignalPipe) {
        if (End >= 0) {
            ::close(End);
            End = -1;
        }
    }
}

void TQuitSignals::Connect(std::function<void()> Quit, std::function<void()>) {
    if (SignalPipe[0] < 0) {
        return;
    }
    auto* const Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(Notifier, &QSocketNotifier::activated, [Quit = std::move(Quit)] {
        char Bytes[16];
        // SIGINT and SIGTERM close together may leave two bytes: one read takes both, the next
        // fails, and Quit runs once.
        while (::read(SignalPipe[0], Bytes, sizeof Bytes) > 0) {
        }
        Quit();
    });
}
