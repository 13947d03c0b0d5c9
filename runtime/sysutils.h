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

// Opens the null device on each of the standard streams that is closed, so that no later open takes its
// number. First thing in main.
void OpenMissingStandardStreams();

// Deletes a file; the caller may ignore the outcome.
bool RemoveFile(const std::string& FileName);

// Why a name that exists is not opened for reading: a FIFO or a device would block or never end.
inline constexpr const char* NOT_A_REGULAR_FILE = "not a regular file";

// A regular file opened for reading. Anything that cannot be opened raises EFOpenError at once, with the
// system's reason, and so does anything that is not a regular file, with NOT_A_REGULAR_FILE, without being
// opened.
class TReadFile {
public:
    explicit TReadFile(const std::string& FileName);
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    std::uint64_t Size() const { return FSize; }
    // Reads exactly Count bytes from Offset on, or raises EReadError. It moves no file position, so several
    // threads may read one file this way at once.
    void ReadExactlyAt(void* Buffer, std::size_t Count, std::uint64_t Offset) const;

private:
    int FHandle = -1;
    std::uint64_t FSize = 0;
};

// Creates the file, or empties an existing one, and writes Data in one write. A name that is no regular
// file (a FIFO, a device) is not written: it raises EFCreateError at once.
// Raises EFCreateError or EWriteError.
void WriteWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data);

// What a replacing write does with a file at the name that the process may not write to, or that is no regular
// file nor link: a save replaces it where the folder allows, the report at exit leaves it as it was.
enum class TReadOnlyFile { Replace, Keep };

// Replaces the file FileName with Data so that a failure leaves the old file as it was and no temporary
// file behind, and a power cut leaves the old file or the new one. Only the name given changes:
// - Data goes to a new file in the same folder, unnamed until it is complete where the system allows that,
//   else under a temporary name; it is flushed to the disk and given the name straight where nothing stands
//   there, else renamed over it; anything but a folder at the name is replaced so, never opened;
// - another user's file in a sticky folder everyone may write (owned by neither this user nor the folder's
//   owner) is neither written into nor replaced: EFCreateError;
// - a new file that replaces a regular one gets its mode, its owner and group where the process may set them,
//   its access ACL and its user attributes; what cannot be passed on narrows the mode, never widens it;
// - a symbolic link at the name is replaced, not followed; a file with other hard links gets a new file at
//   the name, and its other names keep the old content;
// - only where the folder refuses the new file or the rename, or is append-only, is a regular file written in
//   place (never through a link), once the blocks its overwrites need are reserved or, where the file system
//   promises none, the free space covers the new length; else EWriteError and the file as it was. The part
//   beyond its old end goes first, so that a write failing there leaves the file cut back to its old size; a
//   failure after that, or a power cut, can leave half a file. The report (Keep) holds an exclusive lock on
//   the file while it writes it so.
// Raises EFCreateError("FileName") when the file cannot be created or put in place (a folder at the name, on
// Windows a read-only file or a device, a missing folder, a link or FIFO where only a write in place could
// go, a file the caller keeps that the process may not write), EWriteError when the write falls short; each
// with the failing step's reason where there is one.
void ReplaceWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data,
                      TReadOnlyFile ReadOnly = TReadOnlyFile::Replace);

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
// in-place path a failure half-way would leave half a file. It may be asked up to three times: when a folder
// refuses the rename, the file is then written in place, the part beyond its old end first.
void ReplaceWholeFile(const std::string& FileName, std::uint64_t Size, const TFileContent& Content,
                      TReadOnlyFile ReadOnly = TReadOnlyFile::Replace);
