// What a replacing save keeps of the file it replaces, what it leaves alone, and what it leaves behind when it
// fails or is killed.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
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
    bool SmallDisk = false;  // the scene lies on a file system of 1 MiB of its own, whose free blocks must not change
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

// Saves in a child process, as Saver and under the case's file-size limit, with SIGXFSZ left as the
// program gets it; returns the message raised, "" for none, or what ended the child.
std::string SaveInChild(const std::string& Name, const TSaveCase& Case, const TUser& Saver, const fs::path& Folder) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) throw std::runtime_error("pipe");
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::close(Pipe[0]);
        if (Saver.Uid != ::geteuid() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(Saver.Gid) != 0 || ::setuid(Saver.Uid) != 0))
            ::_exit(1);
        if (::access(Folder.c_str(), W_OK | X_OK) != 0) ::_exit(CHILD_CANNOT_REACH);
        const rlimit Limit{Case.FileSizeLimit, Case.FileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0) ::_exit(2);
        std::string Raised;
        try {
            if (Case.Outcome == TOutcome::Killed) {
                ReplaceWholeFile(Name, NEW_BYTES.size(), [&](TFileSink& Sink) { HalfAndWait(Sink, Pipe[1]); });
            } else {
                ReplaceWholeFile(Name, NEW_BYTES);
            }
        } catch (const Exception& Error) {
            Raised = Error.what();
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
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) return Raised;
    if (WIFSIGNALED(Status)) return std::string("child killed by ") + ::strsignal(WTERMSIG(Status));
    return "child exit code " + std::to_string(WEXITSTATUS(Status));
}

// A file system of 1 MiB in an image file, mounted at Folder through a loop device for as long as this lives.
class TSmallDisk {
public:
    TSmallDisk(const fs::path& Image, const fs::path& Folder) : FFolder(Folder) {
        if (::geteuid() != 0) throw TCannotBuild{"only root may mount a file system image"};
        constexpr off_t IMAGE_BYTES = 1 << 20;
        const int File = ::open(Image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (File < 0 || ::ftruncate(File, IMAGE_BYTES) != 0 || ::close(File) != 0)
            throw std::runtime_error("cannot make " + Image.string());
        // ext2 reserves no space ahead (no fallocate), and 1 KiB blocks with none kept for root make the free
        // space exact.
        RunTool("mke2fs", {"-q", "-F", "-t", "ext2", "-b", "1024", "-m", "0", Image.string()}, "e2fsprogs");
        try {
            RunTool("mount", {"-o", "loop", Image.string(), Folder.string()}, "mount");
        } catch (const TCannotBuild&) {
            throw TCannotBuild{"this machine gives no loop device to mount the image on"};
        }
        FMounted = true;
    }
    ~TSmallDisk() {
        const std::optional<std::string> Umount = Tool("umount");
        if (FMounted && (!Umount || Run({*Umount, FFolder.string()}).Code != 0))
            ADD_FAILURE() << "cannot unmount " << FFolder;
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

private:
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
        // A folder left read-only would keep an ordinary user from removing the scratch folder.
        for (const auto& [Name, Entry] : Snapshot(FDir.Path()))
            if (Entry.Kind == 'd') ::chmod((FDir.Path() / Name).c_str(), 0755);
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
        if (Case.SmallDisk) Disk.emplace(FDir.Path() / "disk.img", Scene.Folder);
        ::chmod(Scene.Folder.c_str(), 0755);
        Scene.Own(Scene.Folder, Saver);
        Name = Case.Setup(Scene);
    } catch (const TCannotBuild& Cannot) {
        GTEST_SKIP() << Cannot.Reason;
    }
    const std::string FullName = (Scene.Folder / Name).string();
    const TTree Before = Snapshot(Scene.Folder);
    const fsblkcnt_t FreeBefore = FreeBlocks(Scene.Folder);

    const std::string Raised = SaveInChild(FullName, Case, Saver, Scene.Folder);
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
                      [](const TScene& S) {
                          S.SubFolder("ro");
                          S.File("ro/" + std::string(NAME), OLD_BYTES, 0644);
                          // Room for all but the last of the blocks the new content needs beyond the old file's
                          // one: a write from the start would have overwritten the old bytes before it ran out.
                          FillTheDisk(S.Folder / "filler", (NEW_BYTES.size() + 1023) / 1024 - 2);
                          ::chmod((S.Folder / "ro").c_str(), 0555);
                          return "ro/" + std::string(NAME);
                      },
                  .Outcome = TOutcome::WriteError,
                  .Unprivileged = true,
                  .SmallDisk = true},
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

// Two processes that write the report at once, again and again: whatever a reader finds there meanwhile, and
// whatever is left at the end, is one report or the other, whole.
TEST(ReportFile, TwoWritersAtOnceLeaveOneWholeReport) {
    TScratchDir Dir;
    const std::string Name = Dir.File("ListBox1.txt");
    const std::vector<std::uint8_t> Reports[] = {std::vector<std::uint8_t>(3000, 'a'),
                                                 std::vector<std::uint8_t>(1700, 'b')};
    WriteBytes(Name, Reports[0]);
    constexpr int ROUNDS = 150;
    std::vector<pid_t> Writers;
    for (const std::vector<std::uint8_t>& Report : Reports) {
        const pid_t Writer = ::fork();
        if (Writer == 0) {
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
        const std::vector<std::uint8_t> Bytes = ReadBytes(Name);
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
    EXPECT_EQ(NamesIn(Dir.Path()), std::vector<std::string>{"ListBox1.txt"});
}

}  // namespace
#endif
