#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

// File names are UTF-8 strings; this is the one place they become native paths. An empty name, and on
// Windows a name that is not valid UTF-8, is no path: it names nothing that could be opened or created.
// On Linux any other bytes are a name.
std::optional<std::filesystem::path> ToPath(const std::string& FileName);

// True only for an existing entry that is not a directory; an empty name never exists.
bool FileExists(const std::string& FileName);

// Deletes a file; the caller may ignore the outcome.
bool RemoveFile(const std::string& FileName);

// Why a name that exists is not opened for reading: a FIFO or a device would block or never end.
inline constexpr const char* NOT_A_REGULAR_FILE = "not a regular file";

// A regular file opened for reading. Anything that cannot be opened raises EFOpenError at once, with the
// system's reason, and so does anything that is not a regular file, with NOT_A_REGULAR_FILE.
class TReadFile {
public:
    explicit TReadFile(const std::string& FileName);
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    std::uint64_t Size() const { return FSize; }
    // Reads exactly Count bytes or raises EReadError.
    void ReadExactly(void* Buffer, std::size_t Count);
    // Reads exactly Count bytes from Offset on, or raises EReadError. It leaves the position of
    // ReadExactly alone, so several threads may read one file this way at once.
    void ReadExactlyAt(void* Buffer, std::size_t Count, std::uint64_t Offset) const;

private:
    int FHandle = -1;
    std::uint64_t FSize = 0;
};

// Creates the file, or empties an existing one, and writes Data in one write. A name that is no regular
// file (a FIFO, a device) is not written: it raises EFCreateError at once.
// Raises EFCreateError or EWriteError.
void WriteWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data);

// Replaces the file FileName with Data so that a failure leaves the old file as it was and no temporary
// file behind, and a power cut leaves the old file or the new one:
// - Data goes to a temporary name in the same folder, is flushed to the disk and renamed over the file;
//   the new file gets the old one's mode, and its owner and group where the process may set them;
// - a symbolic link at FileName stays; the file it resolves to is replaced, in that file's folder;
// - a file with other hard links, or one whose folder refuses the temporary file or the rename, is
//   written in place, once the file is open and its new size is known to fit.
// Raises EFCreateError("FileName") when the file cannot be created or put in place (a folder, a FIFO or
// a device at the name, on Windows a read-only file, a missing folder, a link loop), EWriteError when the
// write falls short.
void ReplaceWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data);

// Takes a file's bytes in order, a piece at a time.
class TFileSink {
public:
    virtual void Write(std::span<const std::uint8_t> Piece) = 0;

protected:
    ~TFileSink() = default;
};

// Writes a file's bytes to the sink it is given.
using TFileContent = std::function<void(TFileSink&)>;

// The same for Size bytes that Content writes to the sink, so that no copy of the whole file need exist.
// Content writes exactly Size bytes and raises nothing of its own (what it needs is had beforehand): on the
// in-place path a failure half-way would leave half a file. It may be asked twice, when a folder refuses the
// rename and the file is then written in place.
void ReplaceWholeFile(const std::string& FileName, std::uint64_t Size, const TFileContent& Content);
