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
    std::int64_t Size = 0;
    std::uint32_t Mode = 0;  // the permission bits
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;
};

// Descriptors of the C runtime on both systems. Count asks for at most what one call can do; the callers loop.
int OpenToRead(const std::filesystem::path& Path);    // a FIFO at the name is not waited for
int OpenToCreate(const std::filesystem::path& Path);  // created, or emptied where it exists
std::optional<TStatus> StatusOf(int Handle);
long long ReadSomeAt(int Handle, void* Buffer, std::size_t Count, std::uint64_t Offset);
long long WriteSomeAt(int Handle, const void* Buffer, std::size_t Count, std::uint64_t Offset);
int Close(int Handle);
int Flush(int Handle);  // the file's bytes to the disk
int Truncate(int Handle, std::uint64_t Size);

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
    // Read from the regular file Old at Name before the new file is made.
    TPassOn IdentityOf(const std::string& Name, const TStatus& Old) const;
    // The existing file at Name opened to be written over, never through a link.
    int OpenToOverwrite(const std::string& Name) const;
    // A new file without a name, or -1 where the system or the folder makes none.
    int CreateUnnamed(unsigned Mode) const;
    // Gives the file that CreateUnnamed made the name Name.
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
