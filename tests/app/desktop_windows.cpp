#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "desktop.h"
#include "scratch_dir.h"

using namespace std::chrono_literals;

namespace {

// The window gets the messages the system sends for the user's input, posted in the order a user's hand makes them.
// A key is its down and its up; the program's own loop makes the character a key down stands for, as it does for a
// real keyboard. Posted messages reach the window in the order they were posted, after whatever its showing sent
// it, so input needs no pause; what it does, the test waits for where it needs it.
class TWindowsWindow final : public TViewerWindow {
public:
    explicit TWindowsWindow(const HWND Window) : FWindow(Window) {}

    std::string Id() const override { return std::to_string(reinterpret_cast<std::uintptr_t>(FWindow)); }

    void Click(const int X, const int Y) override {
        const LPARAM At = MAKELPARAM(X, Y);
        PostMessageW(FWindow, WM_MOUSEMOVE, 0, At);
        PostMessageW(FWindow, WM_LBUTTONDOWN, MK_LBUTTON, At);
        PostMessageW(FWindow, WM_LBUTTONUP, 0, At);
    }

    void RetypeText(const std::string& Text) override {
        // End, then a Backspace for each character the line can hold, as no modifier key is down.
        PressKey(VK_END);
        for (int Count = 0; Count < 64; ++Count) PressKey(VK_BACK);
        for (const wchar_t Character : PathOf(Text).wstring()) PressKey(LOBYTE(VkKeyScanW(Character)));
    }

    void PressEscape() override { PressKey(VK_ESCAPE); }

    void RequestClose() override { PostMessageW(FWindow, WM_CLOSE, 0, 0); }

    // As the system asks each window in turn and waits for its answers; the window may end the process
    // before it answers the second.
    void EndSession() override {
        const LRESULT Answer = Send(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        Send(WM_ENDSESSION, Answer != 0, ENDSESSION_LOGOFF);
    }

private:
    LRESULT Send(const UINT Message, const WPARAM First, const LPARAM Second) const {
        DWORD_PTR Result = 0;
        SendMessageTimeoutW(FWindow, Message, First, Second, SMTO_BLOCK, 10000, &Result);
        return static_cast<LRESULT>(Result);
    }

    void PressKey(const UINT Key) const {
        const LPARAM Scan = static_cast<LPARAM>(MapVirtualKeyW(Key, MAPVK_VK_TO_VSC)) << 16;
        PostMessageW(FWindow, WM_KEYDOWN, Key, Scan | 1);
        PostMessageW(FWindow, WM_KEYUP, Key, Scan | 1 | (LPARAM{1} << 30) | (LPARAM{1} << 31));
    }

    HWND FWindow;
};

struct TSearch {
    DWORD Process;  // 0: any
    std::wstring Title;
    HWND Found = nullptr;
};

BOOL CALLBACK Visit(const HWND Window, const LPARAM Parameter) {
    auto& Search = *reinterpret_cast<TSearch*>(Parameter);
    DWORD Owner = 0;
    GetWindowThreadProcessId(Window, &Owner);
    wchar_t Title[256] = {};
    GetWindowTextW(Window, Title, 256);
    if ((Search.Process == 0 || Owner == Search.Process) && IsWindowVisible(Window) && Search.Title == Title) {
        Search.Found = Window;
        return FALSE;
    }
    return TRUE;
}

// A desktop of the test's own, as a test on X has a server of its own: on a shared desktop each window shown takes
// the activation from the windows of the tests beside it, and a button that loses it between its press and its
// release takes no click. Its screen is the one the system has.
class TWindowsDesktop final : public TDesktop {
public:
    TWindowsDesktop() : FName(NewName()) {
        FDesktop = CreateDesktopW(PathOf(FName).c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        if (FDesktop == nullptr) throw std::runtime_error("cannot make desktop " + FName + ": error " + LastError());
        // A thread reaches only the windows of its own desktop; the test's has none of its own to keep it back.
        if (!SetThreadDesktop(FDesktop)) {
            const std::string Error = LastError();
            CloseDesktop(FDesktop);
            throw std::runtime_error("cannot move the test to desktop " + FName + ": error " + Error);
        }
    }

    ~TWindowsDesktop() override {
        SetThreadDesktop(FTestsOwn);
        CloseDesktop(FDesktop);
    }

    TWindowsDesktop(const TWindowsDesktop&) = delete;
    TWindowsDesktop& operator=(const TWindowsDesktop&) = delete;

    TEnvironment Environment() const override { return {{"QT_QPA_PLATFORM", std::nullopt}}; }

    TChildStreams ChildStreams() const override { return {.Desktop = FName}; }

    std::unique_ptr<TViewerWindow> WaitForWindow(TChild* const Process, const std::string& Title,
                                                 const std::chrono::milliseconds Timeout) override {
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        while (std::chrono::steady_clock::now() < Deadline && !(Process != nullptr && Process->WaitFor(0ms))) {
            TSearch Search{Process != nullptr ? static_cast<DWORD>(Process->Id()) : 0, PathOf(Title).wstring()};
            EnumWindows(Visit, reinterpret_cast<LPARAM>(&Search));
            if (Search.Found != nullptr) return std::make_unique<TWindowsWindow>(Search.Found);
            std::this_thread::sleep_for(100ms);
        }
        return nullptr;
    }

private:
    static std::string NewName() {
        static std::atomic<int> Made{0};
        return "bmpv-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++Made);
    }

    static std::string LastError() { return std::to_string(GetLastError()); }

    const std::string FName;
    const HDESK FTestsOwn = GetThreadDesktop(GetCurrentThreadId());
    HDESK FDesktop = nullptr;
};

}  // namespace

std::optional<TDesktop::TMissing> TDesktop::Missing() { return std::nullopt; }

std::unique_ptr<TDesktop> TDesktop::Start(const std::filesystem::path&, const std::string&) {
    return std::make_unique<TWindowsDesktop>();
}
