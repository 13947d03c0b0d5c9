// start_menu_entry LINK | start_menu_entry PROGRAM ARGUMENT
// Starts what the Start-menu entry LINK starts (its target, arguments and folder), or PROGRAM with ARGUMENT as
// "Open with" starts it, then closes the viewer's window that appears, as a user's click on its close box does,
// and ends with the viewer's exit code. Prints the program started. BMPV_HOLD_DIR keeps the viewer open meanwhile
// (HoldWhileAsked).
#include <shlobj.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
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

// What a shell link holds, each text as long as the link has it.
struct TLinkTarget {
    std::wstring Program;
    std::wstring Arguments;
    std::wstring StartIn;
};

// Calls Get(Buffer, Size) with a buffer that grows until the text it fills in is shorter than the buffer, as the
// getters truncate without saying so.
template <typename TGet>
std::wstring WholeText(const TGet Get) {
    for (int Size = MAX_PATH;; Size *= 2) {
        std::wstring Text(static_cast<std::size_t>(Size), L'\0');
        if (FAILED(Get(Text.data(), Size))) return {};
        const std::size_t Length = wcsnlen(Text.data(), Text.size());
        if (Length + 1 < Text.size()) return Text.substr(0, Length);
    }
}

bool ReadLink(const wchar_t* const Name, TLinkTarget& Target) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* Link = nullptr;
    IPersistFile* File = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&Link))) ||
        FAILED(Link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&File))) || FAILED(File->Load(Name, STGM_READ))) {
        return false;
    }
    Target.Program = WholeText([Link](wchar_t* Buffer, int Size) { return Link->GetPath(Buffer, Size, nullptr, 0); });
    Target.Arguments = WholeText([Link](wchar_t* Buffer, int Size) { return Link->GetArguments(Buffer, Size); });
    Target.StartIn = WholeText([Link](wchar_t* Buffer, int Size) { return Link->GetWorkingDirectory(Buffer, Size); });
    return !Target.Program.empty();
}

// With BMPV_HOLD_DIR set, the viewer stays open until the caller says: FOLDER\shown appears once its window
// does, and the window is closed once FOLDER\release appears.
bool HoldWhileAsked() {
    const DWORD Length = GetEnvironmentVariableW(L"BMPV_HOLD_DIR", nullptr, 0);
    if (Length == 0) return true;
    std::wstring Folder(Length, L'\0');
    Folder.resize(GetEnvironmentVariableW(L"BMPV_HOLD_DIR", Folder.data(), Length));
    const HANDLE Shown = CreateFileW((Folder + L"\\shown").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (Shown == INVALID_HANDLE_VALUE) return false;
    CloseHandle(Shown);
    for (const auto Deadline = std::chrono::steady_clock::now() + 300s; std::chrono::steady_clock::now() < Deadline;
         std::this_thread::sleep_for(100ms)) {
        if (GetFileAttributesW((Folder + L"\\release").c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    }
    return false;
}

}  // namespace

int wmain(const int argc, wchar_t* argv[]) {
    if (argc != 2 && argc != 3) return Fail("usage: start_menu_entry LINK | start_menu_entry PROGRAM ARGUMENT");
    TLinkTarget Link;
    if (argc == 3) {
        Link.Program = argv[1];
        Link.Arguments = L"\"" + std::wstring(argv[2]) + L"\"";
    } else if (!ReadLink(argv[1], Link)) {
        return Fail("the link cannot be read");
    }
    const wchar_t* const Target = Link.Program.c_str();
    std::printf("%ls\n", Target);
    std::fflush(stdout);

    std::wstring CommandLine = L"\"" + Link.Program + L"\" " + Link.Arguments;
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Started{};
    if (!CreateProcessW(Target, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        Link.StartIn.empty() ? nullptr : Link.StartIn.c_str(), &Startup, &Started)) {
        return Fail("the link's target cannot be started");
    }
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
    const HANDLE Viewer = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Id);
    if (Viewer == nullptr) return Fail("the viewer's process cannot be watched");
    if (!HoldWhileAsked()) return Fail("held, but not released within 300 s");
    // Shown is not yet ready for input.
    std::this_thread::sleep_for(500ms);
    PostMessageW(Search.Found, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(Viewer, 60000) != WAIT_OBJECT_0) return Fail("the viewer did not end within 60 s");
    DWORD Code = 0;
    GetExitCodeProcess(Viewer, &Code);
    return static_cast<int>(Code);
}
