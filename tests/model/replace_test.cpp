// What a replacing save keeps of the file it replaces, what it leaves alone, and what it leaves behind when it
// fails or is killed.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "errors.h"
#include "scratch_dir.h"
#include "sysutils.h"

namespace fs = std::filesystem;

namespace {

// One entry of a folder tree, as far as a save may change it.
struct TEntry {
    char Kind = '?';  // 'f' file, 'd' folder, 'l' link, '?' anything else
    mode_t Mode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
    ino_t Inode = 0;
    nlink_t Links = 0;
    std::string LinkTarget;
    std::vector<std::uint8_t> Bytes;
    // Every extended attribute by name, and for a file with an access ACL what getfacl shows of it.
    std::map<std::string, std::string> Attributes;
};

// A program run to its end: its exit code (-1 where it did not end within a minute) and what it wrote to its output.
struct TRun {
    int Code = -1;
    std::string Output;
};

TRun Run(const std::vector<std::string>& Arguments) {
    TChild Child(Arguments, {}, fs::current_path(), {.Capture = true});
    const std::optional<int> Status = Child.WaitFor(std::chrono::seconds(60));
    return {Status.value_or(-1), Status ? Child.Output() : std::string()};
}

// A system tool, where the search path of an ordinary user may not lead.
std::optional<std::string> Tool(const std::string& Name) {
    if (const std::optional<fs::path> Found = FindProgram(Name)) return Found->string();
    for (const char* Folder : {"/usr/sbin/", "/sbin/"}) {
        if (::access((Folder + Name).c_str(), X_OK) == 0) return Folder + Name;
    }
    return std::nullopt;
}

// A case whose scene this machine cannot build, and why.
struct TCannotBuild {
    std::string Reason;
};

void RunTool(const std::string& Name, std::vector<std::string> Arguments, const char* Package) {
    const std::optional<std::string> Path = Tool(Name);
    if (!Path) throw TCannotBuild{Name + " is missing (apt-get install " + Package + ")"};
    Arguments.insert(Arguments.begin(), *Path);
    if (Run(Arguments).Code != 0) throw TCannotBuild{Name + " failed here; the file system may not take it"};
}

std::map<std::string, std::string> AttributesOf(const fs::path& Path) {
    std::map<std::string, std::string> Attributes;
    char Names[4096];
    const ssize_t Length = ::llistxattr(Path.c_str(), Names, sizeof Names);
    for (ssize_t At = 0; At < Length; At += static_cast<ssize_t>(std::strlen(Names + At)) + 1) {
        char Value[4096];
        const ssize_t Size = ::lgetxattr(Path.c_str(), Names + At, Value, sizeof Value);
        Attributes[Names + At] = Size < 0 ? "(unreadable)" : std::string(Value, static_cast<std::size_t>(Size));
    }
    if (Attributes.contains("system.posix_acl_access")) {
        const std::optional<std::string> Getfacl = Tool("getfacl");
        Attributes["getfacl"] =
            Getfacl ? Run({*Getfacl, "--omit-header", "--numeric", "--absolute-names", Path.string()}).Output : "?";
    }
    return Attributes;
}

// Every entry under Root by its path relative to Root; links are not followed.
using TTree = std::map<std::string, TEntry>;

void AddEntries(const fs::path& Root, const fs::path& Folder, TTree& Tree) {
    for (const fs::directory_entry& Item : fs::directory_iterator(Folder)) {
        struct stat Info {};
        if (::lstat(Item.path().c_str(), &Info) != 0) throw std::runtime_error("lstat " + Item.path().string());
        TEntry Entry{S_ISREG(Info.st_mode) ? 'f' : S_ISDIR(Info.st_mode) ? 'd' : S_ISLNK(Info.st_mode) ? 'l' : '?',
                     Info.st_mode & 07777, Info.st_uid, Info.st_gid, Info.st_ino, Info.st_nlink, {}, {},
                     AttributesOf(Item.path())};
        if (Entry.Kind == 'l') Entry.LinkTarget = fs::read_symlink(Item.path()).string();
        if (Entry.Kind == 'f') Entry.Bytes = ReadBytes(Item.path().string());
        if (Entry.Kind == 'd') AddEntries(Root, Item.path(), Tree);
        Tree[Item.path().lexically_relative(Root).string()] = Entry;
    }
}

TTree Snapshot(const fs::path& Root) {
    TTree Tree;
    AddEntries(Root, Root, Tree);
    return Tree;
}

// Each way Expected and Actual differ, one per line; empty when they agree.
std::string Differences(const TTree& Expected, const TTree& Actual) {
    std::ostringstream Out;
    for (const auto& [Name, Want] : Expected) {
        const auto Found = Actual.find(Name);
        if (Found == Actual.end()) {
            Out << Name << ": missing\n";
            continue;
        }
        const TEntry& Got = Found->second;
        const auto Field = [&](const char* What, const auto& WantValue, const auto& GotValue) {
            if (WantValue != GotValue)
                Out << Name << ": " << What << " " << GotValue << ", expected " << WantValue << "\n";
        };
        Field("kind", Want.Kind, Got.Kind);
        if (Want.Mode != Got.Mode)
            Out << Name << ": mode " << std::oct << Got.Mode << ", expected " << Want.Mode << std::dec << "\n";
        Field("owner", Want.Owner, Got.Owner);
        Field("group", Want.Group, Got.Group);
        Field("inode", Want.Inode, Got.Inode);
        Field("links", Want.Links, Got.Links);
        Field("link target", Want.LinkTarget, Got.LinkTarget);
        if (Want.Bytes != Got.Bytes)
            Out << Name << ": " << Got.Bytes.size() << " bytes differ from the " << Want.Bytes.size() << " expected\n";
        for (const auto& [Key, Value] : Want.Attributes) {
            if (!Got.Attributes.contains(Key)) Out << Name << ": attribute " << Key << " missing\n";
        }
        for (const auto& [Key, Value] : Got.Attributes) {
            if (!Want.Attributes.contains(Key)) {
                Out << Name << ": attribute " << Key << " added\n";
            } else if (Want.Attributes.at(Key) != Value) {
                Out << Name << ": attribute " << Key << " changed\n";
            }
        }
    }
    for (const auto& [Name, Entry] : Actual) {
        if (!Expected.contains(Name)) Out << Name << ": left behind\n";
    }
    return Out.str();
}

// Who the save runs as.
struct TUser {
    uid_t Uid;
    gid_t Gid;
};

std::optional<TUser> Nobody() {
    const passwd* const Entry = ::getpwnam("nobody");
    if (Entry == nullptr) return std::nullopt;
    return TUser{Entry->pw_uid, Entry->pw_gid};
}

// Another local user, who plants files in shared folders; no account needs to exist for it.
constexpr TUser PLANTER{4242, 4242};

// Takes on User's identity in a child process; false where that is refused.
bool BecomeUser(const TUser& User) {
    return User.Uid == ::geteuid() ||
           (::setgroups(0, nullptr) == 0 && ::setgid(User.Gid) == 0 && ::setuid(User.Uid) == 0);
}

// The folder a case builds its files in, owned by the user that will save there.
struct TScene {
    fs::path Folder;
    TUser Saver;

    void Own(const fs::path& Path, const TUser& User) const {
        if (::lchown(Path.c_str(), User.Uid, User.Gid) != 0) throw std::runtime_error("lchown " + Path.string());
    }
    fs::path File(const std::string& Name, const std::vector<std::uint8_t>& Bytes, const mode_t Mode) const {
        const fs::path Path = Folder / Name;
        WriteBytes(Path.string(), Bytes);
        ::chmod(Path.c_str(), Mode);
        Own(Path, Saver);
        return Path;
    }
    fs::path Link(const std::string& Name, const std::string& Target) const {
        const fs::path Path = Folder / Name;
        fs::create_symlink(Target, Path);
        Own(Path, Saver);
        return Path;
    }
    // A file of Size bytes that holds Bytes at its start and at its end, with a hole between them.
    fs::path SparseFile(const std::string& Name, const std::vector<std::uint8_t>& Bytes, const off_t Size) const {
        const fs::path Path = Folder / Name;
        const int File = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const auto Count = static_cast<ssize_t>(Bytes.size());
        if (File < 0 || ::pwrite(File, Bytes.data(), Bytes.size(), 0) != Count ||
            ::pwrite(File, Bytes.data(), Bytes.size(), Size - Count) != Count || ::close(File) != 0)
            throw std::runtime_error("cannot make " + Path.string());
        Own(Path, Saver);
        return Path;
    }
    fs::path SubFolder(const std::string& Name) const {
        const fs::path Path = Folder / Name;
        fs::create_directory(Path);
        Own(Path, Saver);
        return Path;
    }
};

constexpr const char* NAME = "pic.bmp_new";
const std::vector<std::uint8_t> OLD_BYTES(100, 'o');
const std::vector<std::uint8_t> NEW_BYTES = [] {
    std::vector<std::uint8_t> Bytes(5000);
    for (std::size_t Index = 0; Index < Bytes.size(); ++Index) Bytes[Index] = static_cast<std::uint8_t>(Index * 7);
    return Bytes;
}();

// Killed: the save is killed while the file is half written.
enum class TOutcome { Saved, CreateError, WriteError, Killed };

struct TSaveCase {
    const char* Label;
    // Builds the files; returns the name to save, relative to the scene's folder. Raises TCannotBuild where
    // this machine cannot build them.
    std::function<std::string(const TScene&)> Setup;
    TOutcome Outcome = TOutcome::Saved;
    bool Unprivileged = false;  // saves as an ordinary user, dropping to nobody when the test runs as root
    bool NeedsRoot = false;     // the scene needs files of another owner
    rlim_t FileSizeLimit = RLIM_INFINITY;
    bool InPlace = false;    // the replaced file keeps its inode
    bool OwnerKept = true;   // false: the saver cannot give the new file the old owner
    std::optional<mode_t> Mode = std::nullopt;  // the new file's mode, where it is not the old one's
    // The type of a file system of 1 MiB of its own that the scene lies on, whose free blocks must not change.
    const char* SmallDisk = nullptr;
    bool Report = false;  // written as the report at exit is, which keeps a file it may not write
    std::optional<int> Reason = std::nullopt;  // the errno value whose words the error carries
};

void PrintTo(const TSaveCase& Case, std::ostream* Out) { *Out << Case.Label; }

constexpr int CHILD_CANNOT_REACH = 77;

// The content the killed save hands over: its first half, then it tells the test and waits to be killed.
void HalfAndWait(TFileSink& Sink, const int Told) {
    const std::span<const std::uint8_t> All(NEW_BYTES);
    Sink.Write(All.first(All.size() / 2));
    if (::write(Told, "h", 1) != 1) ::_exit(4);
    for (;;) ::pause();
}

// What a save raised: its message and its reason.
struct TRaised {
    std::string Message;
    std::string Reason;
};

// Saves in a child process, as Saver and under the case's file-size limit, with SIGXFSZ left as the
// program gets it; returns the message raised, "" for none, or what ended the child, and the reason.
TRaised SaveInChild(const std::string& Name, const TSaveCase& Case, const TUser& Saver, const fs::path& Folder) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) throw std::runtime_error("pipe");
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::close(Pipe[0]);
        if (!BecomeUser(Saver)) ::_exit(1);
        if (::access(Folder.c_str(), W_OK | X_OK) != 0) ::_exit(CHILD_CANNOT_REACH);
        const rlimit Limit{Case.FileSizeLimit, Case.FileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0) ::_exit(2);
        std::string Raised;
        try {
            if (Case.Outcome == TOutcome::Killed) {
                ReplaceWholeFile(Name, NEW_BYTES.size(), [&](TFileSink& Sink) { HalfAndWait(Sink, Pipe[1]); });
            } else {
                ReplaceWholeFile(Name, NEW_BYTES, Case.Report ? TReadOnlyFile::Keep : TReadOnlyFile::Replace);
            }
        } catch (const Exception& Error) {
            Raised = std::string(Error.what()) + '\n' + Error.Reason();
        }
        const bool Sent = ::write(Pipe[1], Raised.data(), Raised.size()) == static_cast<ssize_t>(Raised.size());
        ::_exit(Sent ? 0 : 3);
    }
    ::close(Pipe[1]);
    std::string Raised;
    char Buffer[256];
    for (ssize_t Count; (Count = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;) {
        if (Case.Outcome == TOutcome::Killed && Raised.empty()) ::kill(Child, SIGKILL);
        Raised.append(Buffer, static_cast<std::size_t>(Count));
    }
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) {
        const std::size_t Break = Raised.find('\n');
        if (Break == std::string::npos) return {Raised, ""};
        return {Raised.substr(0, Break), Raised.substr(Break + 1)};
    }
    if (WIFSIGNALED(Status)) return {std::string("child killed by ") + ::strsignal(WTERMSIG(Status)), ""};
    return {"child exit code " + std::to_string(WEXITSTATUS(Status)), ""};
}

// A file system of 1 MiB in an image file, mounted at Folder through a loop device for as long as this lives.
class TSmallDisk {
public:
    TSmallDisk(const fs::path& Image, const fs::path& Folder, const std::string& Type) : FFolder(Folder) {
        if (::geteuid() != 0) throw TCannotBuild{"only root may mount a file system image"};
        constexpr off_t IMAGE_BYTES = 1 << 20;
        const int File = ::open(Image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (File < 0 || ::ftruncate(File, IMAGE_BYTES) != 0 || ::close(File) != 0)
            throw std::runtime_error("cannot make " + Image.string());
        // ext2 reserves no space ahead (no fallocate), ext4 does; 1 KiB blocks with none kept for root make the
        // free space exact, and a journal would not fit.
        std::vector<std::string> Options{"-q", "-F", "-t", Type, "-b", "1024", "-m", "0"};
        if (Type == "ext4") Options.insert(Options.end(), {"-O", "^has_journal"});
        Options.push_back(Image.string());
        RunTool("mke2fs", Options, "e2fsprogs");
        try {
            RunTool("mount", {"-o", "loop", Image.string(), Folder.string()}, "mount");
        } catch (const TCannotBuild&) {
            throw TCannotBuild{"this machine gives no loop device to mount the image on"};
        }
        FMounted = true;
        try {
            if (Type == "ext4") KeepNoClustersBack();
        } catch (...) {
            Unmount();
            throw;
        }
    }
    ~TSmallDisk() { Unmount(); }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

private:
    void Unmount() const {
        const std::optional<std::string> Umount = Tool("umount");
        if (FMounted && (!Umount || Run({*Umount, FFolder.string()}).Code != 0))
            ADD_FAILURE() << "cannot unmount " << FFolder;
    }
    // ext4 keeps some clusters back from every writer, which would make its free blocks no measure of the room.
    void KeepNoClustersBack() const {
        struct stat Info {};
        std::error_code Error;
        const fs::path Device =
            ::stat(FFolder.c_str(), &Info) != 0
                ? fs::path()
                : fs::canonical("/sys/dev/block/" + std::to_string(major(Info.st_dev)) + ":" +
                                    std::to_string(minor(Info.st_dev)),
                                Error);
        std::ofstream Setting(fs::path("/sys/fs/ext4") / Device.filename() / "reserved_clusters");
        Setting << 0;
        Setting.close();
        if (Device.empty() || !Setting) throw TCannotBuild{"ext4's reserved clusters cannot be set to none here"};
    }

    fs::path FFolder;
    bool FMounted = false;
};

fsblkcnt_t FreeBlocks(const fs::path& Folder) {
    struct statvfs Info {};
    if (::statvfs(Folder.c_str(), &Info) != 0) throw std::runtime_error("statvfs " + Folder.string());
    return Info.f_bfree;
}

// Writes to Path until the disk is full, then gives back blocks until Free are free.
void FillTheDisk(const fs::path& Path, const fsblkcnt_t Free) {
    constexpr off_t BLOCK_BYTES = 1024;
    const int File = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::vector<std::uint8_t> Block(BLOCK_BYTES, 'f');
    off_t Size = 0;
    while (::write(File, Block.data(), Block.size()) == BLOCK_BYTES) Size += BLOCK_BYTES;
    while (File >= 0 && Size > 0 && ::fsync(File) == 0 && FreeBlocks(Path.parent_path()) < Free)
        if (::ftruncate(File, Size -= BLOCK_BYTES) != 0) break;
    if (File < 0 || ::close(File) != 0 || FreeBlocks(Path.parent_path()) != Free)
        throw std::runtime_error("cannot leave " + std::to_string(Free) + " blocks free with " + Path.string());
}

mode_t Umask() {
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    return Mask;
}

class TReplaceTest : public testing::TestWithParam<TSaveCase> {
protected:
    void TearDown() override {
        // A folder left read-only or append-only would keep the scratch folder from being removed.
        for (const auto& [Name, Entry] : Snapshot(FDir.Path())) {
            if (Entry.Kind != 'd') continue;
            const fs::path Folder = FDir.Path() / Name;
            const int Handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int Flags = 0;
            if (Handle >= 0 && ::ioctl(Handle, FS_IOC_GETFLAGS, &Flags) == 0 && (Flags & FS_APPEND_FL) != 0) {
                Flags &= ~FS_APPEND_FL;
                ::ioctl(Handle, FS_IOC_SETFLAGS, &Flags);
            }
            if (Handle >= 0) ::close(Handle);
            ::chmod(Folder.c_str(), 0755);
        }
    }
    TScratchDir FDir;
};

TEST_P(TReplaceTest, KeepsTheFileItReplacesAndLeavesNothingBehind) {
    const TSaveCase& Case = GetParam();
    const bool Root = ::geteuid() == 0;
    if (Case.NeedsRoot && !Root) GTEST_SKIP() << "only root can make a file of another owner to save over";
    TUser Saver{::geteuid(), ::getegid()};
    if (Case.Unprivileged && Root) {
        const std::optional<TUser> User = Nobody();
        if (!User) GTEST_SKIP() << "no user nobody to save as";
        Saver = *User;
    }
    ::chmod(FDir.Path().c_str(), 0755);
    const TScene Scene{FDir.Path() / "d", Saver};
    fs::create_directory(Scene.Folder);
    std::optional<TSmallDisk> Disk;
    std::string Name;
    try {
        if (Case.SmallDisk) Disk.emplace(FDir.Path() / "disk.img", Scene.Folder, Case.SmallDisk);
        ::chmod(Scene.Folder.c_str(), 0755);
        Scene.Own(Scene.Folder, Saver);
        Name = Case.Setup(Scene);
    } catch (const TCannotBuild& Cannot) {
        GTEST_SKIP() << Cannot.Reason;
    }
    const std::string FullName = (Scene.Folder / Name).string();
    const TTree Before = Snapshot(Scene.Folder);
    const fsblkcnt_t FreeBefore = FreeBlocks(Scene.Folder);

    const auto [Raised, Reason] = SaveInChild(FullName, Case, Saver, Scene.Folder);
    if (Raised == "child exit code " + std::to_string(CHILD_CANNOT_REACH))
        GTEST_SKIP() << "the scratch folder " << FDir.Path() << " is out of reach for the user nobody";
    const TTree After = Snapshot(Scene.Folder);

    TTree Expected = Before;
    if (Case.Outcome == TOutcome::Saved) {
        EXPECT_EQ(Raised, "");
        const auto Old = Before.find(Name);
        const bool WasFile = Old != Before.end() && Old->second.Kind == 'f';
        if (Case.InPlace) {
            // Every name of the file shows the new content.
            for (auto& [Path, Entry] : Expected)
                if (Entry.Kind == 'f' && Entry.Inode == Old->second.Inode) Entry.Bytes = NEW_BYTES;
        } else {
            // A new file at the name: the old one's identity where a regular file stood there, else a new
            // file's. Any other names of the old file keep its content, with one link fewer.
            TEntry New{'f', 0666 & ~Umask(), Saver.Uid, Saver.Gid, 0, 1, {}, NEW_BYTES, {}};
            if (WasFile) {
                for (auto& [Path, Entry] : Expected)
                    if (Entry.Kind == 'f' && Entry.Inode == Old->second.Inode) --Entry.Links;
                New = Old->second;
                New.Links = 1;
                New.Bytes = NEW_BYTES;
                if (!Case.OwnerKept) {
                    New.Owner = Saver.Uid;
                    New.Group = Saver.Gid;
                }
            }
            if (Case.Mode) New.Mode = *Case.Mode;
            New.Inode = After.contains(Name) ? After.at(Name).Inode : 0;
            Expected[Name] = New;
        }
    } else if (Case.Outcome == TOutcome::Killed) {
        EXPECT_EQ(Raised, std::string("child killed by ") + ::strsignal(SIGKILL));
    } else {
        EXPECT_EQ(Raised, Case.Outcome == TOutcome::WriteError ? "Stream write error"
                                                                : "Unable to create file \"" + FullName + "\"");
    }
    if (Case.Reason) {
        EXPECT_EQ(Reason, std::generic_category().message(*Case.Reason));
    }
    EXPECT_EQ(Differences(Expected, After), "");
    if (Case.SmallDisk) {
        EXPECT_EQ(FreeBlocks(Scene.Folder), FreeBefore) << "free blocks";
    }
}

// A name of 255 bytes, the longest a file system takes, with letters of three bytes where the temporary
// name's prefix is cut.
const std::string LONG_NAME = [] {
    std::string Name = "x";
    for (int Letter = 0; Letter < 81; ++Letter) Name += "\xE5\x86\x99";
    return Name + "abc.bmp_new";
}();

// A file of this mode at the saved name.
std::function<std::string(const TScene&)> FileOfMode(const mode_t Mode) {
    return [Mode](const TScene& S) {
        S.File(NAME, OLD_BYTES, Mode);
        return std::string(NAME);
    };
}

std::string HardLinked(const TScene& S) {
    fs::create_hard_link(S.File(NAME, OLD_BYTES, 0640), S.Folder / "other.bmp");
    return NAME;
}

// The scene's folder made a shared one: everyone may write to it, only an entry's owner remove it.
void MakeSticky(const TScene& S) {
    S.Own(S.Folder, TUser{0, 0});
    ::chmod(S.Folder.c_str(), 01777);
}

// Where the root's private file lies: a folder no one else may enter.
fs::path RootsPrivateFile(const TScene& S) {
    ::chmod(S.SubFolder("vault").c_str(), 0700);
    return S.File("vault/secret", OLD_BYTES, 0600);
}

// Another user's file planted in a shared folder, of this mode: it must stay as it was, and no file of theirs may
// come to hold the picture or be given to them.
TSaveCase Planted(const char* Label, const mode_t Mode, const bool ByAnOrdinaryUser, const bool Report = false) {
    return {.Label = Label,
            .Setup =
                [Mode](const TScene& S) {
                    const fs::path File = S.File(NAME, OLD_BYTES, 0644);
                    S.Own(File, PLANTER);
                    ::chmod(File.c_str(), Mode);
                    MakeSticky(S);
                    return std::string(NAME);
                },
            .Outcome = TOutcome::CreateError,
            .Unprivileged = ByAnOrdinaryUser,
            .NeedsRoot = true,
            .Report = Report,
            .Reason = EACCES};
}

// The file Make makes at the name, in a folder that refuses the rename, on a disk left with Free blocks.
std::function<std::string(const TScene&)> InAReadOnlyFolderOnAFullDisk(
    const std::function<void(const TScene&, const std::string&)>& Make, const fsblkcnt_t Free) {
    return [Make, Free](const TScene& S) {
        const std::string Name = "ro/" + std::string(NAME);
        S.SubFolder("ro");
        Make(S, Name);
        FillTheDisk(S.Folder / "filler", Free);
        ::chmod((S.Folder / "ro").c_str(), 0555);
        return Name;
    };
}

// A folder that takes new entries but lets none be removed or renamed, with the file Old at the name if given.
std::function<std::string(const TScene&)> InAppendOnlyFolder(const bool Old) {
    return [Old](const TScene& S) {
        const fs::path Folder = S.SubFolder("ao");
        if (Old) S.File("ao/" + std::string(NAME), OLD_BYTES, 0644);
        RunTool("chattr", {"+a", Folder.string()}, "e2fsprogs");
        return "ao/" + std::string(NAME);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TReplaceTest,
    testing::Values(
        TSaveCase{"PrivateFile", FileOfMode(0600)},
        TSaveCase{.Label = "AnotherOwner",
                  .Setup =
                      [](const TScene& S) {
                          S.Own(S.File(NAME, OLD_BYTES, 0640), *Nobody());
                          return NAME;
                      },
                  .NeedsRoot = true},
        TSaveCase{.Label = "AnotherOwnerNotOursToKeep",
                  .Setup =
                      [](const TScene& S) {
                          S.Own(S.File(NAME, OLD_BYTES, 0666), TUser{0, 0});
                          return NAME;
                      },
                  .Unprivileged = true,
                  .NeedsRoot = true,
                  .OwnerKept = false},
        // The new file is the saver's: set-id bits would now run as the saver, and its group may have no more
        // than others had.
        TSaveCase{.Label = "AnotherOwnersSetIdAndGroupBitsNotPassedOn",
                  .Setup =
                      [](const TScene& S) {
                          const fs::path File = S.File(NAME, OLD_BYTES, 0666);
                          S.Own(File, TUser{0, 0});
                          ::chmod(File.c_str(), 06764);
                          return NAME;
                      },
                  .Unprivileged = true,
                  .NeedsRoot = true,
                  .OwnerKept = false,
                  .Mode = 0744},
        // Someone else's writable file in a sticky folder: the rename over it is refused, the file is not.
        TSaveCase{.Label = "StickyFolderRefusesTheRename",
                  .Setup =
                      [](const TScene& S) {
                          S.Own(S.File(NAME, OLD_BYTES, 0666), TUser{0, 0});
                          MakeSticky(S);
                          return NAME;
                      },
                  .Unprivileged = true,
                  .NeedsRoot = true,
                  .InPlace = true},
        // The link is replaced by the new file, as deleting it first would have done; what it led to is untouched.
        TSaveCase{.Label = "SymbolicLink",
                  .Setup = [](const TScene& S) {
                      S.SubFolder("real");
                      S.File("real/pic.bmp", OLD_BYTES, 0640);
                      S.Link(NAME, "real/pic.bmp");
                      return NAME;
                  }},
        TSaveCase{.Label = "DanglingLink",
                  .Setup = [](const TScene& S) {
                      S.SubFolder("real");
                      S.Link(NAME, "real/new.bmp");
                      return NAME;
                  }},
        TSaveCase{.Label = "LinkLoop",
                  .Setup = [](const TScene& S) {
                      S.Link("a", "b");
                      S.Link("b", "a");
                      return "a";
                  }},
        // Another user's links in a shared folder, at root's own file and at a place no one else may write.
        TSaveCase{.Label = "LinkPlantedAtRootsFile",
                  .Setup =
                      [](const TScene& S) {
                          MakeSticky(S);
                          S.Own(S.Link(NAME, RootsPrivateFile(S).string()), *Nobody());
                          return NAME;
                      },
                  .NeedsRoot = true},
        TSaveCase{.Label = "DanglingLinkPlanted",
                  .Setup =
                      [](const TScene& S) {
                          MakeSticky(S);
                          ::chmod(S.SubFolder("vault").c_str(), 0700);
                          S.Own(S.Link(NAME, (S.Folder / "vault/new.bmp").string()), *Nobody());
                          return NAME;
                      },
                  .NeedsRoot = true},
        // An ordinary user may not replace another's link in a shared folder, nor write through it.
        TSaveCase{.Label = "LinkOfAnotherUserInAStickyFolder",
                  .Setup =
                      [](const TScene& S) {
                          S.File("mine.bmp", OLD_BYTES, 0644);
                          MakeSticky(S);
                          S.Own(S.Link(NAME, "mine.bmp"), TUser{0, 0});
                          return NAME;
                      },
                  .Outcome = TOutcome::CreateError,
                  .Unprivileged = true,
                  .NeedsRoot = true},
        TSaveCase{.Label = "LinkInAReadOnlyFolder",
                  .Setup =
                      [](const TScene& S) {
                          S.File("target.bmp", OLD_BYTES, 0644);
                          S.SubFolder("ro");
                          S.Link("ro/" + std::string(NAME), "../target.bmp");
                          ::chmod((S.Folder / "ro").c_str(), 0555);
                          return "ro/" + std::string(NAME);
                      },
                  .Outcome = TOutcome::CreateError,
                  .Unprivileged = true},
        TSaveCase{.Label = "ReadOnlyFolderWithAWritableFile",
                  .Setup =
                      [](const TScene& S) {
                          S.SubFolder("ro");
                          S.File("ro/" + std::string(NAME), OLD_BYTES, 0644);
                          ::chmod((S.Folder / "ro").c_str(), 0555);
                          return "ro/" + std::string(NAME);
                      },
                  .Unprivileged = true,
                  .InPlace = true},
        // In place, the part beyond the old end goes first; where the disk has no room for it, the file is cut
        // back, and its bytes and the disk's free blocks are as they were.
        TSaveCase{.Label = "InPlaceOnAFullDisk",
                  .Setup =
                      // Room for all but the last of the blocks the new content needs beyond the old file's one: a
                      // write from the start would have overwritten the old bytes before it ran out.
                      InAReadOnlyFolderOnAFullDisk(
                          [](const TScene& S, const std::string& Name) { S.File(Name, OLD_BYTES, 0644); },
                          (NEW_BYTES.size() + 1023) / 1024 - 2),
                  .Outcome = TOutcome::WriteError,
                  .Unprivileged = true,
                  .SmallDisk = "ext2",
                  .Reason = ENOSPC},
        // On a sparse file the overwrites need blocks too: all of them are had before an old byte is overwritten.
        // Its first page is whole, its second a hole, so that a plain write would overwrite the first before it
        // ran out of space.
        TSaveCase{.Label = "InPlaceOverASparseFileOnAFullDisk",
                  .Setup =
                      InAReadOnlyFolderOnAFullDisk(
                          [](const TScene& S, const std::string& Name) {
                              S.SparseFile(Name, std::vector<std::uint8_t>(4096, 'o'), 12000);
                          },
                          0),
                  .Outcome = TOutcome::WriteError,
                  .Unprivileged = true,
                  .SmallDisk = "ext4",
                  .Reason = ENOSPC},
        TSaveCase{.Label = "NewNameOnAFullDisk",
                  .Setup =
                      [](const TScene& S) {
                          FillTheDisk(S.Folder / "filler", 2);
                          return std::string(NAME);
                      },
                  .Outcome = TOutcome::WriteError,
                  .SmallDisk = "ext4",
                  .Reason = ENOSPC},
        TSaveCase{.Label = "NewNameInAReadOnlyFolder",
                  .Setup =
                      [](const TScene& S) {
                          ::chmod(S.SubFolder("ro").c_str(), 0555);
                          return "ro/" + std::string(NAME);
                      },
                  .Outcome = TOutcome::CreateError,
                  .Unprivileged = true,
                  .Reason = EACCES},
        TSaveCase{.Label = "NameTooLong",
                  .Setup = [](const TScene&) { return std::string(300, 'n'); },
                  .Outcome = TOutcome::CreateError,
                  .Reason = ENAMETOOLONG},
        Planted("PlantedFileInAStickyFolder", 0622, true),
        Planted("PlantedFileInAStickyFolderSavedByRoot", 0622, false),
        Planted("PlantedSetIdFileInAStickyFolder", 06666, true),
        Planted("PlantedSetIdFileInAStickyFolderSavedByRoot", 06666, false),
        Planted("PlantedReportInAStickyFolder", 0666, true, true),
        // The report's open for writing would fail: it is kept as it was, not renamed over.
        TSaveCase{.Label = "AnotherUsersReportInAnOpenFolder",
                  .Setup =
                      [](const TScene& S) {
                          S.Own(S.File(NAME, OLD_BYTES, 0644), PLANTER);
                          ::chmod(S.Folder.c_str(), 0777);
                          return std::string(NAME);
                      },
                  .Outcome = TOutcome::CreateError,
                  .Unprivileged = true,
                  .NeedsRoot = true,
                  .Report = true,
                  .Reason = EACCES},
        // A FIFO at the name is replaced by the picture, never opened.
        TSaveCase{.Label = "FifoAtTheName",
                  .Setup =
                      [](const TScene& S) {
                          if (::mkfifo((S.Folder / NAME).c_str(), 0644) != 0) throw TCannotBuild{"no FIFO here"};
                          S.Own(S.Folder / NAME, S.Saver);
                          return std::string(NAME);
                      },
                  .Unprivileged = true},
        // No temporary name is left that the folder would not let go again.
        TSaveCase{.Label = "AppendOnlyFolderTakesANewName", .Setup = InAppendOnlyFolder(false), .NeedsRoot = true},
        TSaveCase{.Label = "AppendOnlyFolderWritesInPlace",
                  .Setup = InAppendOnlyFolder(true),
                  .NeedsRoot = true,
                  .InPlace = true},
        // Backups made of hard links keep what they hold.
        TSaveCase{.Label = "HardLinkedFile", .Setup = HardLinked},
        TSaveCase{.Label = "HardLinkedFileOverTheSizeLimit",
                  .Setup = HardLinked,
                  .Outcome = TOutcome::WriteError,
                  .FileSizeLimit = 1000},
        TSaveCase{.Label = "AccessAclAndUserAttribute",
                  .Setup =
                      [](const TScene& S) {
                          const fs::path File = S.File(NAME, OLD_BYTES, 0640);
                          RunTool("setfacl", {"-m", "u:4242:r--,g:4243:rw-", File.string()}, "acl");
                          if (::lsetxattr(File.c_str(), "user.comment", "kept", 4, 0) != 0)
                              throw TCannotBuild{"the scratch folder takes no user attributes"};
                          return NAME;
                      },
                  .Unprivileged = true},
        // A new file would take the folder's default ACL; the file it replaces had none, so neither may it.
        TSaveCase{.Label = "FolderDefaultAclNotTaken",
                  .Setup =
                      [](const TScene& S) {
                          S.File(NAME, OLD_BYTES, 0640);
                          RunTool("setfacl", {"-d", "-m", "u:4242:rw-", S.Folder.string()}, "acl");
                          return NAME;
                      },
                  .Unprivileged = true},
        TSaveCase{"LongName",
                  [](const TScene& S) {
                      S.File(LONG_NAME, OLD_BYTES, 0644);
                      return LONG_NAME;
                  }},
        TSaveCase{.Label = "WriteFailsPartWay",
                  .Setup = FileOfMode(0644),
                  .Outcome = TOutcome::WriteError,
                  .FileSizeLimit = 1000},
        TSaveCase{.Label = "KilledHalfWay", .Setup = FileOfMode(0644), .Outcome = TOutcome::Killed},
        TSaveCase{.Label = "FolderAtTheName",
                  .Setup =
                      [](const TScene& S) {
                          S.SubFolder(NAME);
                          S.File(std::string(NAME) + "/keep.txt", OLD_BYTES, 0644);
                          return NAME;
                      },
                  .Outcome = TOutcome::CreateError}),
    [](const testing::TestParamInfo<TSaveCase>& Info) { return std::string(Info.param.Label); });

// A save by full name while the owner of a folder above swaps the saver's folder with one of theirs, again and
// again: the saver's file never takes the ACL or the attributes of the file in the other folder.
TEST(SharedFolders, AFolderSwappedDuringTheSaveLendsTheSavedFileNothing) {
    const std::optional<TUser> Attacker = Nobody();
    if (::geteuid() != 0 || !Attacker) GTEST_SKIP() << "needs root to save as and the user nobody to swap folders";
    TScratchDir Dir;
    ::chmod(Dir.Path().c_str(), 0755);
    const fs::path Above = Dir.Path() / "above";
    fs::create_directory(Above);
    const TScene Mine{Above / "mine", TUser{0, 0}};
    const TScene Theirs{Above / "theirs", *Attacker};
    fs::create_directory(Mine.Folder);
    fs::create_directory(Theirs.Folder);
    Mine.File(NAME, OLD_BYTES, 0640);
    const fs::path Planted = Theirs.File(NAME, OLD_BYTES, 0644);
    try {
        RunTool("setfacl", {"-m", "u:" + std::to_string(Attacker->Uid) + ":rwx", Planted.string()}, "acl");
    } catch (const TCannotBuild& Cannot) {
        GTEST_SKIP() << Cannot.Reason;
    }
    if (::lsetxattr(Planted.c_str(), "user.planted", "yes", 3, 0) != 0)
        GTEST_SKIP() << "the scratch folder takes no user attributes";
    // Immutable, so that no save that lands in their folder replaces it with one that lacks them; made mutable
    // again through a handle, as the folders' names may end swapped.
    const int PlantedFile = ::open(Planted.c_str(), O_RDONLY | O_CLOEXEC);
    int Flags = 0;
    if (PlantedFile < 0 || ::ioctl(PlantedFile, FS_IOC_GETFLAGS, &Flags) != 0) GTEST_SKIP() << "no file flags here";
    const int Immutable = Flags | FS_IMMUTABLE_FL;
    if (::ioctl(PlantedFile, FS_IOC_SETFLAGS, &Immutable) != 0) {
        ::close(PlantedFile);
        GTEST_SKIP() << "the scratch folder's file system takes no immutable files";
    }
    const std::shared_ptr<void> MadeMutable(nullptr, [PlantedFile, Flags](void*) {
        ::ioctl(PlantedFile, FS_IOC_SETFLAGS, &Flags);
        ::close(PlantedFile);
    });
    Theirs.Own(Above, *Attacker);
    Theirs.Own(Theirs.Folder, *Attacker);

    // The saver's folder, by a handle that stays on it under whichever name it has.
    const int Folder = ::open(Mine.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(Folder, 0);
    int Started[2];
    ASSERT_EQ(::pipe(Started), 0);
    const pid_t Swapper = ::fork();
    if (Swapper == 0) {
        if (!BecomeUser(*Attacker)) ::_exit(1);
        const fs::path One = Mine.Folder;
        const fs::path Other = Theirs.Folder;
        while (::renameat2(AT_FDCWD, One.c_str(), AT_FDCWD, Other.c_str(), RENAME_EXCHANGE) != 0) {
        }
        if (::write(Started[1], "s", 1) != 1) ::_exit(2);
        for (;;) ::renameat2(AT_FDCWD, One.c_str(), AT_FDCWD, Other.c_str(), RENAME_EXCHANGE);
    }
    ::close(Started[1]);
    char Byte = 0;
    const bool Swapping = ::read(Started[0], &Byte, 1) == 1;
    ::close(Started[0]);
    if (!Swapping) {
        ::waitpid(Swapper, nullptr, 0);
        FAIL() << "the user nobody could not swap the folders";
    }
    const auto Has = [Folder](const char* Key) {
        const int File = ::openat(Folder, NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool Found = File >= 0 && ::fgetxattr(File, Key, nullptr, 0) >= 0;
        if (File >= 0) ::close(File);
        return Found;
    };
    constexpr int SAVES = 300;
    int Saved = 0;
    int Lent = 0;
    for (int Save = 0; Save < SAVES; ++Save) {
        try {
            ReplaceWholeFile((Mine.Folder / NAME).string(), NEW_BYTES);
            ++Saved;
        } catch (const Exception&) {
            // A save that found the other folder's file gone is no harm.
        }
        // Checked after each save: a later one may wash away what an earlier one took.
        if (Has("user.planted") || Has("system.posix_acl_access")) ++Lent;
    }
    ::kill(Swapper, SIGKILL);
    ::waitpid(Swapper, nullptr, 0);
    ::close(Folder);
    EXPECT_EQ(Lent, 0) << "of " << Saved << " saves done of " << SAVES;
}

// Takes a shared lock on the file, as a reader that waits for a writer's exclusive one does, and reads it.
std::vector<std::uint8_t> ReadLocked(const std::string& Name) {
    const int File = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
    if (File < 0 || ::flock(File, LOCK_SH) != 0) throw std::runtime_error("cannot lock " + Name);
    std::vector<std::uint8_t> Bytes = ReadBytes(Name);
    ::close(File);
    return Bytes;
}

class TReportWriters : public testing::TestWithParam<bool> {};

// Two processes that write the report at once, again and again: whatever a reader finds there meanwhile, and
// whatever is left at the end, is one report or the other, whole. In a folder that refuses the rename they write
// it in place, and a reader that takes its turn as they do finds it whole.
TEST_P(TReportWriters, TwoWritersAtOnceLeaveOneWholeReport) {
    const bool InPlace = GetParam();
    TScratchDir Dir;
    TUser User{::geteuid(), ::getegid()};
    // Root may write into a read-only folder.
    if (InPlace && User.Uid == 0) {
        const std::optional<TUser> Ordinary = Nobody();
        if (!Ordinary) GTEST_SKIP() << "no user nobody to write as";
        User = *Ordinary;
    }
    ::chmod(Dir.Path().c_str(), 0755);
    const TScene Scene{Dir.Path() / "d", User};
    fs::create_directory(Scene.Folder);
    Scene.Own(Scene.Folder, User);
    const std::string Name = (Scene.Folder / "ListBox1.txt").string();
    const std::vector<std::uint8_t> Reports[] = {std::vector<std::uint8_t>(3000, 'a'),
                                                 std::vector<std::uint8_t>(1700, 'b')};
    Scene.File("ListBox1.txt", Reports[0], 0644);
    if (InPlace) ::chmod(Scene.Folder.c_str(), 0555);
    constexpr int ROUNDS = 150;
    std::vector<pid_t> Writers;
    for (const std::vector<std::uint8_t>& Report : Reports) {
        const pid_t Writer = ::fork();
        if (Writer == 0) {
            if (!BecomeUser(Scene.Saver)) ::_exit(2);
            try {
                for (int Round = 0; Round < ROUNDS; ++Round) ReplaceWholeFile(Name, Report, TReadOnlyFile::Keep);
            } catch (const Exception&) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        Writers.push_back(Writer);
    }
    int Reads = 0;
    int Mixed = 0;
    for (std::size_t Running = Writers.size(); Running > 0;) {
        const std::vector<std::uint8_t> Bytes = InPlace ? ReadLocked(Name) : ReadBytes(Name);
        ++Reads;
        if (Bytes != Reports[0] && Bytes != Reports[1]) ++Mixed;
        int Status = 0;
        for (pid_t& Writer : Writers) {
            if (Writer > 0 && ::waitpid(Writer, &Status, WNOHANG) == Writer) {
                EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "wait status " << Status;
                Writer = 0;
                --Running;
            }
        }
    }
    EXPECT_EQ(Mixed, 0) << "of " << Reads << " reads";
    const std::vector<std::uint8_t> Left = ReadBytes(Name);
    EXPECT_TRUE(Left == Reports[0] || Left == Reports[1]) << Left.size() << " bytes";
    EXPECT_EQ(NamesIn(Scene.Folder), std::vector<std::string>{"ListBox1.txt"});
    ::chmod(Scene.Folder.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(ReportFile, TReportWriters, testing::Bool(), [](const testing::TestParamInfo<bool>& Info) {
    return std::string(Info.param ? "InPlace" : "ThroughANewFile");
});

}  // namespace
#endif
