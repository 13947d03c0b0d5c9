#include "sysutils.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "errors.h"
#include "nativefiles.h"

// What the save and the read do the same way on every system; what differs is in nativefiles_*.cpp.

namespace {

namespace fs = std::filesystem;
using namespace NativeFiles;

// -1 with errno set, as a failed open, for a name that is no path.
int OpenName(const std::string& FileName, int (*Open)(const fs::path&)) {
    const std::optional<fs::path> Path = ToPath(FileName);
    if (!Path) {
        errno = ENOENT;
        return -1;
    }
    return Open(*Path);
}

void WriteAllAt(int Handle, std::span<const std::uint8_t> Data, std::uint64_t Offset) {
    while (!Data.empty()) {
        const long long Written = WriteSomeAt(Handle, Data.data(), Data.size(), Offset);
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) throw EWriteError(Written < 0 ? ReasonOf(errno) : std::string());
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

// The new file that takes the name once it is complete. Where the system allows it, it has no name while it is
// written, so a process that dies half-way leaves nothing; it gets a temporary name beside the old file only
// when it is complete, and loses it again if it does not take the name.
class TNewFile {
public:
    // Without TemporaryNames, in a folder that would keep them, the file comes only to Base, straight from having
    // no name.
    TNewFile(const TFolder& Folder, std::string Base, const bool TemporaryNames)
        : FFolder(Folder), FBase(std::move(Base)), FTemporaryNames(TemporaryNames) {}
    ~TNewFile() {
        FFile.Close();
        if (!FTemporaryName.empty()) FFolder.Remove(FTemporaryName);
    }
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    // False, with errno set, where the folder takes no new file.
    bool Create(const unsigned Mode) {
        FFile.Reset(FFolder.CreateUnnamed(Mode));
        if (FFile.Get() >= 0 || !FTemporaryNames) return FFile.Get() >= 0;
        FTemporaryName = TakeTemporaryName(FBase, [this, Mode](const std::string& Name) {
            FFile.Reset(FFolder.CreateNew(Name, Mode));
            return FFile.Get() >= 0;
        });
        return FFile.Get() >= 0;
    }
    int Handle() const { return FFile.Get(); }
    // Gives the complete unnamed file the name Base, where nothing stands there, and closes it. False, with errno
    // set, where it has a temporary name or the folder refuses.
    bool NameStraight() {
        if (!FTemporaryName.empty()) {
            errno = EEXIST;
            return false;
        }
        if (!FFolder.Link(Handle(), FBase)) return false;
        if (!FFile.Close()) throw EWriteError(ReasonOf(errno));
        return true;
    }
    // Gives the complete file its temporary name, if it has none yet, and closes it. False, with errno set,
    // where the folder refuses the name.
    bool Name() {
        if (!FTemporaryNames) return false;
        if (FTemporaryName.empty()) {
            FTemporaryName =
                TakeTemporaryName(FBase, [this](const std::string& Name) { return FFolder.Link(Handle(), Name); });
            if (FTemporaryName.empty()) return false;
        }
        if (!FFile.Close()) throw EWriteError(ReasonOf(errno));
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
    bool FTemporaryNames;
    THandle FFile;
    std::string FTemporaryName;
};

// Where nothing stands at the name, the new file's only name is Base.
struct TNewName {
    bool Free;            // nothing stands at Base
    bool TemporaryNames;  // the folder lets a temporary name be removed again
};

// Writes the content to a new file beside Base, flushes it to the disk and puts it at Base: where nothing stands
// there, straight from having no name, else through a temporary name renamed over Base. Returns false, leaving
// nothing behind, where the folder refuses the new file or the rename.
bool ReplaceThroughNewFile(const std::string& FileName, const TFolder& Folder, const std::string& Base,
                           const TPassOn* Old, const TNewName Placing, const std::uint64_t Size,
                           const TFileContent& Content) {
    TNewFile File(Folder, Base, Placing.TemporaryNames);
    // Private until the old file's identity is put on it, so what a 0600 file held is never open to others.
    bool Done = File.Create(Old != nullptr ? 0600 : 0666);
    if (Done) {
        WriteContent(File.Handle(), Size, Content, 0, Size);
        if (Old != nullptr) (*Old)(File.Handle());
        if (NativeFiles::Flush(File.Handle()) != 0) throw EWriteError(ReasonOf(errno));
        Done = (Placing.Free && File.NameStraight()) || (File.Name() && File.TakeTheName());
    }
    if (!Done) {
        if (IsRefusal(errno)) return false;
        throw EFCreateError(FileName, ReasonOf(errno));
    }
    Folder.Flush();
    return true;
}

// What the in-place write's overwrites may need: every block of the new length is had first, or, where the file
// system promises none, the free space covers all of it; else the file stays as it was.
void ReserveOrRefuse(const int Handle, const std::uint64_t OldSize, const std::uint64_t Size) {
    switch (ReserveForOverwrite(Handle, OldSize, Size)) {
        case TReserved::Reserved:
            return;
        case TReserved::Failed:
            throw EWriteError(ReasonOf(errno));
        case TReserved::NoPromise: {
            const std::optional<std::uint64_t> Free = FreeSpace(Handle);
            if (!Free || *Free < Size) throw EWriteError(ReasonOf(ENOSPC));
            return;
        }
    }
}

// Overwrites the file Old itself, so it keeps its links and identity, once the space its overwrites need is had.
// The part beyond the old end goes first: where a write fails there, the file is cut back to its old size, its
// bytes as they were. With Lock, two such writers take turns.
void WriteInPlace(const std::string& FileName, const TFolder& Folder, const std::string& Base, const TStatus& Old,
                  const bool Lock, const std::uint64_t Size, const TFileContent& Content) {
    THandle File(Folder.OpenToOverwrite(Base));
    if (File.Get() < 0 || (Lock && !LockExclusive(File.Get()))) throw EFCreateError(FileName, ReasonOf(errno));
    // Read once the lock is held: the other writer may have changed the size.
    const std::optional<TStatus> Info = StatusOf(File.Get());
    if (!Info) throw EFCreateError(FileName, ReasonOf(errno));
    if (!Info->Regular || !SameFile(*Info, Old) || Info->Size < 0) throw EFCreateError(FileName, ReasonOf(EAGAIN));
    const auto OldSize = static_cast<std::uint64_t>(Info->Size);
    ReserveOrRefuse(File.Get(), OldSize, Size);
    if (Size > OldSize) {
        try {
            WriteContent(File.Get(), Size, Content, OldSize, Size);
        } catch (...) {
            static_cast<void>(Truncate(File.Get(), OldSize));
            throw;
        }
    }
    WriteContent(File.Get(), Size, Content, 0, std::min(Size, OldSize));
    if ((Size < OldSize && Truncate(File.Get(), Size) != 0) || NativeFiles::Flush(File.Get()) != 0 || !File.Close())
        throw EWriteError(ReasonOf(errno));
}

// What stands at a name, and for a regular file its identity, read from that very file.
struct TOldEntry {
    std::optional<TStatus> Status;
    std::optional<TPassOn> Identity;
    int Error = 0;  // why a regular file's identity could not be read
};

// Another writer may replace the file between the look at the entry and the open of the file: looked at again.
TOldEntry OldEntry(const TFolder& Folder, const std::string& Base) {
    constexpr int MAX_LOOKS = 8;
    for (int Look = 1;; ++Look) {
        TOldEntry Old{Folder.Entry(Base), std::nullopt, 0};
        if (!Old.Status || !Old.Status->Regular) return Old;
        Old.Identity = Folder.IdentityOf(Base, *Old.Status);
        if (Old.Identity || Look == MAX_LOOKS) {
            Old.Error = errno;
            return Old;
        }
    }
}

}  // namespace

bool RemoveFile(const std::string& FileName) {
    const std::optional<fs::path> Path = ToPath(FileName);
    std::error_code Error;
    return Path && fs::remove(*Path, Error);
}

// Anything but a regular file is refused unopened: opening a device can act (a serial line, a watchdog).
TReadFile::TReadFile(const std::string& FileName) {
    const std::optional<fs::path> Path = ToPath(FileName);
    if (!Path) throw EFOpenError(FileName, ReasonOf(ENOENT));
    const std::optional<TStatus> Seen = StatusOfName(*Path);
    if (!Seen) throw EFOpenError(FileName, ReasonOf(errno));
    if (!Seen->Regular) throw EFOpenError(FileName, NOT_A_REGULAR_FILE);
    FHandle = OpenToRead(*Path);
    if (FHandle < 0) throw EFOpenError(FileName, ReasonOf(errno));
    const std::optional<TStatus> Info = StatusOf(FHandle);
    if (!Info) {
        const int Error = errno;
        Close(FHandle);
        throw EFOpenError(FileName, ReasonOf(Error));
    }
    // What was opened is still the file the name showed.
    if (!Info->Regular || !SameFile(*Info, *Seen) || Info->Size < 0) {
        Close(FHandle);
        throw EFOpenError(FileName, NOT_A_REGULAR_FILE);
    }
    FSize = static_cast<std::uint64_t>(Info->Size);
}

TReadFile::~TReadFile() { Close(FHandle); }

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
    THandle File(OpenName(FileName, OpenToCreate));
    const std::optional<TStatus> Info = File.Get() < 0 ? std::nullopt : StatusOf(File.Get());
    if (!Info) throw EFCreateError(FileName, ReasonOf(errno));
    if (!Info->Regular) throw EFCreateError(FileName, NOT_A_REGULAR_FILE);
    WriteAllAt(File.Get(), Data, 0);
    if (!File.Close()) throw EWriteError(ReasonOf(errno));
}

void ReplaceWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data, const TReadOnlyFile ReadOnly) {
    ReplaceWholeFile(FileName, Data.size(), [Data](TFileSink& Sink) { Sink.Write(Data); }, ReadOnly);
}

void ReplaceWholeFile(const std::string& FileName, const std::uint64_t Size, const TFileContent& Content,
                      const TReadOnlyFile ReadOnly) {
    const std::optional<fs::path> Path = ToPath(FileName);
    if (!Path) throw EFCreateError(FileName, ReasonOf(ENOENT));
    const TFolder Folder(Path->parent_path());
    if (!Folder.IsOpen()) throw EFCreateError(FileName, ReasonOf(errno));
    const std::string Base = Utf8Name(*Path);
    if (Base.empty()) throw EFCreateError(FileName, ReasonOf(EISDIR));
    const auto [Old, Identity, IdentityError] = OldEntry(Folder, Base);
    if (!Folder.MayReplace(Base, Old)) throw EFCreateError(FileName, ReasonOf(errno));
    const bool IsFile = Old && Old->Regular;
    // A FIFO or a device at the report's name is someone's way of taking the report: it is left as it was.
    if (ReadOnly == TReadOnlyFile::Keep && Old && !IsFile && !Old->Link)
        throw EFCreateError(FileName, NOT_A_REGULAR_FILE);
    // Another user's file planted in a shared folder gets nothing of ours, neither our bytes nor our file its
    // owner. The report keeps a file the process could not open for writing, as a plain open would.
    if (IsFile && Folder.Protects(*Old)) throw EFCreateError(FileName, ReasonOf(EACCES));
    const bool NoOneMayWrite = IsFile && (Old->Mode & 0222) == 0;
    if (IsFile && ReadOnly == TReadOnlyFile::Keep && (NoOneMayWrite || !Folder.MayWrite(Base)))
        throw EFCreateError(FileName, ReasonOf(NoOneMayWrite ? EACCES : errno));
    // An append-only folder takes a new name but would keep a temporary one: an existing file is written in place.
    const TNewName Placing{!Old, !Folder.AppendOnly()};
    if (Placing.Free || Placing.TemporaryNames) {
        if (IsFile && !Identity) throw EFCreateError(FileName, ReasonOf(IdentityError));
        if (ReplaceThroughNewFile(FileName, Folder, Base, Identity ? &*Identity : nullptr, Placing, Size, Content))
            return;
    } else {
        errno = EPERM;
    }
    // The folder refuses the new file or the rename, while the file itself may still be writable.
    if (!IsFile) throw EFCreateError(FileName, ReasonOf(errno));
    WriteInPlace(FileName, Folder, Base, *Old, ReadOnly == TReadOnlyFile::Keep, Size, Content);
}
