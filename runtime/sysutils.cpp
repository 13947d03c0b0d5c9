#include "sysutils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <random>
#include <system_error>

#include "errors.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <io.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
using TStat = struct _stat64;
int OpenNative(const fs::path& Path, int Flags) { return _wopen(Path.c_str(), Flags | _O_BINARY, _S_IREAD | _S_IWRITE); }
int StatHandle(int Handle, TStat& Info) { return _fstat64(Handle, &Info); }
// The C runtime's stat counts one link for every file; the system knows how many names it has.
int StatEntry(const fs::path& Path, TStat& Info) {
    if (_wstat64(Path.c_str(), &Info) != 0) return -1;
    const HANDLE Handle = CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION File{};
    if (GetFileInformationByHandle(Handle, &File))
        Info.st_nlink = static_cast<short>(std::min<DWORD>(File.nNumberOfLinks, SHRT_MAX));
    CloseHandle(Handle);
    return 0;
}
bool IsRegular(const TStat& Info) { return (Info.st_mode & _S_IFMT) == _S_IFREG; }
// _read, _write and ReadFile count in 32 bits and return an int or a DWORD: a call asks for at most 1 GiB, and
// the loops around them ask again for the rest.
constexpr std::size_t MAX_CALL_BYTES = 0x40000000;
unsigned CallBytes(const std::size_t Count) { return static_cast<unsigned>(std::min(Count, MAX_CALL_BYTES)); }
long long ReadSome(int Handle, void* Buffer, std::size_t Count) { return _read(Handle, Buffer, CallBytes(Count)); }
long long WriteSome(int Handle, const void* Buffer, std::size_t Count) {
    return _write(Handle, Buffer, CallBytes(Count));
}
// A read with an offset of its own does not move the handle's position, as pread does.
long long ReadSomeAt(int Handle, void* Buffer, std::size_t Count, std::uint64_t Offset) {
    OVERLAPPED At{};
    At.Offset = static_cast<DWORD>(Offset);
    At.OffsetHigh = static_cast<DWORD>(Offset >> 32);
    DWORD Got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(Handle)), Buffer, CallBytes(Count), &Got, &At))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return Got;
}
int CloseNative(int Handle) { return _close(Handle); }
int FlushNative(int Handle) { return _commit(Handle); }
int TruncateNative(int Handle, std::uint64_t Size) { return _chsize_s(Handle, static_cast<__int64>(Size)); }
constexpr int READ_FLAGS = _O_RDONLY;
constexpr int CREATE_FLAGS = _O_WRONLY | _O_CREAT | _O_TRUNC;
constexpr int CREATE_NEW_FLAGS = _O_WRONLY | _O_CREAT | _O_EXCL;
constexpr int OVERWRITE_FLAGS = _O_WRONLY;
#else
using TStat = struct stat;
int OpenNative(const fs::path& Path, int Flags) { return ::open(Path.c_str(), Flags | O_CLOEXEC, 0666); }
int StatHandle(int Handle, TStat& Info) { return ::fstat(Handle, &Info); }
int StatEntry(const fs::path& Path, TStat& Info) { return ::lstat(Path.c_str(), &Info); }
bool IsRegular(const TStat& Info) { return S_ISREG(Info.st_mode); }
long long ReadSome(int Handle, void* Buffer, std::size_t Count) { return ::read(Handle, Buffer, Count); }
long long WriteSome(int Handle, const void* Buffer, std::size_t Count) { return ::write(Handle, Buffer, Count); }
long long ReadSomeAt(int Handle, void* Buffer, std::size_t Count, std::uint64_t Offset) {
    return ::pread(Handle, Buffer, Count, static_cast<off_t>(Offset));
}
int CloseNative(int Handle) { return ::close(Handle); }
int FlushNative(int Handle) { return ::fsync(Handle); }
int TruncateNative(int Handle, std::uint64_t Size) { return ::ftruncate(Handle, static_cast<off_t>(Size)); }
// O_NONBLOCK keeps the open of a FIFO from waiting for the other end; it is refused right after.
// O_NOCTTY keeps a terminal at the name from becoming the program's.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK;
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY;
constexpr int CREATE_NEW_FLAGS = O_WRONLY | O_CREAT | O_EXCL;
constexpr int OVERWRITE_FLAGS = O_WRONLY | O_NONBLOCK | O_NOCTTY;
#endif

// What the system says of an errno value, in its own words ("Permission denied").
std::string SystemReason(const int Error) { return std::generic_category().message(Error); }

// -1 with errno set, as a failed open, for a name that is no path.
int OpenName(const std::string& FileName, const int Flags) {
    const std::optional<fs::path> Path = ToPath(FileName);
    if (!Path) {
        errno = ENOENT;
        return -1;
    }
    return OpenNative(*Path, Flags);
}

// Owns an open descriptor; closing twice is harmless.
class THandle {
public:
    explicit THandle(int Handle) : FHandle(Handle) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    int Get() const { return FHandle; }
    bool Close() {
        if (FHandle < 0) return true;
        const bool Closed = CloseNative(FHandle) == 0;
        FHandle = -1;
        return Closed;
    }

private:
    int FHandle;
};

// A file-size limit signals the writer, and by default that ends the program; ignored, the write fails
// with EFBIG and becomes the write error. A handler someone else installed is left alone.
void LetFileSizeLimitFailTheWrite() {
#ifndef _WIN32
    static const bool Done = [] {
        struct sigaction Current {};
        if (::sigaction(SIGXFSZ, nullptr, &Current) == 0 && Current.sa_handler == SIG_DFL) {
            ::signal(SIGXFSZ, SIG_IGN);
        }
        return true;
    }();
    static_cast<void>(Done);
#endif
}

void WriteAll(int Handle, std::span<const std::uint8_t> Data) {
    LetFileSizeLimitFailTheWrite();
    while (!Data.empty()) {
        const long long Written = WriteSome(Handle, Data.data(), Data.size());
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) throw EWriteError();
        Data = Data.subspan(static_cast<std::size_t>(Written));
    }
}

// Writes the pieces Content hands it to the file as they come; Content must hand exactly Size bytes.
class THandleSink final : public TFileSink {
public:
    explicit THandleSink(const int Handle) : FHandle(Handle) {}
    void Write(const std::span<const std::uint8_t> Piece) override {
        WriteAll(FHandle, Piece);
        FWritten += Piece.size();
    }
    std::uint64_t Written() const { return FWritten; }

private:
    int FHandle;
    std::uint64_t FWritten = 0;
};

void WriteContent(const int Handle, const std::uint64_t Size, const TFileContent& Content) {
    THandleSink Sink(Handle);
    Content(Sink);
    if (Sink.Written() != Size) throw EWriteError();
}

std::string Utf8Name(const fs::path& Path) {
    const std::u8string Name = Path.filename().u8string();
    return {Name.begin(), Name.end()};
}

// The longest file name most file systems take, in bytes (Windows counts UTF-16 units, never more).
constexpr std::size_t MAX_NAME_BYTES = 255;

// Base's first bytes, as many as leave room for the suffix, cut at a character boundary, then a random
// suffix; with Short only the suffix, for a file system that takes shorter names.
std::string TemporaryNameFor(const std::string& Base, const bool Short) {
    static std::mt19937_64 Generator{std::random_device{}()};
    constexpr char DIGITS[] = "0123456789abcdef";
    // 48 random bits, so that a name already taken is rare.
    constexpr int SUFFIX_DIGITS = 12;
    std::string Suffix = ".~";
    std::uint64_t Bits = Generator();
    for (int Digit = 0; Digit < SUFFIX_DIGITS; ++Digit, Bits >>= 4) Suffix += DIGITS[Bits & 15];
    Suffix += ".tmp";
    std::size_t Keep = Short ? 0 : std::min(Base.size(), MAX_NAME_BYTES - Suffix.size());
    while (Keep > 0 && Keep < Base.size() && (static_cast<unsigned char>(Base[Keep]) & 0xC0) == 0x80) --Keep;
    return Base.substr(0, Keep) + Suffix;
}

// Where a chain of symbolic links at Path ends: the entry a save replaces. Nothing for a loop.
std::optional<fs::path> ResolveLinks(fs::path Path) {
    constexpr int MAX_LINKS = 40;
    for (int Link = 0; Link < MAX_LINKS; ++Link) {
        std::error_code Error;
        if (!fs::is_symlink(fs::symlink_status(Path, Error))) return Path;
        const fs::path Next = fs::read_symlink(Path, Error);
        if (Error) return std::nullopt;
        Path = Next.is_absolute() ? Next : Path.parent_path() / Next;
    }
    return std::nullopt;
}

// Whether a save may put its file at Path: nothing stands there yet, or a regular file it may replace.
// A folder, a device or FIFO (the picture would vanish into it or wait for a reader) and, on Windows,
// a file marked read-only are left as they are.
bool MayReplace(const fs::path& Path) {
#ifdef _WIN32
    const DWORD Attributes = GetFileAttributesW(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES) return true;
    if ((Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;
    // Devices show the attributes of a plain file, and the C runtime's stat fails for them; only a handle
    // tells them apart, and opening one without access rights reads and writes nothing.
    const HANDLE Handle = CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) return false;
    const bool OnDisk = GetFileType(Handle) == FILE_TYPE_DISK;
    CloseHandle(Handle);
    return OnDisk;
#else
    TStat Info{};
    return StatEntry(Path, Info) != 0 || IsRegular(Info);
#endif
}

// A failure of the folder to take a new file or a rename, while the file itself may still be writable.
bool IsRefusal(const int Error) { return Error == EACCES || Error == EPERM; }

#ifdef _WIN32
// The folder the temporary file goes to; the rename writes through to the disk before it returns.
class TFolder {
public:
    explicit TFolder(fs::path Path) : FPath(std::move(Path)) {}
    bool IsOpen() const { return true; }
    int CreateNew(const std::string& Name, int) const { return OpenNative(Entry(Name), CREATE_NEW_FLAGS); }
    bool Rename(const std::string& From, const std::string& To) const {
        if (MoveFileExW(Entry(From).c_str(), Entry(To).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return false;
    }
    void Remove(const std::string& Name) const { _wremove(Entry(Name).c_str()); }
    void Flush() const {}

private:
    // Names made from a path's own name, so always a path.
    fs::path Entry(const std::string& Name) const { return FPath / *ToPath(Name); }
    fs::path FPath;
};

void KeepOwnerAndMode(int, const TStat&) {}
bool CanGrowTo(int, std::uint64_t) { return true; }
#else
// The folder the temporary file goes to, held open so that a rename and its flush act on the same folder.
class TFolder {
public:
    explicit TFolder(const fs::path& Path) : FHandle(OpenFolder(Path.empty() ? fs::path(".") : Path)) {}
    bool IsOpen() const { return FHandle.Get() >= 0; }
    int CreateNew(const std::string& Name, const mode_t Mode) const {
        return ::openat(FHandle.Get(), Name.c_str(), CREATE_NEW_FLAGS | O_CLOEXEC, Mode);
    }
    bool Rename(const std::string& From, const std::string& To) const {
        return ::renameat(FHandle.Get(), From.c_str(), FHandle.Get(), To.c_str()) == 0;
    }
    void Remove(const std::string& Name) const { ::unlinkat(FHandle.Get(), Name.c_str(), 0); }
    // Makes the rename itself survive a power cut. Some file systems cannot flush a folder; the file is
    // in place by then, so that is no reason to report a failed save.
    void Flush() const { ::fsync(FHandle.Get()); }

private:
    static int OpenFolder(const fs::path& Path) {
        const int Handle = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
        // A folder we may write but not list can still take the file, though not be flushed.
        if (Handle < 0 && errno == EACCES) return ::open(Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
        return Handle;
    }
    THandle FHandle;
};

// Owner before mode: a change of owner clears the set-user and set-group bits. Either may be refused
// to a process that is not the owner; the group alone may then still be ours to give.
void KeepOwnerAndMode(const int Handle, const TStat& Old) {
    if (::fchown(Handle, Old.st_uid, Old.st_gid) != 0 && ::fchown(Handle, static_cast<uid_t>(-1), Old.st_gid) != 0) {
        // The new file stays ours, with the old mode below.
    }
    if (::fchmod(Handle, Old.st_mode & 07777) != 0) {
        // A file system without modes keeps its own.
    }
}

// Whether the file can grow to Size without running into the file-size limit or a full disk; the
// blocks are asked for beyond the end, so the content and size do not change yet.
bool CanGrowTo(const int Handle, const std::uint64_t Size) {
    rlimit Limit{};
    if (::getrlimit(RLIMIT_FSIZE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY && Size > Limit.rlim_cur)
        return false;
#ifdef __linux__
    if (Size > 0 && ::fallocate(Handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(Size)) != 0)
        return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
#else
    static_cast<void>(Handle);
#endif
    return true;
}
#endif

// Overwrites the file itself, so it keeps its links, owner and mode. What can be checked or reserved is
// done before the first byte changes, so a refusal leaves the old content whole.
void WriteInPlace(const std::string& FileName, const fs::path& Path, const std::uint64_t Size,
                  const TFileContent& Content) {
    THandle File(OpenNative(Path, OVERWRITE_FLAGS));
    TStat Info{};
    if (File.Get() < 0 || StatHandle(File.Get(), Info) != 0 || !IsRegular(Info)) throw EFCreateError(FileName);
    if (!CanGrowTo(File.Get(), Size)) throw EWriteError();
    WriteContent(File.Get(), Size, Content);
    if (TruncateNative(File.Get(), Size) != 0 || FlushNative(File.Get()) != 0 || !File.Close())
        throw EWriteError();
}

// Writes the content under a temporary name beside Target and renames it over Target once it is on the disk.
// Returns false, leaving nothing behind, where the folder refuses the new file or the rename.
bool ReplaceThroughTemporary(const std::string& FileName, const fs::path& Target, const TStat* Old,
                             const std::uint64_t Size, const TFileContent& Content) {
    const TFolder Folder(Target.parent_path());
    if (!Folder.IsOpen()) throw EFCreateError(FileName);
    const std::string Base = Utf8Name(Target);
    std::string TempName;
    int Handle = -1;
    bool Short = false;
    // A few tries: one may go to the short name, and with random names a taken one is rare.
    constexpr int MAX_ATTEMPTS = 8;
    for (int Attempt = 0; Attempt < MAX_ATTEMPTS && Handle < 0; ++Attempt) {
        TempName = TemporaryNameFor(Base, Short);
        // Private until the old file's mode is put on it, so what a 0600 file held is never open to others.
        Handle = Folder.CreateNew(TempName, Old != nullptr ? 0600 : 0666);
        if (Handle >= 0 || (errno != EEXIST && (errno != ENAMETOOLONG || Short))) break;
        Short = Short || errno == ENAMETOOLONG;
    }
    if (Handle < 0) {
        if (IsRefusal(errno)) return false;
        throw EFCreateError(FileName);
    }
    THandle File(Handle);
    try {
        WriteContent(File.Get(), Size, Content);
        if (Old != nullptr) KeepOwnerAndMode(File.Get(), *Old);
        if (FlushNative(File.Get()) != 0 || !File.Close()) throw EWriteError();
        if (!Folder.Rename(TempName, Base)) {
            if (!IsRefusal(errno)) throw EFCreateError(FileName);
            Folder.Remove(TempName);
            return false;
        }
    } catch (...) {
        File.Close();
        Folder.Remove(TempName);
        throw;
    }
    Folder.Flush();
    return true;
}

}  // namespace

std::optional<std::filesystem::path> ToPath(const std::string& FileName) {
    if (FileName.empty()) return std::nullopt;
#ifdef _WIN32
    // Windows names are UTF-16; the system's own decoder decides what is valid UTF-8.
    if (FileName.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int Bytes = static_cast<int>(FileName.size());
    const int Units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, FileName.data(), Bytes, nullptr, 0);
    if (Units <= 0) return std::nullopt;
    std::wstring Wide(static_cast<std::size_t>(Units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, FileName.data(), Bytes, Wide.data(), Units);
    return std::filesystem::path(std::move(Wide));
#else
    return std::filesystem::path(FileName);
#endif
}

bool FileExists(const std::string& FileName) {
    const std::optional<fs::path> Path = ToPath(FileName);
    if (!Path) return false;
#ifdef _WIN32
    // The system's own test: the C runtime's stat fails for the reserved device names (NUL, CON,
    // COM1, nul.bmp), which exist as a FIFO does on Linux and must be refused when opened.
    const DWORD Attributes = GetFileAttributesW(Path->c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
    std::error_code Error;
    const auto Status = fs::status(*Path, Error);
    return !Error && fs::exists(Status) && !fs::is_directory(Status);
#endif
}

bool RemoveFile(const std::string& FileName) {
    const std::optional<fs::path> Path = ToPath(FileName);
    std::error_code Error;
    return Path && fs::remove(*Path, Error);
}

TReadFile::TReadFile(const std::string& FileName) {
    FHandle = OpenName(FileName, READ_FLAGS);
    if (FHandle < 0) throw EFOpenError(FileName, SystemReason(errno));
    TStat Info{};
    if (StatHandle(FHandle, Info) != 0) {
        const int Error = errno;
        CloseNative(FHandle);
        throw EFOpenError(FileName, SystemReason(Error));
    }
    if (!IsRegular(Info) || Info.st_size < 0) {
        CloseNative(FHandle);
        throw EFOpenError(FileName, NOT_A_REGULAR_FILE);
    }
    FSize = static_cast<std::uint64_t>(Info.st_size);
}

TReadFile::~TReadFile() { CloseNative(FHandle); }

void TReadFile::ReadExactly(void* Buffer, std::size_t Count) {
    auto* Target = static_cast<std::uint8_t*>(Buffer);
    while (Count > 0) {
        const long long Got = ReadSome(FHandle, Target, Count);
        if (Got < 0 && errno == EINTR) continue;
        if (Got <= 0) throw EReadError();
        Target += Got;
        Count -= static_cast<std::size_t>(Got);
    }
}

void TReadFile::ReadExactlyAt(void* Buffer, std::size_t Count, std::uint64_t Offset) const {
    auto* Target = static_cast<std::uint8_t*>(Buffer);
    while (Count > 0) {
        const long long Got = ReadSomeAt(FHandle, Target, Count, Offset);
        if (Got < 0 && errno == EINTR) continue;
        if (Got <= 0) throw EReadError();
        Target += Got;
        Offset += static_cast<std::uint64_t>(Got);
        Count -= static_cast<std::size_t>(Got);
    }
}

void WriteWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data) {
    THandle File(OpenName(FileName, CREATE_FLAGS));
    TStat Info{};
    if (File.Get() < 0 || StatHandle(File.Get(), Info) != 0 || !IsRegular(Info)) throw EFCreateError(FileName);
    WriteAll(File.Get(), Data);
    if (!File.Close()) throw EWriteError();
}

void ReplaceWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data) {
    ReplaceWholeFile(FileName, Data.size(), [Data](TFileSink& Sink) { Sink.Write(Data); });
}

void ReplaceWholeFile(const std::string& FileName, const std::uint64_t Size, const TFileContent& Content) {
    const std::optional<fs::path> Path = ToPath(FileName);
    const std::optional<fs::path> Target = Path ? ResolveLinks(*Path) : std::nullopt;
    if (!Target || !MayReplace(*Target)) throw EFCreateError(FileName);
    TStat Old{};
    const bool IsFile = StatEntry(*Target, Old) == 0 && IsRegular(Old);
    // A rename would leave the file's other names with the old content.
    if (IsFile && Old.st_nlink > 1) return WriteInPlace(FileName, *Target, Size, Content);
    if (!ReplaceThroughTemporary(FileName, *Target, IsFile ? &Old : nullptr, Size, Content)) {
        if (!IsFile) throw EFCreateError(FileName);
        WriteInPlace(FileName, *Target, Size, Content);
    }
}
