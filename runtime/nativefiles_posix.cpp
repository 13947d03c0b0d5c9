#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include "nativefiles.h"
#include "sysutils.h"

namespace fs = std::filesystem;

namespace NativeFiles {

namespace {

// O_NONBLOCK keeps the open of a FIFO from waiting for the other end; it is refused right after.
// O_NOCTTY keeps a terminal at the name from becoming the program's.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY;
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY;
constexpr int CREATE_NEW_FLAGS = O_WRONLY | O_CREAT | O_EXCL;
constexpr int OVERWRITE_FLAGS = O_WRONLY | O_NONBLOCK | O_NOCTTY;

int Open(const fs::path& Path, const int Flags) { return ::open(Path.c_str(), Flags | O_CLOEXEC, 0666); }

TStatus StatusFrom(const struct stat& Info) {
    return {S_ISREG(Info.st_mode), S_ISLNK(Info.st_mode), S_ISDIR(Info.st_mode), Info.st_size,
            Info.st_mode & 07777U,  Info.st_uid,          Info.st_gid,           Info.st_dev,
            Info.st_ino};
}

// A file-size limit signals the writer, and by default that ends the program; ignored, the write fails
// with EFBIG and becomes the write error. A handler someone else installed is left alone.
void LetFileSizeLimitFailTheWrite() {
    static const bool Done = [] {
        struct sigaction Current {};
        if (::sigaction(SIGXFSZ, nullptr, &Current) == 0 && Current.sa_handler == SIG_DFL) {
            ::signal(SIGXFSZ, SIG_IGN);
        }
        return true;
    }();
    static_cast<void>(Done);
}

constexpr const char* ACL_ATTRIBUTE = "system.posix_acl_access";
constexpr std::string_view USER_ATTRIBUTE = "user.";

// What a replaced regular file passes on to the one that takes its name. Its other extended attributes are the
// system's (security labels, file capabilities) and are not copied.
struct TIdentity {
    TStatus Info{};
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

// The old file, opened once through the folder and never through a link, so that what is read is the file
// the entry showed, whatever is renamed above the folder meanwhile. A file the process may not read is
// opened as a path only, which opens nothing of it; its attributes are then read through /proc.
class TOldFile {
public:
    TOldFile(const int Folder, const std::string& Name) {
        FHandle.Reset(::openat(Folder, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (FHandle.Get() < 0 && (errno == EACCES || errno == EPERM)) {
            FHandle.Reset(::openat(Folder, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            FByPath = "/proc/self/fd/" + std::to_string(FHandle.Get());
        }
    }
    int Get() const { return FHandle.Get(); }
    ssize_t List(char* Buffer, const std::size_t Size) const {
        return FByPath.empty() ? ::flistxattr(Get(), Buffer, Size) : ::listxattr(FByPath.c_str(), Buffer, Size);
    }
    ssize_t Read(const std::string& Key, char* Buffer, const std::size_t Size) const {
        return FByPath.empty() ? ::fgetxattr(Get(), Key.c_str(), Buffer, Size)
                               : ::getxattr(FByPath.c_str(), Key.c_str(), Buffer, Size);
    }

private:
    THandle FHandle;
    std::string FByPath;
};

// Nothing, with errno set, where the file at Name is not the one Seen.
std::optional<TIdentity> ReadIdentity(const int Folder, const std::string& Name, const TStatus& Seen) {
    const TOldFile File(Folder, Name);
    const std::optional<TStatus> Info = File.Get() < 0 ? std::nullopt : StatusOf(File.Get());
    if (!Info) return std::nullopt;
    if (!Info->Regular || !SameFile(*Info, Seen)) {
        errno = EAGAIN;
        return std::nullopt;
    }
    TIdentity Identity{*Info, {}, {}, true};
    const auto Attribute = [&File](const std::string& Key) {
        return ReadSized([&](char* Buffer, std::size_t Size) { return File.Read(Key, Buffer, Size); });
    };
    const std::optional<std::string> Keys =
        ReadSized([&](char* Buffer, std::size_t Size) { return File.List(Buffer, Size); });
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
    mode_t Mode = Old.Info.Mode & 07777;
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
    const bool OwnerKept = ::fchown(Handle, Old.Info.Owner, Old.Info.Group) == 0;
    const bool GroupKept = OwnerKept || ::fchown(Handle, static_cast<uid_t>(-1), Old.Info.Group) == 0;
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

// File systems that write every overwrite to new blocks, so that no space can be set aside for it.
bool CopiesOnWrite(const int Handle) {
    constexpr unsigned long long BCACHEFS_MAGIC = 0xca451a4e;
    constexpr unsigned long long ZFS_MAGIC = 0x2fc12fc1;
    struct statfs Info {};
    if (::fstatfs(Handle, &Info) != 0) return true;
    const auto Type = static_cast<unsigned long long>(Info.f_type);
    return Type == BTRFS_SUPER_MAGIC || Type == BCACHEFS_MAGIC || Type == ZFS_MAGIC || Type == NILFS_SUPER_MAGIC;
}

// The holes of a sparse file's first Size bytes, as offset and length.
std::vector<std::pair<off_t, off_t>> HolesOf(const int Handle, const std::uint64_t Size) {
    std::vector<std::pair<off_t, off_t>> Holes;
    const auto End = static_cast<off_t>(Size);
    for (off_t At = 0; At < End;) {
        const off_t Hole = ::lseek(Handle, At, SEEK_HOLE);
        if (Hole < 0 || Hole >= End) break;
        off_t Data = ::lseek(Handle, Hole, SEEK_DATA);
        if (Data < 0 || Data > End) Data = End;
        Holes.emplace_back(Hole, Data - Hole);
        At = Data;
    }
    return Holes;
}

int OpenFolder(const fs::path& Path) {
    const int Handle = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder we may write but not list can still take the file, though not be flushed.
    if (Handle < 0 && errno == EACCES) return ::open(Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return Handle;
}

}  // namespace

std::string ReasonOf(const int Error) { return std::generic_category().message(Error); }

std::optional<TStatus> StatusOfName(const fs::path& Path) {
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) != 0) return std::nullopt;
    return StatusFrom(Info);
}

int OpenToRead(const fs::path& Path) { return Open(Path, READ_FLAGS); }
int OpenToCreate(const fs::path& Path) { return Open(Path, CREATE_FLAGS); }

std::optional<TStatus> StatusOf(const int Handle) {
    struct stat Info {};
    if (::fstat(Handle, &Info) != 0) return std::nullopt;
    return StatusFrom(Info);
}

long long ReadSomeAt(const int Handle, void* Buffer, const std::size_t Count, const std::uint64_t Offset) {
    return ::pread(Handle, Buffer, Count, static_cast<off_t>(Offset));
}
long long WriteSomeAt(const int Handle, const void* Buffer, const std::size_t Count, const std::uint64_t Offset) {
    LetFileSizeLimitFailTheWrite();
    return ::pwrite(Handle, Buffer, Count, static_cast<off_t>(Offset));
}
int Close(const int Handle) { return ::close(Handle); }
int Flush(const int Handle) { return ::fsync(Handle); }
int Truncate(const int Handle, const std::uint64_t Size) { return ::ftruncate(Handle, static_cast<off_t>(Size)); }

// Blocks for the whole range, beyond the old end too, the file's size unchanged. A reservation that runs out
// of space part-way gives back what it took: the holes it filled and what lies beyond the old end.
TReserved ReserveForOverwrite(const int Handle, const std::uint64_t OldSize, const std::uint64_t Size) {
    if (CopiesOnWrite(Handle)) return TReserved::NoPromise;
    const std::vector<std::pair<off_t, off_t>> Holes = HolesOf(Handle, std::min(OldSize, Size));
    if (Size == 0 || ::fallocate(Handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(Size)) == 0)
        return TReserved::Reserved;
    const int Error = errno;
    if (Error == EOPNOTSUPP || Error == ENOSYS) return TReserved::NoPromise;
    constexpr int GIVE_BACK = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
    for (const auto& [Offset, Length] : Holes) static_cast<void>(::fallocate(Handle, GIVE_BACK, Offset, Length));
    if (Size > OldSize)
        static_cast<void>(
            ::fallocate(Handle, GIVE_BACK, static_cast<off_t>(OldSize), static_cast<off_t>(Size - OldSize)));
    errno = Error;
    return TReserved::Failed;
}

std::optional<std::uint64_t> FreeSpace(const int Handle) {
    struct statvfs Info {};
    if (::fstatvfs(Handle, &Info) != 0) return std::nullopt;
    // Root may use the blocks kept back for it.
    const fsblkcnt_t Blocks = ::geteuid() == 0 ? Info.f_bfree : Info.f_bavail;
    return static_cast<std::uint64_t>(Blocks) * Info.f_frsize;
}

// Another writer holds it for as long as one write of a report takes; a process that keeps it longer is not
// waited for.
bool LockExclusive(const int Handle) {
    constexpr int TRIES = 2000;
    constexpr auto PAUSE = std::chrono::milliseconds(1);
    for (int Try = 0; Try < TRIES; ++Try) {
        if (::flock(Handle, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        std::this_thread::sleep_for(PAUSE);
    }
    return false;
}

// Held open, so that every step acts on the same folder.
struct TFolder::TState {
    fs::path Path;
    THandle Handle;
    TStatus Info;
};

TFolder::TFolder(const fs::path& Path) : FState(std::make_unique<TState>()) {
    FState->Path = Path.empty() ? fs::path(".") : Path;
    FState->Handle.Reset(OpenFolder(FState->Path));
    const std::optional<TStatus> Info = IsOpen() ? StatusOf(FState->Handle.Get()) : std::nullopt;
    if (!Info) FState->Handle.Reset(-1);
    if (Info) FState->Info = *Info;
}

TFolder::~TFolder() = default;

bool TFolder::IsOpen() const { return FState->Handle.Get() >= 0; }

std::optional<TStatus> TFolder::Entry(const std::string& Name) const {
    struct stat Info {};
    if (::fstatat(FState->Handle.Get(), Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return StatusFrom(Info);
}

// Anything but a folder: a link, a FIFO, a socket or a device is replaced by the new file as deleting it first
// would have done, never opened.
bool TFolder::MayReplace(const std::string&, const std::optional<TStatus>& Old) const {
    if (!Old || !Old->Folder) return true;
    errno = EISDIR;
    return false;
}

// The kernel's rule for an open that creates (fs.protected_regular), kept whatever the system's setting: in a
// sticky folder everyone may write, a file of neither this user nor the folder's owner may be planted.
bool TFolder::Protects(const TStatus& Old) const {
    const TStatus& Folder = FState->Info;
    const bool Shared = (Folder.Mode & S_ISVTX) != 0 && (Folder.Mode & S_IWOTH) != 0;
    return Shared && Old.Owner != ::geteuid() && Old.Owner != Folder.Owner;
}

bool TFolder::MayWrite(const std::string& Name) const {
    return ::faccessat(FState->Handle.Get(), Name.c_str(), W_OK, AT_EACCESS) == 0;
}

// A folder opened as a path only tells nothing of its flags.
bool TFolder::AppendOnly() const {
    int Flags = 0;
    return ::ioctl(FState->Handle.Get(), FS_IOC_GETFLAGS, &Flags) == 0 && (Flags & FS_APPEND_FL) != 0;
}

std::optional<TPassOn> TFolder::IdentityOf(const std::string& Name, const TStatus& Old) const {
    std::optional<TIdentity> Identity = ReadIdentity(FState->Handle.Get(), Name, Old);
    if (!Identity) return std::nullopt;
    return [Identity = std::move(*Identity)](const int Handle) { PassOn(Handle, Identity); };
}

// Never through a link: a link at Name gives ELOOP.
int TFolder::OpenToOverwrite(const std::string& Name) const {
    return ::openat(FState->Handle.Get(), Name.c_str(), OVERWRITE_FLAGS | O_NOFOLLOW | O_CLOEXEC);
}

// An ordinary user can be sure to name it later only through /proc; without it, or where the file system
// makes no such file, -1.
int TFolder::CreateUnnamed(const unsigned Mode) const {
    static const bool CanName = ::access("/proc/self/fd", X_OK) == 0;
    if (!CanName) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(FState->Handle.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(Mode));
}

// Straight from the handle where the system lets the file's opener do that (root; anyone from Linux 6.10),
// as it spares the look-up through /proc.
bool TFolder::Link(const int Handle, const std::string& Name) const {
    const int Folder = FState->Handle.Get();
    if (::linkat(Handle, "", Folder, Name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
    const std::string Self = "/proc/self/fd/" + std::to_string(Handle);
    return ::linkat(AT_FDCWD, Self.c_str(), Folder, Name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

int TFolder::CreateNew(const std::string& Name, const unsigned Mode) const {
    return ::openat(FState->Handle.Get(), Name.c_str(), CREATE_NEW_FLAGS | O_CLOEXEC, static_cast<mode_t>(Mode));
}

bool TFolder::Rename(const std::string& From, const std::string& To) const {
    return ::renameat(FState->Handle.Get(), From.c_str(), FState->Handle.Get(), To.c_str()) == 0;
}

void TFolder::Remove(const std::string& Name) const { ::unlinkat(FState->Handle.Get(), Name.c_str(), 0); }

// Makes the rename itself survive a power cut.
void TFolder::Flush() const { ::fsync(FState->Handle.Get()); }

}  // namespace NativeFiles

std::optional<std::filesystem::path> ToPath(const std::string& FileName) {
    if (FileName.empty()) return std::nullopt;
    return std::filesystem::path(FileName);
}

// Each of them the next open would otherwise take, and what the program writes to its standard error would go
// there: into a signal pipe or the display's socket.
void OpenMissingStandardStreams() {
    for (int Stream = STDIN_FILENO; Stream <= STDERR_FILENO; ++Stream) {
        if (::fcntl(Stream, F_GETFD) >= 0 || errno != EBADF) continue;
        const int Null = ::open("/dev/null", Stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (Null >= 0 && Null != Stream) ::close(Null);
    }
}

bool FileExists(const std::string& FileName) {
    const std::optional<fs::path> Path = ToPath(FileName);
    if (!Path) return false;
    std::error_code Error;
    const auto Status = fs::status(*Path, Error);
    return !Error && fs::exists(Status) && !fs::is_directory(Status);
}
