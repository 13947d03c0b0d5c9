#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// File names are UTF-8 strings; this is the one place they become native paths.
std::filesystem::path ToPath(const std::string& FileName);

// True only for an existing entry that is not a directory; an empty name never exists.
bool FileExists(const std::string& FileName);

// Deletes a file; the caller may ignore the outcome.
bool RemoveFile(const std::string& FileName);

// A regular file opened for reading. Anything that cannot be opened, or is not a regular file
// (a FIFO or a device would block or never end), raises EFOpenError at once.
class TReadFile {
public:
    explicit TReadFile(const std::string& FileName);
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    std::uint64_t Size() const { return FSize; }
    // Reads exactly Count bytes or raises EReadError.
    void ReadExactly(void* Buffer, std::size_t Count);

private:
    int FHandle = -1;
    std::uint64_t FSize = 0;
};

// Creates the file, or empties an existing one, and writes Data in one write.
// Raises EFCreateError or EWriteError.
void WriteWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data);

// Writes Data under a temporary name in the same folder and renames it over FileName once complete,
// so a failure leaves an existing file untouched and no temporary file behind.
// Raises EFCreateError("FileName") when the file cannot be created or put in place, EWriteError
// when the write falls short.
void ReplaceWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data);
