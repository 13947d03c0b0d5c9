#include "sysutils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
using TStat = struct _stat64;
using TMode = int;
int OpenNative(const fs::path& Path, int Flags) { return _wopen(Path.c_str(), Flags | _O_BINARY, _S_IREAD | _S_IWRITE); }
int StatHandle(int Handle, TStat& Info) { return _fstat64(Handle, &Info); }
bool IsRegular(const TStat& Info) { return (Info.st_mode & _S_IFMT) == _S_IFREG; }
// _read, _write and ReadFile count in 32 bits and return an int or a DWORD: a call asks for at most 1 GiB, and
// the loops around them ask again for the rest.
constexpr std::size_t MAX_CALL_BYTES = 0x40000000;
unsigned CallBytes(const std::size_t Count) { return static_cast<unsigned>(std::min(Count, MAX_CALL_BYTES)); }
long long ReadSome(int Handle, void* Buffer, std::size_t Count) { return _read(Handle, Buffer, CallBytes(Count)); }
// Reads and writes with an offset of their own, as pread and pwrite do.
OVERLAPPED At(const std::uint64_t Offset) {
    OVERLAPPED Where{};
    Where.Offset = static_cast<DWORD>(Offset);
    Where.OffsetHigh = static_cast<DWORD>(Offset >> 32);
    return Where;
}
HANDLE SystemHandle(int Handle) { return reinterpret_cast<HANDLE>(_get_osfhandle(Handle)); }
long long ReadSomeAt(int Handle, void* Buffer, std::size_t Count, std::uint64_t Offset) {
    OVERLAPPED Where = At(Offset);
    DWORD Got = 0;
    if (!ReadFile(SystemHandle(Handle), Buffer, CallBytes(Count), &Got, &Where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return Got;
}
long long WriteSomeAt(int Handle, const void* Buffer, std::size_t Count, std::uint64_t Offset) {
    OVERLAPPED Where = At(Offset);
    DWORD Wrote = 0;
    if (WriteFile(SystemHandle(Handle), Buffer, CallBytes(Count), &Wrote, &Where)) return Wrote;
    errno = EIO;
    return -1;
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
using TMode = mode_t;
int OpenNative(const fs::path& Path, int Flags) { return ::open(Path.c_str(), Flags | O_CLOEXEC, 0666); }
int StatHandle(int Handle, TStat& Info) { return ::fstat(Handle, &Info); }
bool IsRegular(const TStat& Info) { return S_ISREG(Info.st_mode); }
long long ReadSome(int Handle, void* Buffer, std::size_t Count) { return ::read(Handle, Buffer, Count); }
long long ReadSomeAt(int Handle, void* Buffer, std::size_t Count, std::uint64_t Offset) {
    return ::pread(Handle, Buffer, Count, static_cast<off_t>(Offset));
}
long long WriteSomeAt(int Handle, const void* Buffer, std::size_t Count, std::uint64_t Offset) {
    return ::pwrite(Handle, Buffer, Count, static_cast<off_t>(Offset));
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
    explicit THandle(int Handle = -1) : FHandle(Handle) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    int Get() const { return FHandle; }
    void Reset(const int Handle) {
        Close();
        FHandle = Handle;
    }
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

void WriteAllAt(int Handle, std::span<const std::uint8_t> Data, std::uint64_t Offset) {
    LetFileSizeLimitFailTheWrite();
    while (!Data.empty()) {
        const long long Written = WriteSomeAt(Handle, Data.data(), Data.size(), Offset);
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) throw EWriteError();
        Data = Data.subspan(static_cast<std::size_t>(Written));
        Offset += static_cast<std::uint64_t>(Written);
    }
}

// Writes the bytes from From up to To of the pieces Content hands it, each at its own offset in the file.
class TRangeSink final : public TFileSink {
public:
    TRangeSink(const int Handle, const std::uint64_t From, const std::uint64_t To)
        : FHandle(Handle), FFrom(From), FTo(To) {}
    void Write(const std::span<const std::uint8_t> Piece) override {
        const std::uint64_t Start = FHanded;
        FHanded += Piece.size();
        const std::uint64_t Low = std::max(Start, FFrom);
        const std::uint64_t High = std::min(FHanded, FTo);
        if (Low < High) {
            const auto Skipped = static_cast<std::size_t>(Low - Start);
            WriteAllAt(FHandle, Piece.subspan(Skipped, static_cast<std::size_t>(High - Low)), Low);
        }
    }
    std::uint64_t Handed() const { return FHanded; }

private:
    int FHandle;
    std::uint64_t FFrom;
    std::uint64_t FTo;
    std::uint64_t FHanded = 0;
};

// Writes the bytes from From up to To of the Size bytes Content hands; Content must hand exactly Size.
void WriteContent(const int Handle, const std::uint64_t Size, const TFileContent& Content, const std::uint64_t From,
                  const std::uint64_t To) {
    TRangeSink Sink(Handle, From, To);
    Content(Sink);
    if (Sink.Handed() != Size) throw EWriteError();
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

// Tries temporary names beside Base until Take takes one, and returns it; "" with errno set by the last try.
std::string TakeTemporaryName(const std::string& Base, const std::function<bool(const std::string&)>& Take) {
    bool Short = false;
    // A few tries: one may go to the short name, and with random names a taken one is rare.
    constexpr int MAX_ATTEMPTS = 8;
    for (int Attempt = 0; Attempt < MAX_ATTEMPTS; ++Attempt) {
        const std::string Name = TemporaryNameFor(Base, Short);
        if (Take(Name)) return Name;
        if (errno != EEXIST && (errno != ENAMETOOLONG || Short)) break;
        Short = Short || errno == ENAMETOOLONG;
    }
    return {};
}

// A failure of the folder to take a new file or a rename, while the file itself may still be writable.
bool IsRefusal(const int Error) { return Error == EACCES || Error == EPERM; }

#ifdef _WIN32
// The folder of the name a save replaces; the rename writes through to the disk before it returns.
class TFolder {
public:
    explicit TFolder(fs::path Path) : FPath(std::move(Path)) {}
    bool IsOpen() const { return true; }
    std::optional<TStat> Entry(const std::string& Name) const {
        TStat Info{};
        if (_wstat64(PathOf(Name).c_str(), &Info) != 0) return std::nullopt;
        return Info;
    }
    int Open(const std::string& Name, const int Flags) const { return OpenNative(PathOf(Name), Flags); }
    // Windows makes no file without a name: the new file has its temporary name from the start.
    int CreateUnnamed(TMode) const {
        errno = EINVAL;
        return -1;
    }
    bool Link(int, const std::string&) const { return false; }
    int CreateNew(const std::string& Name, TMode) const { return OpenNative(PathOf(Name), CREATE_NEW_FLAGS); }
    bool Rename(const std::string& From, const std::string& To) const {
        if (MoveFileExW(PathOf(From).c_str(), PathOf(To).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return false;
    }
    void Remove(const std::string& Name) const { _wremove(PathOf(Name).c_str()); }
    void Flush() const {}
    // Names made from a path's own name, so always a path.
    fs::path PathOf(const std::string& Name) const { return FPath / *ToPath(Name); }

private:
    fs::path FPath;
};

// Whether a save may put its file at Name: nothing stands there yet, or a regular file it may replace. A folder,
// a device (the picture would vanish into it) and a file marked read-only are left as they are.
bool MayReplace(const TFolder& Folder, const std::string& Name, const std::optional<TStat>&) {
    const fs::path Path = Folder.PathOf(Name);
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
}

// The new file takes the folder's inherited access, as any new file there does.
struct TIdentity {};
TIdentity IdentityOf(const TFolder&, const std::string&, const TStat&) { return {}; }
void PassOn(int, const TIdentity&) {}
#else
// The folder of the name a save replaces, held open so that every step acts on the same folder.
class TFolder {
public:
    explicit TFolder(const fs::path& Path)
        : FPath(Path.empty() ? fs::path(".") : Path), FHandle(OpenFolder(FPath)) {}
    bool IsOpen() const { return FHandle.Get() >= 0; }
    // What stands at Name, a link not followed.
    std::optional<TStat> Entry(const std::string& Name) const {
        TStat Info{};
        if (::fstatat(FHandle.Get(), Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        return Info;
    }
    // Never through a link: a link at Name gives ELOOP.
    int Open(const std::string& Name, const int Flags) const {
        return ::openat(FHandle.Get(), Name.c_str(), Flags | O_NOFOLLOW | O_CLOEXEC);
    }
    // A file in the folder that has no name yet, so that a process that dies while writing it leaves nothing.
    // An ordinary user can be sure to name it later only through /proc; without it, or where the file system
    // makes no such file, -1.
    int CreateUnnamed(const TMode Mode) const {
        static const bool CanName = ::access("/proc/self/fd", X_OK) == 0;
        if (!CanName) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return ::openat(FHandle.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, Mode);
    }
    // Straight from the handle where the system lets the file's opener do that (root; anyone from Linux 6.10),
    // as it spares the look-up through /proc.
    bool Link(const int Handle, const std::string& Name) const {
        if (::linkat(Handle, "", FHandle.Get(), Name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT) return false;
        const std::string Self = "/proc/self/fd/" + std::to_string(Handle);
        return ::linkat(AT_FDCWD, Self.c_str(), FHandle.Get(), Name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    int CreateNew(const std::string& Name, const TMode Mode) const {
        return ::openat(FHandle.Get(), Name.c_str(), CREATE_NEW_FLAGS | O_CLOEXEC, Mode);
    }
    bool Rename(const std::string& From, const std::string& To) const {
        return ::renameat(FHandle.Get(), From.c_str(), FHandle.Get(), To.c_str()) == 0;
    }
    void Remove(const std::string& Name) const { ::unlinkat(FHandle.Get(), Name.c_str(), 0); }
    // Makes the rename itself survive a power cut. Some file systems cannot flush a folder; the file is
    // in place by then, so that is no reason to report a failed save.
    void Flush() const { ::fsync(FHandle.Get()); }
    // For the calls that take a path; relative where the folder's path is.
    fs::path PathOf(const std::string& Name) const { return FPath / Name; }

private:
    static int OpenFolder(const fs::path& Path) {
        const int Handle = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A folder we may write but not list can still take the file, though not be flushed.
        if (Handle < 0 && errno == EACCES) return ::open(Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return Handle;
    }
    fs::path FPath;
    THandle FHandle;
};

// Whether a save may put its file at Name: nothing stands there yet, a regular file, or a link, which is replaced.
// A folder, a device or FIFO (the picture would vanish into it or wait for a reader) are left as they are.
bool MayReplace(const TFolder&, const std::string&, const std::optional<TStat>& Old) {
    return !Old || IsRegular(*Old) || S_ISLNK(Old->st_mode);
}

constexpr const char* ACL_ATTRIBUTE = "system.posix_acl_access";
constexpr std::string_view USER_ATTRIBUTE = "user.";

// What a replaced regular file passes on to the one that takes its name. Its other extended attributes are the
// system's (security labels, file capabilities) and are not copied.
struct TIdentity {
    TStat Info{};
    std::vector<std::pair<std::string, std::string>> UserAttributes;
    std::optional<std::string> Acl;  // its access ACL, as the system stores it
    bool AclKnown = true;            // false: whether it has one could not be read
};

bool IsUnsupported(const int Error) { return Error == ENOTSUP || Error == EOPNOTSUPP; }

// What Read puts in a buffer, asked first for the size it needs; asked again where that grew in between.
// Nothing, with errno set, where Read fails.
std::optional<std::string> ReadSized(const std::function<ssize_t(char*, std::size_t)>& Read) {
    for (;;) {
        const ssize_t Size = Read(nullptr, 0);
        if (Size <= 0) return Size < 0 ? std::nullopt : std::optional<std::string>(std::string());
        std::string Value(static_cast<std::size_t>(Size), '\0');
        const ssize_t Got = Read(Value.data(), Value.size());
        if (Got >= 0) {
            Value.resize(static_cast<std::size_t>(Got));
            return Value;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

// Read by the entry's name, a link not followed: someone who could swap the file under that name between
// the calls could as well have put any file there before the save.
TIdentity IdentityOf(const TFolder& Folder, const std::string& Name, const TStat& Info) {
    TIdentity Identity{Info, {}, {}, true};
    const fs::path Path = Folder.PathOf(Name);
    const auto Attribute = [&Path](const std::string& Key) {
        return ReadSized(
            [&](char* Buffer, std::size_t Size) { return ::lgetxattr(Path.c_str(), Key.c_str(), Buffer, Size); });
    };
    const std::optional<std::string> Keys =
        ReadSized([&](char* Buffer, std::size_t Size) { return ::llistxattr(Path.c_str(), Buffer, Size); });
    if (!Keys) {
        Identity.AclKnown = IsUnsupported(errno);
        return Identity;
    }
    for (std::size_t At = 0; At < Keys->size();) {
        const std::string Key = Keys->c_str() + At;
        At += Key.size() + 1;
        if (Key == ACL_ATTRIBUTE) {
            Identity.Acl = Attribute(Key);
            Identity.AclKnown = Identity.Acl || errno == ENODATA;
        } else if (Key.starts_with(USER_ATTRIBUTE)) {
            // Only a reader of the file may read them; they grant no access, so one not read is only lost.
            if (std::optional<std::string> Value = Attribute(Key)) Identity.UserAttributes.emplace_back(Key, *Value);
        }
    }
    return Identity;
}

// False only where the file certainly has no such attribute.
bool HasAttribute(const int Handle, const char* Key) {
    return ::fgetxattr(Handle, Key, nullptr, 0) >= 0 || (errno != ENODATA && !IsUnsupported(errno));
}

// The rights the owning group has under an access ACL as the system stores it (a 4-byte version, then
// 8-byte entries of tag, rights and id, little-endian); none where the ACL names none.
mode_t GroupEntryOf(const std::string& Acl) {
    constexpr std::size_t HEADER_BYTES = 4;
    constexpr std::size_t ENTRY_BYTES = 8;
    constexpr unsigned GROUP_OBJ = 0x04;
    const auto Word = [&Acl](const std::size_t At) {
        return static_cast<unsigned>(static_cast<unsigned char>(Acl[At])) |
               static_cast<unsigned>(static_cast<unsigned char>(Acl[At + 1])) << 8;
    };
    for (std::size_t At = HEADER_BYTES; At + ENTRY_BYTES <= Acl.size(); At += ENTRY_BYTES) {
        if (Word(At) == GROUP_OBJ) return static_cast<mode_t>(Word(At + 2) & 07);
    }
    return 0;
}

// The old file's mode, narrowed wherever what limited its access did not pass on: a set-id bit loses its
// meaning with the owner or group it named; group bits given to another group may reach no further than
// others; where the ACL did not pass on, they show no more than the owning group had under it.
mode_t ModeFor(const TIdentity& Old, const bool OwnerKept, const bool GroupKept, const bool AclKept) {
    mode_t Mode = Old.Info.st_mode & 07777;
    mode_t Group = Mode & S_IRWXG;
    if (!OwnerKept) Mode &= ~static_cast<mode_t>(S_ISUID);
    if (!GroupKept) {
        Mode &= ~static_cast<mode_t>(S_ISGID);
        Group &= (Mode & S_IRWXO) << 3;
    }
    // With an ACL, the group bits are its mask, open to each of its entries.
    if (!Old.AclKnown || (!AclKept && !Old.Acl)) Group = 0;
    if (Old.Acl && !AclKept) Group &= GroupEntryOf(*Old.Acl) << 3;
    return (Mode & ~static_cast<mode_t>(S_IRWXG)) | Group;
}

// Owner first: a change of owner clears the set-user and set-group bits, which the mode then puts back. The
// attributes before the mode: the owner may need the write right the old mode may lack. Either owner or group
// may be refused to a process that is not the owner; the group alone may then still be ours to give.
void PassOn(const int Handle, const TIdentity& Old) {
    const bool OwnerKept = ::fchown(Handle, Old.Info.st_uid, Old.Info.st_gid) == 0;
    const bool GroupKept = OwnerKept || ::fchown(Handle, static_cast<uid_t>(-1), Old.Info.st_gid) == 0;
    for (const auto& [Key, Value] : Old.UserAttributes) {
        if (::fsetxattr(Handle, Key.c_str(), Value.data(), Value.size(), 0) != 0) {
            // One the file system or a quota refuses is lost; none of them grants access.
        }
    }
    // A new file may come with the folder's default ACL, which the old file did not have. Asked first, as a
    // removal writes to the disk even where there is nothing to remove.
    const bool AclKept = Old.Acl ? ::fsetxattr(Handle, ACL_ATTRIBUTE, Old.Acl->data(), Old.Acl->size(), 0) == 0
                                 : !HasAttribute(Handle, ACL_ATTRIBUTE) || ::fremovexattr(Handle, ACL_ATTRIBUTE) == 0;
    if (::fchmod(Handle, ModeFor(Old, OwnerKept, GroupKept, AclKept)) != 0) {
        // A file system without modes keeps its own; the file was made private.
    }
}
#endif

// The new file that takes the name once it is complete. Where the system allows it, it has no name while it is
// written, so a process that dies half-way leaves nothing; it gets a temporary name beside the old file only
// when it is complete, and loses it again if it does not take the name.
class TNewFile {
public:
    TNewFile(const TFolder& Folder, std::string Base) : FFolder(Folder), FBase(std::move(Base)) {}
    ~TNewFile() {
        FFile.Close();
        if (!FTemporaryName.empty()) FFolder.Remove(FTemporaryName);
    }
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    // False, with errno set, where the folder takes no new file.
    bool Create(const TMode Mode) {
        FFile.Reset(FFolder.CreateUnnamed(Mode));
        if (FFile.Get() >= 0) return true;
        FTemporaryName = TakeTemporaryName(FBase, [this, Mode](const std::string& Name) {
            FFile.Reset(FFolder.CreateNew(Name, Mode));
            return FFile.Get() >= 0;
        });
        return FFile.Get() >= 0;
    }
    int Handle() const { return FFile.Get(); }
    // Gives the complete file its temporary name, if it has none yet, and closes it. False, with errno set,
    // where the folder refuses the name.
    bool Name() {
        if (FTemporaryName.empty()) {
            FTemporaryName =
                TakeTemporaryName(FBase, [this](const std::string& Name) { return FFolder.Link(Handle(), Name); });
            if (FTemporaryName.empty()) return false;
        }
        if (!FFile.Close()) throw EWriteError();
        return true;
    }
    // False, with errno set, where the folder refuses the rename.
    bool TakeTheName() {
        if (!FFolder.Rename(FTemporaryName, FBase)) return false;
        FTemporaryName.clear();
        return true;
    }

private:
    const TFolder& FFolder;
    std::string FBase;
    THandle FFile;
    std::string FTemporaryName;
};

// Writes the content to a new file beside Base, flushes it to the disk and renames it over Base. Returns false,
// leaving nothing behind, where the folder refuses the new file or the rename.
bool ReplaceThroughNewFile(const std::string& FileName, const TFolder& Folder, const std::string& Base,
                           const TIdentity* Old, const std::uint64_t Size, const TFileContent& Content) {
    TNewFile File(Folder, Base);
    // Private until the old file's identity is put on it, so what a 0600 file held is never open to others.
    bool Done = File.Create(Old != nullptr ? 0600 : 0666);
    if (Done) {
        WriteContent(File.Handle(), Size, Content, 0, Size);
        if (Old != nullptr) PassOn(File.Handle(), *Old);
        if (FlushNative(File.Handle()) != 0) throw EWriteError();
        Done = File.Name() && File.TakeTheName();
    }
    if (!Done) {
        if (IsRefusal(errno)) return false;
        throw EFCreateError(FileName);
    }
    Folder.Flush();
    return true;
}

// Overwrites the file itself, so it keeps its links and identity. The part beyond the old end goes first: where
// space runs out there, the file is cut back to its old size, and its bytes and the disk are as they were.
void WriteInPlace(const std::string& FileName, const TFolder& Folder, const std::string& Base,
                  const std::uint64_t Size, const TFileContent& Content) {
    THandle File(Folder.Open(Base, OVERWRITE_FLAGS));
    TStat Info{};
    if (File.Get() < 0 || StatHandle(File.Get(), Info) != 0 || !IsRegular(Info) || Info.st_size < 0)
        throw EFCreateError(FileName);
    const auto OldSize = static_cast<std::uint64_t>(Info.st_size);
    if (Size > OldSize) {
        try {
            WriteContent(File.Get(), Size, Content, OldSize, Size);
        } catch (...) {
            static_cast<void>(TruncateNative(File.Get(), OldSize));
            throw;
        }
    }
    WriteContent(File.Get(), Size, Content, 0, std::min(Size, OldSize));
    if ((Size < OldSize && TruncateNative(File.Get(), Size) != 0) || FlushNative(File.Get()) != 0 || !File.Close())
        throw EWriteError();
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
    WriteAllAt(File.Get(), Data, 0);
    if (!File.Close()) throw EWriteError();
}

void ReplaceWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data, const TReadOnlyFile ReadOnly) {
    ReplaceWholeFile(FileName, Data.size(), [Data](TFileSink& Sink) { Sink.Write(Data); }, ReadOnly);
}

void ReplaceWholeFile(const std::string& FileName, const std::uint64_t Size, const TFileContent& Content,
                      const TReadOnlyFile ReadOnly) {
    const std::optional<fs::path> Path = ToPath(FileName);
    if (!Path) throw EFCreateError(FileName);
    const TFolder Folder(Path->parent_path());
    const std::string Base = Utf8Name(*Path);
    if (Base.empty() || !Folder.IsOpen()) throw EFCreateError(FileName);
    const std::optional<TStat> Old = Folder.Entry(Base);
    const bool IsFile = Old && IsRegular(*Old);
    const bool NoOneMayWrite = IsFile && (Old->st_mode & 0222) == 0;
    if (!MayReplace(Folder, Base, Old) || (NoOneMayWrite && ReadOnly == TReadOnlyFile::Keep))
        throw EFCreateError(FileName);
    const std::optional<TIdentity> Identity = IsFile ? std::optional(IdentityOf(Folder, Base, *Old)) : std::nullopt;
    if (ReplaceThroughNewFile(FileName, Folder, Base, Identity ? &*Identity : nullptr, Size, Content)) return;
    // The folder refuses the new file or the rename, while the file itself may still be writable.
    if (!IsFile) throw EFCreateError(FileName);
    WriteInPlace(FileName, Folder, Base, Size, Content);
}
