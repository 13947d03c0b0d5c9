#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "nativefiles.h"
#include "sysutils.h"

namespace fs = std::filesystem;

namespace NativeFiles {

namespace {

constexpr int READ_FLAGS = _O_RDONLY;
constexpr int CREATE_FLAGS = _O_WRONLY | _O_CREAT | _O_TRUNC;
constexpr int CREATE_NEW_FLAGS = _O_WRONLY | _O_CREAT | _O_EXCL;
constexpr int OVERWRITE_FLAGS = _O_WRONLY;

int Open(const fs::path& Path, const int Flags) { return _wopen(Path.c_str(), Flags | _O_BINARY, _S_IREAD | _S_IWRITE); }

// The C runtime tells no file apart from another (no inode, and its device differs between a name and a
// handle): every status is of the same unknown file.
TStatus StatusFrom(const struct _stat64& Info) {
    return {(Info.st_mode & _S_IFMT) == _S_IFREG,
            false,
            (Info.st_mode & _S_IFMT) == _S_IFDIR,
            Info.st_size,
            static_cast<std::uint32_t>(Info.st_mode & 07777),
            static_cast<std::uint32_t>(Info.st_uid),
            static_cast<std::uint32_t>(Info.st_gid),
            0,
            0};
}

// The errno value that keeps the cause of a system call's failure, for the failures a file call meets.
int ErrnoOf(const DWORD Error) {
    switch (Error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return ENAMETOOLONG;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
            return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_NOT_READY:
        case ERROR_DEV_NOT_EXIST:
            return ENXIO;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return ENOSYS;
        default:
            return EIO;
    }
}

// Sets errno from the system's last error; false, for a caller to return.
bool Failed() {
    errno = ErrnoOf(GetLastError());
    return false;
}

// _read, _write and ReadFile count in 32 bits and return an int or a DWORD: a call asks for at most 1 GiB, and
// the loops around them ask again for the rest.
constexpr std::size_t MAX_CALL_BYTES = 0x40000000;
unsigned CallBytes(const std::size_t Count) { return static_cast<unsigned>(std::min(Count, MAX_CALL_BYTES)); }

// Reads and writes with an offset of their own, as pread and pwrite do.
OVERLAPPED At(const std::uint64_t Offset) {
    OVERLAPPED Where{};
    Where.Offset = static_cast<DWORD>(Offset);
    Where.OffsetHigh = static_cast<DWORD>(Offset >> 32);
    return Where;
}

HANDLE SystemHandle(const int Handle) { return reinterpret_cast<HANDLE>(_get_osfhandle(Handle)); }

}  // namespace

std::string ReasonOf(const int Error) { return std::strerror(Error); }

std::optional<TStatus> StatusOfName(const fs::path& Path) {
    struct _stat64 Info {};
    if (_wstat64(Path.c_str(), &Info) != 0) return std::nullopt;
    return StatusFrom(Info);
}

int OpenToRead(const fs::path& Path) { return Open(Path, READ_FLAGS); }
int OpenToCreate(const fs::path& Path) { return Open(Path, CREATE_FLAGS); }

std::optional<TStatus> StatusOf(const int Handle) {
    struct _stat64 Info {};
    if (_fstat64(Handle, &Info) != 0) return std::nullopt;
    return StatusFrom(Info);
}

long long ReadSomeAt(const int Handle, void* Buffer, const std::size_t Count, const std::uint64_t Offset) {
    OVERLAPPED Where = At(Offset);
    DWORD Got = 0;
    if (!ReadFile(SystemHandle(Handle), Buffer, CallBytes(Count), &Got, &Where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : (Failed(), -1);
    return Got;
}

long long WriteSomeAt(const int Handle, const void* Buffer, const std::size_t Count, const std::uint64_t Offset) {
    OVERLAPPED Where = At(Offset);
    DWORD Wrote = 0;
    if (WriteFile(SystemHandle(Handle), Buffer, CallBytes(Count), &Wrote, &Where)) return Wrote;
    Failed();
    return -1;
}

int Close(const int Handle) { return _close(Handle); }
int Flush(const int Handle) { return _commit(Handle); }
int Truncate(const int Handle, const std::uint64_t Size) { return _chsize_s(Handle, static_cast<__int64>(Size)); }

// A file whose clusters cover all of it is overwritten where they lie; the part beyond the old end is written
// first, and cut back where it fails. A sparse or compressed file may need new clusters for any overwrite.
TReserved ReserveForOverwrite(const int Handle, std::uint64_t, std::uint64_t) {
    FILE_STANDARD_INFO Info{};
    if (!GetFileInformationByHandleEx(SystemHandle(Handle), FileStandardInfo, &Info, sizeof Info))
        return TReserved::NoPromise;
    return Info.AllocationSize.QuadPart >= Info.EndOfFile.QuadPart ? TReserved::Reserved : TReserved::NoPromise;
}

std::optional<std::uint64_t> FreeSpace(int) { return std::nullopt; }

// A lock of the whole file, held by the handle until it is closed.
bool LockExclusive(const int Handle) {
    constexpr int TRIES = 500;
    for (int Try = 0; Try < TRIES; ++Try) {
        OVERLAPPED Whole = At(0);
        if (LockFileEx(SystemHandle(Handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                       &Whole))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) return Failed();
        Sleep(10);
    }
    errno = EWOULDBLOCK;
    return false;
}

// Known by its path; the rename writes through to the disk before it returns.
struct TFolder::TState {
    fs::path Path;
    // Names made from a path's own name, so always a path.
    fs::path PathOf(const std::string& Name) const { return Path / *ToPath(Name); }
};

TFolder::TFolder(const fs::path& Path) : FState(std::make_unique<TState>(TState{Path})) {}

TFolder::~TFolder() = default;

bool TFolder::IsOpen() const { return true; }

std::optional<TStatus> TFolder::Entry(const std::string& Name) const {
    struct _stat64 Info {};
    if (_wstat64(FState->PathOf(Name).c_str(), &Info) != 0) return std::nullopt;
    return StatusFrom(Info);
}

// Nothing stands there yet, or a regular file it may replace. A folder, a device (the picture would vanish into
// it) and a file marked read-only are left as they are.
bool TFolder::MayReplace(const std::string& Name, const std::optional<TStatus>&) const {
    const fs::path Path = FState->PathOf(Name);
    const DWORD Attributes = GetFileAttributesW(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES) return true;
    if ((Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        errno = (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EACCES;
        return false;
    }
    // Devices show the attributes of a plain file, and the C runtime's stat fails for them; only a handle
    // tells them apart, and opening one without access rights reads and writes nothing.
    const HANDLE Handle = CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) return Failed();
    const bool OnDisk = GetFileType(Handle) == FILE_TYPE_DISK;
    CloseHandle(Handle);
    if (!OnDisk) errno = ENODEV;
    return OnDisk;
}

// Folders carry no sticky bit; who may write into one is their access list's to say.
bool TFolder::Protects(const TStatus&) const { return false; }

// Asked of the system with the access a write needs; opening so changes nothing of the file.
bool TFolder::MayWrite(const std::string& Name) const {
    const HANDLE Handle = CreateFileW(FState->PathOf(Name).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) return Failed();
    CloseHandle(Handle);
    return true;
}

bool TFolder::AppendOnly() const { return false; }

// The new file takes the folder's inherited access, as any new file there does.
std::optional<TPassOn> TFolder::IdentityOf(const std::string&, const TStatus&) const {
    return TPassOn([](int) {});
}

int TFolder::OpenToOverwrite(const std::string& Name) const { return Open(FState->PathOf(Name), OVERWRITE_FLAGS); }

// Windows makes no file without a name: the new file has its temporary name from the start.
int TFolder::CreateUnnamed(unsigned) const {
    errno = EINVAL;
    return -1;
}

bool TFolder::Link(int, const std::string&) const { return false; }

int TFolder::CreateNew(const std::string& Name, unsigned) const { return Open(FState->PathOf(Name), CREATE_NEW_FLAGS); }

bool TFolder::Rename(const std::string& From, const std::string& To) const {
    if (MoveFileExW(FState->PathOf(From).c_str(), FState->PathOf(To).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    return Failed();
}

void TFolder::Remove(const std::string& Name) const { _wremove(FState->PathOf(Name).c_str()); }

// MoveFileExW has written the rename through already.
void TFolder::Flush() const {}

}  // namespace NativeFiles

std::optional<std::filesystem::path> ToPath(const std::string& FileName) {
    if (FileName.empty()) return std::nullopt;
    // Windows names are UTF-16; the system's own decoder decides what is valid UTF-8.
    if (FileName.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int Bytes = static_cast<int>(FileName.size());
    const int Units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, FileName.data(), Bytes, nullptr, 0);
    if (Units <= 0) return std::nullopt;
    std::wstring Wide(static_cast<std::size_t>(Units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, FileName.data(), Bytes, Wide.data(), Units);
    return std::filesystem::path(std::move(Wide));
}

// A program without a console has no standard streams to reuse: the C runtime marks them as absent, and a
// later open never takes their numbers.
void OpenMissingStandardStreams() {}

bool FileExists(const std::string& FileName) {
    const std::optional<fs::path> Path = ToPath(FileName);
    if (!Path) return false;
    // The system's own test: the C runtime's stat fails for the reserved device names (NUL, CON,
    // COM1, nul.bmp), which exist as a FIFO does on Linux and must be refused when opened.
    const DWORD Attributes = GetFileAttributesW(Path->c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
