#pragma once

// A file the viewer finds but cannot open: on Linux a FIFO, which is no file to read; on Windows, which has no
// FIFO, a file another program holds open and shares with no one. It is there while this object lasts.

#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

class TUnreadableFile {
public:
    explicit TUnreadableFile(const std::filesystem::path& Name) : FName(Name) {
#ifdef _WIN32
        FHolder = CreateFileW(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (FHolder == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + Name.string());
#else
        if (::mkfifo(Name.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO at " + Name.string());
#endif
    }
    ~TUnreadableFile() {
#ifdef _WIN32
        CloseHandle(FHolder);
#endif
    }
    TUnreadableFile(const TUnreadableFile&) = delete;
    TUnreadableFile& operator=(const TUnreadableFile&) = delete;

private:
    std::filesystem::path FName;
#ifdef _WIN32
    HANDLE FHolder;
#endif
};
