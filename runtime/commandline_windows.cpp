/*
 * Splits the process's wide command line, skips the first element and converts the rest to UTF-8,
 * leaving argv unread.
 */
#include "commandline.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

std::vector<std::string> CommandLineArguments(int, char*[]) {
    std::vector<std::string> Arguments;
    int Count = 0;
    wchar_t** const Wide = CommandLineToArgvW(GetCommandLineW(), &Count);
    for (int Index = 1; Wide != nullptr && Index < Count; ++Index) {
        const int Bytes = WideCharToMultiByte(CP_UTF8, 0, Wide[Index], -1, nullptr, 0, nullptr, nullptr);
        // The length of -1 makes Bytes count the terminating null, so "ab" gives 3 and a string of
        // 2. A failed conversion gives 0 and an empty argument, which keeps its place in the list.
        std::string Argument(static_cast<std::size_t>(Bytes > 0 ? Bytes - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Wide[Index], -1, Argument.data(), Bytes, nullptr, nullptr);
        Arguments.push_back(std::move(Argument));
    }
    LocalFree(Wide);
    return Arguments;
}
