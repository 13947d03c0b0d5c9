/*
 * Runs EndNow from inside the delivery of WM_ENDSESSION, through an event filter that Connect
 * installs on the application object. The filter lives on the heap until that object is destroyed,
 * so Connect needs the application to exist already.
 */
#include "quitsignals.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <utility>

#include <windows.h>

namespace {

// Sees the end of the session before the toolkit does, which would only quit the loop.
class TSessionEndFilter final : public QAbstractNativeEventFilter {
public:
    explicit TSessionEndFilter(std::function<void()> EndNow) : FEndNow(std::move(EndNow)) {}

    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override {
        const MSG& Native = *static_cast<const MSG*>(Message);
        // A wParam of FALSE means the session goes on after all; that message passes to the
        // toolkit like the others.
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
    // The application does not own a native event filter, so its end has to delete this one.
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [Filter] { delete Filter; });
}
