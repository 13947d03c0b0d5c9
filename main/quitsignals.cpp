/*
 * Turns the system's request to end into a callback, in one of two builds. Outside Windows the
 * constructor opens a pipe kept in a file-wide array and installs a handler that writes to it;
 * Connect watches the read end from the event loop and calls Quit. On Windows construction does
 * nothing, and Connect installs an event filter that calls EndNow. Pipe and signal actions belong
 * to the whole process, so two of these objects must not be alive at once.
 */
#include "quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <utility>

#ifdef _WIN32
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifndef _WIN32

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
    // Non-blocking ends keep the handler from hanging on a full pipe and let the draining loop
    // stop once the pipe is empty.
    for (const int End : SignalPipe) {
        ::fcntl(End, F_SETFD, FD_CLOEXEC);
        ::fcntl(End, F_SETFL, ::fcntl(End, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

}  // namespace

TQuitSignals::TQuitSignals() {
    // Without a pipe no handler is installed, so the signals keep the action they had.
    if (!OpenSignalPipe()) {
        return;
    }
    struct sigaction Action {};
    Action.sa_handler = OnQuitSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int Signal : QUIT_SIGNALS) {
        ::sigaction(Signal, &Action, nullptr);
    }
}

TQuitSignals::~TQuitSignals() {
    // The default actions return before the pipe closes, so no handler writes to a closed or
    // reused descriptor.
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
        // Emptying the pipe keeps the notifier from firing again for old bytes; several waiting
        // signals give one Quit.
        while (::read(SignalPipe[0], Bytes, sizeof Bytes) > 0) {
        }
        Quit();
    });
}

#else

namespace {

// Sees the end of the session before the toolkit does, which would only quit the loop.
class TSessionEndFilter final : public QAbstractNativeEventFilter {
public:
    explicit TSessionEndFilter(std::function<void()> EndNow) : FEndNow(std::move(EndNow)) {}

    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override {
        const MSG& Native = *static_cast<const MSG*>(Message);
        // A wParam of FALSE means the session goes on after all.
        if (EventType != "windows_generic_MSG" || Native.message != WM_ENDSESSION || Native.wParam == FALSE) {
            return false;
        }
        FEndNow();
        *Result = 0;
        return true;
    }

private:
    std::function<void()> FEndNow;
};

}  // namespace

TQuitSignals::TQuitSignals() = default;
TQuitSignals::~TQuitSignals() = default;

void TQuitSignals::Connect(std::function<void()>, std::function<void()> EndNow) {
    auto* const Filter = new TSessionEndFilter(std::move(EndNow));
    QCoreApplication::instance()->installNativeEventFilter(Filter);
    // The application does not own an installed filter, so it is deleted along with the
    // application.
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [Filter] { delete Filter; });
}

#endif
