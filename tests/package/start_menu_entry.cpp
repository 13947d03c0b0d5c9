// start_menu_entry LINK | start_menu_entry PROGRAM ARGUMENT
// Starts what the Start-menu entry LINK starts (its target, arguments and folder), or PROGRAM with ARGUMENT as
// "Open with" starts it, then closes the viewer's window that appears, as a user's click on its close box does,
// and ends with the viewer's exit code. Prints the program started.
#include <shlobj.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Carries the match out of EnumWindows, which hands Visit nothing but an LPARAM. Found stays null
// until a window fits.
struct TSearch {
    HWND Found = nullptr;
};

// Returning FALSE ends the enumeration, so the first match is kept. Title and visibility decide,
// whatever process owns the window, so no other visible window titled Form1 may be open during a
// run.
BOOL CALLBACK Visit(const HWND Window, const LPARAM Parameter) {
    wchar_t Title[64] = {};
    GetWindowTextW(Window, Title, 64);
    if (IsWindowVisible(Window) && std::wstring(Title) == L"Form1") {
        reinterpret_cast<TSearch*>(Parameter)->Found = Window;
        return FALSE;
    }
    return TRUE;
}

int Fail(const char* What) {
    std::fprintf(stderr, "start_menu_entry: %s\n", What);
    return 125;
}

}  // namespace

int wmain(const int argc, wchar_t* argv[]) {
    if (argc != 2 && argc != 3) return Fail("usage: start_menu_entry LINK | start_menu_entry PROGRAM ARGUMENT");
    wchar_t Target[MAX_PATH] = {};
    wchar_t Arguments[1024] = {};
    wchar_t StartIn[MAX_PATH] = {};
    if (argc == 3) {
        // Target starts zeroed and its last element is never written, so a path cut at MAX_PATH -
        // 1 characters still ends in a null.
        wcsncpy(Target, argv[1], MAX_PATH - 1);
        // The quotes keep a path with spaces a single argument.
        _snwprintf(Arguments, 1023, L"\"%ls\"", argv[2]);
    } else {
        // The shell link is a COM object, so the thread needs an apartment before
        // CoCreateInstance.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IShellLinkW* Link = nullptr;
        IPersistFile* File = nullptr;
        // The chain stops at the first failure, so Link and File are not used before they are set.
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&Link))) ||
            FAILED(Link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&File))) ||
            FAILED(File->Load(argv[1], STGM_READ))) {
            return Fail("the link cannot be read");
        }
        Link->GetPath(Target, MAX_PATH, nullptr, 0);
        Link->GetArguments(Arguments, 1024);
        Link->GetWorkingDirectory(StartIn, MAX_PATH);
    }
    std::printf("%ls\n", Target);
    std::fflush(stdout);

    // The child takes the first quoted part as its argv[0]. CreateProcessW may write into the
    // command line, hence a mutable string.
    std::wstring CommandLine = L"\"" + std::wstring(Target) + L"\" " + Arguments;
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Started{};
    if (!CreateProcessW(Target, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        StartIn[0] != L'\0' ? StartIn : nullptr, &Startup, &Started)) {
        return Fail("the link's target cannot be started");
    }
    // The handles are not needed: the process to watch is found again from its window.
    CloseHandle(Started.hThread);
    CloseHandle(Started.hProcess);

    TSearch Search;
    for (const auto Deadline = std::chrono::steady_clock::now() + 60s;
         Search.Found == nullptr && std::chrono::steady_clock::now() < Deadline; std::this_thread::sleep_for(100ms)) {
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&Search));
    }
    if (Search.Found == nullptr) return Fail("no viewer window within 60 s");
    DWORD Id = 0;
    GetWindowThreadProcessId(Search.Found, &Id);
    // Opened before the close is posted, because an ended process's Id can be reused, while an
    // open handle keeps its exit code readable.
    const HANDLE Viewer = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Id);
    if (Viewer == nullptr) return Fail("the viewer's process cannot be watched");
    // Shown is not yet ready for input.
    std::this_thread::sleep_for(500ms);
    // Posting returns at once, so a viewer that hangs is caught by the timeout below.
    PostMessageW(Search.Found, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(Viewer, 60000) != WAIT_OBJECT_0) return Fail("the viewer did not end within 60 s");
    DWORD Code = 0;
    GetExitCodeProcess(Viewer, &Code);
    return static_cast<int>(Code);
}
