/*
 * Stands between callers that use UTF-8 and the UTF-16 calls of Windows. Output takes one of two
 * paths, chosen at each write: converted characters for a console, the bytes as given for a file
 * or pipe. File arguments with wildcards are converted to search, sorted while still UTF-16, then
 * converted back. Standard handles are looked up at each use instead of being kept.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "console.h"

namespace Console {

namespace {

HANDLE HandleOf(const TStandardStream Stream) {
    // Indexed by the enumerator's value, so the order must follow TStandardStream: 0, 1, 2.
    static constexpr DWORD HANDLES[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return GetStdHandle(HANDLES[static_cast<int>(Stream)]);
}

std::wstring WideOf(const std::string_view Utf8) {
    // The conversion call fails for a length of 0, so empty text is answered here. With an
    // explicit length no terminating null is counted.
    if (Utf8.empty()) return {};
    const int Size = static_cast<int>(Utf8.size());
    std::wstring Wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), Size, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), Size, Wide.data(), static_cast<int>(Wide.size()));
    return Wide;
}

std::string Utf8Of(const std::wstring_view Wide) {
    if (Wide.empty()) return {};
    const int Size = static_cast<int>(Wide.size());
    std::string Utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, Wide.data(), Size, nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, Wide.data(), Size, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, nullptr);
    return Utf8;
}

// A standard handle that leads somewhere: a console, a file or a pipe.
bool Leads(const DWORD Which) {
    const HANDLE Handle = GetStdHandle(Which);
    return Handle != nullptr && Handle != INVALID_HANDLE_VALUE && GetFileType(Handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

bool IsATerminal(const TStandardStream Stream) {
    DWORD Mode = 0;
    // The mode can be read only from a console handle, so files, pipes and NUL give false.
    return GetConsoleMode(HandleOf(Stream), &Mode) != 0;
}

void Write(const TStandardStream Stream, const std::string_view Text) {
    FILE* const File = Stream == TStandardStream::Error ? stderr : stdout;
    if (!IsATerminal(Stream)) {
        std::fwrite(Text.data(), 1, Text.size(), File);
        return;
    }
    // What went before through the C stream comes first.
    std::fflush(File);
    const std::wstring Characters = WideOf(Text);
    // In pieces that a console takes in one call, never parting a surrogate pair.
    constexpr std::size_t PIECE = 8192;
    for (std::size_t At = 0; At < Characters.size();) {
        std::size_t Count = std::min(PIECE, Characters.size() - At);
        // If the unit at index 8191 of a full piece is a high surrogate, the piece shrinks to 8191
        // units and the pair opens the next one.
        if (Count == PIECE && IS_HIGH_SURROGATE(Characters[At + Count - 1])) --Count;
        DWORD Written = 0;
        if (!WriteConsoleW(HandleOf(Stream), Characters.data() + At, static_cast<DWORD>(Count), &Written, nullptr) ||
            Written == 0) {
            // The C stream then tries the bytes, and its error flag keeps the failure for the caller.
            std::fwrite(Text.data(), 1, Text.size(), File);
            return;
        }
        // A console may take fewer units than offered, so the next piece starts after those
        // written; the check for 0 above keeps the loop from running forever.
        At += Written;
    }
}

void ReadInputAsBytes() { _setmode(_fileno(stdin), _O_BINARY); }

bool BackslashPartsFolders() { return true; }

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& Arguments) {
    std::vector<std::string> Expanded;
    for (const std::string& Argument : Arguments) {
        // For "pics\*.bmp" Parent is 4 and LastPart 5, so "pics\" is kept as the folder. The colon
        // makes "C:*.bmp" keep "C:".
        const std::size_t Parent = Argument.find_last_of("\\/:");
        const std::size_t LastPart = Parent == std::string::npos ? 0 : Parent + 1;
        if (Argument.find_first_of("*?", LastPart) == std::string::npos) {
            Expanded.push_back(Argument);
            continue;
        }
        std::vector<std::wstring> Names;
        WIN32_FIND_DATAW Found;
        const HANDLE Search =
            FindFirstFileExW(WideOf(Argument).c_str(), FindExInfoBasic, &Found, FindExSearchNameMatch, nullptr, 0);
        if (Search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring_view Name = Found.cFileName;
                // A pattern such as * also matches these two folder entries, which would otherwise
                // be passed on as files.
                if (Name != L"." && Name != L"..") Names.emplace_back(Name);
            } while (FindNextFileW(Search, &Found));
            FindClose(Search);
        }
        // Reached when the search failed as well as when it found only the skipped entries.
        if (Names.empty()) {
            Expanded.push_back(Argument);
            continue;
        }
        // In the order NTFS lists a folder, whatever the file system's own.
        std::sort(Names.begin(), Names.end(), [](const std::wstring& Left, const std::wstring& Right) {
            // TRUE makes the comparison ignore case.
            return CompareStringOrdinal(Left.data(), static_cast<int>(Left.size()), Right.data(),
                                        static_cast<int>(Right.size()), TRUE) == CSTR_LESS_THAN;
        });
        // The search returns bare names, so the folder is put back in front of each.
        for (const std::wstring& Name : Names) Expanded.push_back(Argument.substr(0, LastPart) + Utf8Of(Name));
    }
    return Expanded;
}

void UseParentConsole() {
    // Both handles are examined before attaching, which may itself change them. If neither needs a
    // console, or the parent has none, the streams stay as they are.
    const bool Output = Leads(STD_OUTPUT_HANDLE);
    const bool Error = Leads(STD_ERROR_HANDLE);
    if ((Output && Error) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!Output) static_cast<void>(std::freopen("CONOUT$", "w", stdout));
    if (!Error) static_cast<void>(std::freopen("CONOUT$", "w", stderr));
}

}  // namespace Console
