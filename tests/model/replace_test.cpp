// What a replacing save keeps of the file it replaces, and what it leaves behind when it fails.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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
};

// Every entry under Root by its path relative to Root; links are not followed.
using TTree = std::map<std::string, TEntry>;

void AddEntries(const fs::path& Root, const fs::path& Folder, TTree& Tree) {
    for (const fs::directory_entry& Item : fs::directory_iterator(Folder)) {
        struct stat Info {};
        if (::lstat(Item.path().c_str(), &Info) != 0) throw std::runtime_error("lstat " + Item.path().string());
        TEntry Entry{S_ISREG(Info.st_mode) ? 'f' : S_ISDIR(Info.st_mode) ? 'd' : S_ISLNK(Info.st_mode) ? 'l' : '?',
                     Info.st_mode & 07777, Info.st_uid, Info.st_gid, Info.st_ino, Info.st_nlink, {}, {}};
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

enum class TOutcome { Saved, CreateError, WriteError };

struct TSaveCase {
    const char* Label;
    // Builds the files; returns the name to save, relative to the scene's folder.
    std::function<std::string(const TScene&)> Setup;
    const char* Replaced = nullptr;  // the file whose content the save replaces, where it is not the name
    TOutcome Outcome = TOutcome::Saved;
    bool Unprivileged = false;  // saves as an ordinary user, dropping to nobody when the test runs as root
    bool NeedsRoot = false;     // the scene needs files of another owner
    rlim_t FileSizeLimit = RLIM_INFINITY;
    bool InPlace = false;    // the replaced file keeps its inode
    bool OwnerKept = true;   // false: the saver cannot give the new file the old owner
};

void PrintTo(const TSaveCase& Case, std::ostream* Out) { *Out << Case.Label; }

constexpr int CHILD_CANNOT_REACH = 77;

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
            ReplaceWholeFile(Name, NEW_BYTES);
        } catch (const Exception& Error) {
            Raised = Error.what();
        }
        const bool Sent = ::write(Pipe[1], Raised.data(), Raised.size()) == static_cast<ssize_t>(Raised.size());
        ::_exit(Sent ? 0 : 3);
    }
    ::close(Pipe[1]);
    std::string Raised;
    char Buffer[256];
    for (ssize_t Count; (Count = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
        Raised.append(Buffer, static_cast<std::size_t>(Count));
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) return Raised;
    if (WIFSIGNALED(Status)) return std::string("child killed by ") + ::strsignal(WTERMSIG(Status));
    return "child exit code " + std::to_string(WEXITSTATUS(Status));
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
    Scene.Own(Scene.Folder, Saver);
    const std::string Name = Case.Setup(Scene);
    const std::string Replaced = Case.Replaced != nullptr ? Case.Replaced : Name;
    const std::string FullName = (Scene.Folder / Name).string();
    const TTree Before = Snapshot(Scene.Folder);

    const std::string Raised = SaveInChild(FullName, Case, Saver, Scene.Folder);
    if (Raised == "child exit code " + std::to_string(CHILD_CANNOT_REACH))
        GTEST_SKIP() << "the scratch folder " << FDir.Path() << " is out of reach for the user nobody";
    const TTree After = Snapshot(Scene.Folder);

    TTree Expected = Before;
    if (Case.Outcome == TOutcome::Saved) {
        EXPECT_EQ(Raised, "");
        const auto Old = Before.find(Replaced);
        if (Old == Before.end()) {
            const mode_t Mask = ::umask(0);
            ::umask(Mask);
            Expected[Replaced] = {'f', 0666 & ~Mask, Saver.Uid, Saver.Gid, 0, 1, {}, NEW_BYTES};
        } else {
            // Every name of the replaced file shows the new content.
            for (auto& [Path, Entry] : Expected)
                if (Entry.Kind == 'f' && Entry.Inode == Old->second.Inode) Entry.Bytes = NEW_BYTES;
            if (!Case.OwnerKept) {
                Expected[Replaced].Owner = Saver.Uid;
                Expected[Replaced].Group = Saver.Gid;
            }
        }
        if (!Case.InPlace && After.contains(Replaced)) Expected[Replaced].Inode = After.at(Replaced).Inode;
    } else {
        EXPECT_EQ(Raised, Case.Outcome == TOutcome::WriteError ? "Stream write error"
                                                                : "Unable to create file \"" + FullName + "\"");
    }
    EXPECT_EQ(Differences(Expected, After), "");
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
        // Someone else's writable file in a sticky folder: the rename over it is refused, the file is not.
        TSaveCase{.Label = "StickyFolderRefusesTheRename",
                  .Setup =
                      [](const TScene& S) {
                          S.Own(S.File(NAME, OLD_BYTES, 0666), TUser{0, 0});
                          S.Own(S.Folder, TUser{0, 0});
                          ::chmod(S.Folder.c_str(), 01777);
                          return NAME;
                      },
                  .Unprivileged = true,
                  .NeedsRoot = true,
                  .InPlace = true},
        TSaveCase{.Label = "SymbolicLink",
                  .Setup = [](const TScene& S) {
                      S.SubFolder("real");
                      S.File("real/pic.bmp", OLD_BYTES, 0640);
                      S.Link(NAME, "real/pic.bmp");
                      return NAME;
                  },
                  .Replaced = "real/pic.bmp"},
        TSaveCase{.Label = "DanglingLink",
                  .Setup = [](const TScene& S) {
                      S.SubFolder("real");
                      S.Link(NAME, "real/new.bmp");
                      return NAME;
                  },
                  .Replaced = "real/new.bmp"},
        TSaveCase{.Label = "LinkLoop",
                  .Setup =
                      [](const TScene& S) {
                          S.Link("a", "b");
                          S.Link("b", "a");
                          return "a";
                      },
                  .Outcome = TOutcome::CreateError},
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
        TSaveCase{.Label = "HardLinkedFile",
                  .Setup = HardLinked,
                  .InPlace = true},
        TSaveCase{.Label = "HardLinkedFileOverTheSizeLimit",
                  .Setup = HardLinked,
                  .Outcome = TOutcome::WriteError,
                  .FileSizeLimit = 1000},
        TSaveCase{"LongName",
                  [](const TScene& S) {
                      S.File(LONG_NAME, OLD_BYTES, 0644);
                      return LONG_NAME;
                  }},
        TSaveCase{.Label = "WriteFailsPartWay",
                  .Setup = FileOfMode(0644),
                  .Outcome = TOutcome::WriteError,
                  .FileSizeLimit = 1000},
        TSaveCase{.Label = "FolderAtTheName",
                  .Setup =
                      [](const TScene& S) {
                          S.SubFolder(NAME);
                          S.File(std::string(NAME) + "/keep.txt", OLD_BYTES, 0644);
                          return NAME;
                      },
                  .Outcome = TOutcome::CreateError}),
    [](const testing::TestParamInfo<TSaveCase>& Info) { return std::string(Info.param.Label); });

}  // namespace
#endif
