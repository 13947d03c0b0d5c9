// Names that exist but are not regular files, links to them, and files whose stated size is not their
// content: each must end at once, in an error or a refusal, never read without end or wait.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "bitmap_buffer.h"
#include "bmp_builder.h"
#include "errors.h"
#include "rgraphics.h"
#include "scratch_dir.h"
#include "systems.h"

namespace {

// How a load may end. UnableToOpen is a raised message, NotFound is a return of false with
// EC_FILE_NOT_FOUND and nothing raised, and the third value takes either of these. RefusedOrRaised
// asks only that the load does not return true, so code and message stay open.
enum class TEnd { UnableToOpen, NotFound, UnableToOpenOrNotFound, RefusedOrRaised };

struct TSpecialFile {
    const char* What;
    // Asked before Make is called, so a row meant for the other system makes nothing in the
    // scratch folder.
    TOnlyOn Only;
    std::function<std::string(const TScratchDir&)> Make;  // the name to load; empty when it cannot be had here
    TEnd End;
};

// Turns a name this machine lacks into the empty string, which the test body answers with a skip,
// not a failure.
std::string Existing(const std::string& Name) { return std::filesystem::exists(Name) ? Name : std::string(); }

std::string Fifo(const TScratchDir& Scratch) {
#ifdef _WIN32
    static_cast<void>(Scratch);
    return {};
#else
    const std::string Name = Scratch.File("pipe.bmp");
    // A file system that refuses FIFOs leads to a skip too, since a failed mkfifo gives the empty
    // name.
    return ::mkfifo(Name.c_str(), 0600) == 0 ? Name : std::string();
#endif
}

// Target need not exist: the DanglingLink row passes a name that is never created. A link that
// cannot be made throws out of create_symlink and so fails the test, unlike a FIFO, which only
// skips it.
std::string LinkTo(const TScratchDir& Scratch, const std::string& Target) {
    const std::string Name = Scratch.File("link.bmp");
    std::filesystem::create_symlink(Target, Name);
    return Name;
}

std::string LinkLoop(const TScratchDir& Scratch) {
    // The first link is made while its target is still absent, which symbolic links allow.
    // Following either one only leads to the other, so no file is ever reached.
    std::filesystem::create_symlink(Scratch.File("b.bmp"), Scratch.File("a.bmp"));
    std::filesystem::create_symlink(Scratch.File("a.bmp"), Scratch.File("b.bmp"));
    return Scratch.File("a.bmp");
}

std::function<std::string(const TScratchDir&)> Named(const std::string& Name) {
    // Captured by value, because Name refers to a temporary that is gone by the time the test
    // calls the function.
    return [Name](const TScratchDir&) { return Name; };
}

constexpr TOnlyOn LINUX_FIFO = LinuxOnly("Windows has no FIFO; its reserved device names are the rows that stand in");
constexpr TOnlyOn LINUX_DEVICE = LinuxOnly("/dev, /proc and /sys are Linux's; on Windows the reserved device names stand in");
constexpr TOnlyOn LINUX_LINK = LinuxOnly("a symbolic link needs a privilege or developer mode on Windows");
constexpr TOnlyOn WINDOWS_DEVICE = WindowsOnly("only Windows reserves this name for a device; on Linux it is an ordinary name");

// One test per row. What becomes the end of the test's name, so it must be unique and hold only
// characters gtest accepts there.
const TSpecialFile SPECIAL_FILES[] = {
    {"Fifo", LINUX_FIFO, Fifo, TEnd::UnableToOpen},  // opening would wait for a writer
    {"DevZero", LINUX_DEVICE, [](const TScratchDir&) { return Existing("/dev/zero"); }, TEnd::UnableToOpen},  // endless
    {"DevUrandom", LINUX_DEVICE, [](const TScratchDir&) { return Existing("/dev/urandom"); }, TEnd::UnableToOpen},
    {"DevNull", LINUX_DEVICE, [](const TScratchDir&) { return Existing("/dev/null"); }, TEnd::UnableToOpen},
    {"LinkToDevZero", LINUX_LINK, [](const TScratchDir& Scratch) { return LinkTo(Scratch, "/dev/zero"); },
     TEnd::UnableToOpen},
    {"DanglingLink", LINUX_LINK, [](const TScratchDir& Scratch) { return LinkTo(Scratch, Scratch.File("gone.bmp")); },
     TEnd::NotFound},
    {"LinkLoop", LINUX_LINK, LinkLoop, TEnd::NotFound},
    // Regular files whose size, as stated, is 0 or more than they hold.
    {"ProcStatus", LINUX_DEVICE, [](const TScratchDir&) { return Existing("/proc/self/status"); }, TEnd::RefusedOrRaised},
    {"SysAttribute", LINUX_DEVICE,
     [](const TScratchDir&) { return Existing("/sys/kernel/mm/transparent_hugepage/enabled"); }, TEnd::RefusedOrRaised},
    // The devices every Windows folder holds, with or without an extension.
    {"DeviceNul", WINDOWS_DEVICE, Named("NUL"), TEnd::UnableToOpen},
    {"DeviceCon", WINDOWS_DEVICE, Named("CON"), TEnd::UnableToOpen},  // the console: reading would wait for typing
    // A serial port: there on a machine that has one, else a name that exists nowhere.
    {"DeviceCom1", WINDOWS_DEVICE, Named("COM1"), TEnd::UnableToOpenOrNotFound},
    {"DeviceNulWithExtension", WINDOWS_DEVICE, [](const TScratchDir& Scratch) { return Scratch.File("nul.bmp"); },
     TEnd::UnableToOpen},
};

void PrintTo(const TSpecialFile& File, std::ostream* Out) { *Out << File.What; }

class SpecialFile : public testing::TestWithParam<TSpecialFile> {};

TEST_P(SpecialFile, EndsAtOnceAndKeepsThePicture) {
    if (!GetParam().Only.Here()) GTEST_SKIP() << GetParam().Only.Elsewhere;
    TScratchDir Scratch;
    const std::string Name = GetParam().Make(Scratch);
    if (Name.empty()) GTEST_SKIP() << GetParam().What << " cannot be made or found here";

    TBitmap Bitmap;
    // A picture is loaded first, so that the checks at the end can tell one that was kept from one
    // that was cleared.
    ASSERT_TRUE(Bitmap.LoadFromMemory(BuildBmp({.biWidth = 2, .biHeight = 3})));
    const std::vector<std::uint8_t> PictureBefore = BufferOf(Bitmap);
    bool Loaded = false;
    std::string Raised;
    // When the load raises, Loaded stays false and Raised holds the message. An exception of
    // another type is not caught here and fails the test.
    try {
        Loaded = Bitmap.LoadFromFile(Name);
    } catch (const Exception& Error) {
        Raised = Error.what();
    }
    const std::string Got = Raised.empty() ? "code " + std::to_string(Bitmap.Error_Code) : "\"" + Raised + "\"";
    switch (GetParam().End) {
        case TEnd::UnableToOpen:
            // The name in the message is the one passed in, so for LinkToDevZero it is the link's,
            // not its target's.
            EXPECT_EQ(Raised, "Unable to open file \"" + Name + "\"") << "got " << Got;
            break;
        case TEnd::NotFound:
            EXPECT_TRUE(!Loaded && Raised.empty() && Bitmap.Error_Code == EC_FILE_NOT_FOUND)
                << "expected code 1, got " << Got;
            break;
        case TEnd::UnableToOpenOrNotFound:
            EXPECT_TRUE(Raised == "Unable to open file \"" + Name + "\"" ||
                        (!Loaded && Raised.empty() && Bitmap.Error_Code == EC_FILE_NOT_FOUND))
                << "expected \"Unable to open file\" or code 1, got " << Got;
            break;
        case TEnd::RefusedOrRaised:
            EXPECT_FALSE(Loaded) << "a file that is no bitmap was accepted";
            break;
    }
    // These checks follow every kind of end. A RefusedOrRaised row must therefore not end in a
    // refusal that clears the picture, although its code is left open.
    EXPECT_EQ(Bitmap.GetWidth(), 2u);
    EXPECT_EQ(Bitmap.GetHeight(), 3u);
    EXPECT_EQ(BufferOf(Bitmap), PictureBefore) << "loading " << Name << " changed the earlier picture";
}

INSTANTIATE_TEST_SUITE_P(Hostile, SpecialFile, testing::ValuesIn(SPECIAL_FILES),
                         [](const testing::TestParamInfo<TSpecialFile>& Info) { return std::string(Info.param.What); });

#ifndef _WIN32
// A link to a FIFO or a device is refused from what the name's status shows, before anything opens it: opening a
// device can act (a serial line, a watchdog, a terminal taken as the program's). The kernel tells every open of
// the node to a watch on it; the nodes lie in a folder of their own, so no one else opens them.
TEST(SpecialFileLink, IsRefusedWithoutBeingOpened) {
    struct TNode {
        const char* What;
        mode_t Mode;
        dev_t Device;
    };
    const TNode Nodes[] = {{"fifo", S_IFIFO | 0644, 0}, {"character device", S_IFCHR | 0644, makedev(1, 5)}};
    for (const TNode& Node : Nodes) {
        SCOPED_TRACE(Node.What);
        TScratchDir Scratch;
        const std::string Target = Scratch.File("node");
        if (::mknod(Target.c_str(), Node.Mode, Node.Device) != 0) {
            // Only root may make a device.
            EXPECT_TRUE(S_ISCHR(Node.Mode) && ::geteuid() != 0) << "cannot make the " << Node.What;
            continue;
        }
        const std::string Name = LinkTo(Scratch, Target);
        const int Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(Watch, 0);
        ASSERT_GE(::inotify_add_watch(Watch, Target.c_str(), IN_OPEN), 0);

        TBitmap Bitmap;
        std::string Raised;
        try {
            Bitmap.LoadFromFile(Name);
        } catch (const Exception& Error) {
            Raised = Error.what();
        }
        EXPECT_EQ(Raised, "Unable to open file \"" + Name + "\"");
        alignas(inotify_event) char Events[4096];
        EXPECT_LT(::read(Watch, Events, sizeof Events), 0) << "the " << Node.What << " was opened";
        ::close(Watch);
    }
}
#endif

}  // namespace
