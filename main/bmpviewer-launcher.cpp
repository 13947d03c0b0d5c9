// Started by the Start-menu entry and by "Open with" on Windows: runs bmpviewer.exe, which lies beside this
// program, in a folder of the user's own, %LOCALAPPDATA%\bmpviewer, made on first start and given a copy of the
// sample when it has none, so that the first window shows the sample and what the viewer writes stays in that
// folder. A file it is given goes to the viewer by its full name, which the viewer's folder does not change.
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path OwnFolder() {
    std::wstring Name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD Length = GetModuleFileNameW(nullptr, Name.data(), static_cast<DWORD>(Name.size()));
        if (Length < Name.size()) return fs::path(Name.substr(0, Length)).parent_path();
        Name.resize(Name.size() * 2);
    }
}

fs::path UsersFolder() {
    PWSTR Local = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &Local))) {
        CoTaskMemFree(Local);
        return {};
    }
    const fs::path Home = fs::path(Local) / L"bmpviewer";
    CoTaskMemFree(Local);
    return Home;
}

int Fail(const std::wstring& What) {
    MessageBoxW(nullptr, What.c_str(), L"BMP Viewer", MB_ICONERROR | MB_OK);
    return 1;
}

// The first argument made absolute against the folder this program was started in; empty where there is none.
std::wstring FileArgument() {
    int Count = 0;
    LPWSTR* const Arguments = CommandLineToArgvW(GetCommandLineW(), &Count);
    std::wstring Full;
    if (Arguments != nullptr && Count > 1) {
        const DWORD Length = GetFullPathNameW(Arguments[1], 0, nullptr, nullptr);
        Full.resize(Length);
        Full.resize(GetFullPathNameW(Arguments[1], Length, Full.data(), nullptr));
    }
    LocalFree(Arguments);
    return Full;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring File = FileArgument();
    const fs::path Here = OwnFolder();
    const fs::path Home = UsersFolder();
    std::error_code Error;
    if (Home.empty() || (fs::create_directories(Home, Error), Error)) {
        return Fail(L"The folder " + Home.wstring() + L" cannot be made.");
    }
    const fs::path Sample = Home / L"ball_01.bmp";
    if (GetFileAttributesW(Sample.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Copied under another name first, so that an interrupted copy never stands as the sample; a file that
        // appeared meanwhile is the user's and stays.
        const fs::path Partial = Home / (L".ball_01.bmp." + std::to_wstring(GetCurrentProcessId()));
        if (CopyFileW((Here / L"ball_01.bmp").c_str(), Partial.c_str(), FALSE) &&
            !MoveFileExW(Partial.c_str(), Sample.c_str(), 0)) {
            DeleteFileW(Partial.c_str());
        }
    }
    const fs::path Viewer = Here / L"bmpviewer.exe";
    // Windows names hold no quote, so quotes alone keep each one whole.
    std::wstring CommandLine = L"\"" + Viewer.wstring() + L"\"";
    if (!File.empty()) CommandLine += L" \"" + File + L"\"";
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process{};
    if (!CreateProcessW(Viewer.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, Home.c_str(),
                        &Startup, &Process)) {
        return Fail(L"The viewer " + Viewer.wstring() + L" cannot be started.");
    }
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    return 0;
}
