#pragma once

// The system's side of the file helpers, behind one interface: nativefiles_posix.cpp and nativefiles_windows.cpp
// implement it and the build takes the one for its system. sysutils.cpp holds what is the same everywhere.
// Failures come back as -1 or false (or no value) with errno set, as the C calls they wrap report them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace NativeFiles {

// What the helpers need to know of an open file or a folder's entry.
struct TStatus {
    bool Regular = false;
    bool Link = false;  // a symbolic link, as an entry shows it
    bool Folder = false;
    std::int64_t Size = 0;
    std::uint32_t Mode = 0;  // the permission bits
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;
    // Which file it is: the same pair is the same file.
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

// Whether two statuses are of one file.
inline bool SameFile(const TStatus& One, const TStatus& Other) {
    return One.Device == Other.Device && One.Inode == Other.Inode;
}

// The system's words for an errno value that a call here set ("No space left on device").
std::string ReasonOf(int Error);

// Descriptors of the C runtime on both systems. Count asks for at most what one call can do; the callers loop.
// What stands at Path, a link followed; nothing, with errno set, where nothing does.
std::optional<TStatus> StatusOfName(const std::filesystem::path& Path);
int OpenToRead(const std::filesystem::path& Path);    // never waits, never takes a terminal as the program's
int OpenToCreate(const std::filesystem::path& Path);  // created, or emptied where it exists
std::optional<TStatus> StatusOf(int Handle);
long long ReadSomeAt(int Handle, void* Buffer, std::size_t Count, std::uint64_t Offset);
long long WriteSomeAt(int Handle, const void* Buffer, std::size_t Count, std::uint64_t Offset);
int Close(int Handle);
int Flush(int Handle);  // the file's bytes to the disk
int Truncate(int Handle, std::uint64_t Size);

// How far the file system promises the blocks that overwriting a file's first Size bytes needs.
enum class TReserved {
    Reserved,   // every block is had, holes filled: the overwrite cannot run out of space
    NoPromise,  // the file system reserves nothing, or writes every overwrite to new blocks
    Failed      // too little space; the file's blocks are as they were, errno says why
};
TReserved ReserveForOverwrite(int Handle, std::uint64_t OldSize, std::uint64_t Size);
// The bytes the file system of the open file still gives this process; nothing where it does not say.
std::optional<std::uint64_t> FreeSpace(int Handle);
// Waits a while for an exclusive lock on the whole file, which closing it releases; false, with errno set, where
// another process keeps it.
bool LockExclusive(int Handle);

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
        const bool Closed = NativeFiles::Close(FHandle) == 0;
        FHandle = -1;
        return Closed;
    }

private:
    int FHandle;
};

// What a replaced regular file passes on to the new file that takes its name, applied to that file's handle.
using TPassOn = std::function<void(int Handle)>;

// The folder of the name a save replaces, and the steps a save takes in it, each by an entry's name.
class TFolder {
public:
    explicit TFolder(const std::filesystem::path& Path);
    ~TFolder();
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    bool IsOpen() const;
    // What stands at Name, a link not followed.
    std::optional<TStatus> Entry(const std::string& Name) const;
    // Whether a save may put its file at Name, where Old is what Entry found there.
    bool MayReplace(const std::string& Name, const std::optional<TStatus>& Old) const;
    // Whether the regular file Old is another user's in a folder shared with others, which nothing of ours
    // may write into or take the identity of.
    bool Protects(const TStatus& Old) const;
    // Whether this process may open the existing file at Name for writing.
    bool MayWrite(const std::string& Name) const;
    // Whether entries may be added to the folder but not removed or renamed.
    bool AppendOnly() const;
    // Read from the regular file Old at Name before the new file is made, through one handle of that very file;
    // nothing, with errno set, where Name is no longer the file Old.
    std::optional<TPassOn> IdentityOf(const std::string& Name, const TStatus& Old) const;
    // The existing file at Name opened to be written over, never through a link.
    int OpenToOverwrite(const std::string& Name) const;
    // A new file without a name, or -1 where the system or the folder makes none.
    int CreateUnnamed(unsigned Mode) const;
    // Gives the file that CreateUnnamed made the name Name, where nothing stands yet.
    bool Link(int Handle, const std::string& Name) const;
    // A new file at Name, where nothing stands yet.
    int CreateNew(const std::string& Name, unsigned Mode) const;
    // Renames From over To, as one step.
    bool Rename(const std::string& From, const std::string& To) const;
    void Remove(const std::string& Name) const;
    // Makes the renames in the folder last; a folder that cannot do that is no failure of the save.
    void Flush() const;

private:
    struct TState;  // the folder, as each system knows it
    std::unique_ptr<TState> FState;
};

}  // namespace NativeFiles
