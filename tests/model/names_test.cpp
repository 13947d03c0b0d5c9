// What the file system makes of a save name: a FIFO or a device standing there, a read-only file, names
// too long for it, names that are not UTF-8. Rows that mean something on one system only say so.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "bitmap_buffer.h"
#include "bmp_builder.h"
#include "errors.h"
#include "raised.h"
#include "rgraphics.h"
#include "scratch_dir.h"
#include "systems.h"
#include "sysutils.h"
#include "tmemorystream.h"

namespace {

// Every entry under a folder: its kind, and a regular file's bytes.
std::map<std::string, std::string> EntriesUnder(const std::filesystem::path& Folder) {
    std::map<std::string, std::string> Entries;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder)) {
        const std::string Name = Utf8Of(Entry.path().lexically_relative(Folder));
        if (Entry.is_regular_file()) {
            Entries[Name] = "file: " + ReadText(Utf8Of(Entry.path()));
        } else {
            Entries[Name] = Entry.is_directory() ? "folder" : "other";
        }
    }
    return Entries;
}

// Saved: the picture is at the name. Refused: "Unable to create file" and nothing changed.
// SystemDecides: either, as the system allows the name.
enum class TSaveEnd { Saved, Refused, SystemDecides };

struct TSaveName {
    const char* What;
    TOnlyOn Only;
    std::function<std::string(const TScratchDir&)> Make;  // the name, with whatever is to stand there
    TSaveEnd End;
};

void PrintTo(const TSaveName& Case, std::ostream* Out) { *Out << Case.What; }

const std::vector<std::uint8_t> OLD_FILE = {'o', 'l', 'd'};

std::string ReadOnlyFile(const TScratchDir& Scratch) {
    const std::string Name = Scratch.File("locked.bmp_new");
    WriteBytes(Name, OLD_FILE);
    std::filesystem::permissions(PathOf(Name),
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    return Name;
}

std::string Fifo(const TScratchDir& Scratch) {
    const std::string Name = Scratch.File("pipe.bmp_new");
#ifndef _WIN32
    if (::mkfifo(Name.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO at " + Name);
#endif
    return Name;
}

std::string HardLinked(const TScratchDir& Scratch) {
    const std::string Name = Scratch.File("linked.bmp_new");
    WriteBytes(Name, OLD_FILE);
    std::filesystem::create_hard_link(PathOf(Name), Scratch.Path() / "other.bmp");
    return Name;
}

// A folder of 200 characters with a name of 100 in it.
std::string PathOver260Characters(const TScratchDir& Scratch) {
    std::filesystem::path Folder = Scratch.Path();
    while (Folder.native().size() < 200) Folder /= std::string(20, 'f');
    std::filesystem::create_directories(Folder);
    return Utf8Of(Folder / (std::string(92, 'n') + ".bmp_new"));
}

const TSaveName SAVE_NAMES[] = {
    // The folder's permissions decide on Linux, not the file's; the new file is as writable as any.
    {"ReadOnlyFileIsReplaced", LinuxOnly("on Windows a read-only file is kept; it has a row of its own"), ReadOnlyFile,
     TSaveEnd::Saved},
    // As the old delete-then-create did on Windows, where neither step passes a read-only file.
    {"ReadOnlyFileIsKept", WindowsOnly("on Linux a read-only file is replaced; it has a row of its own"), ReadOnlyFile,
     TSaveEnd::Refused},
    // Replaced by the picture, as deleting it first would do; opening it would wait for a reader.
    {"Fifo", LinuxOnly("Windows has no FIFO; the reserved device name is the row that stands in"), Fifo,
     TSaveEnd::Saved},
    // NUL swallows what is written; the save must not report that as done.
    {"DeviceNameWithExtension", WindowsOnly("only Windows reserves the name NUL for a device"),
     [](const TScratchDir& Scratch) { return Scratch.File("NUL.bmp_new"); }, TSaveEnd::Refused},
    // Only the name saved gets the new picture; the file's other name keeps the old one.
    {"HardLinkedFile", ANY_SYSTEM, HardLinked, TSaveEnd::Saved},
    // 255 bytes, letters of three: the temporary name beside it must be shorter and still UTF-8.
    {"LongNameOfThreeByteLetters", WindowsOnly("the replace table's LongName row covers it on Linux"),
     [](const TScratchDir& Scratch) {
         std::string Name = "x";
         for (int Letter = 0; Letter < 81; ++Letter) Name += "\xE5\x86\x99";
         return Scratch.File(Name + "abc.bmp_new");
     },
     TSaveEnd::Saved},
    // Each part of a name has 255 bytes at most on Linux, 255 UTF-16 units on Windows.
    {"PartOf300Characters", ANY_SYSTEM,
     [](const TScratchDir& Scratch) { return Scratch.File(std::string(292, 'n') + ".bmp_new"); }, TSaveEnd::Refused},
    {"PathOver260Characters", LinuxOnly("Windows decides for itself; it has a row of its own"), PathOver260Characters,
     TSaveEnd::Saved},
    // Wine takes such paths; Windows only where long paths are enabled for the system and the program.
    {"PathOver260CharactersAsWindowsAllows", WindowsOnly("Linux takes such paths; it has a row of its own"),
     PathOver260Characters, TSaveEnd::SystemDecides},
};

class SaveName : public testing::TestWithParam<TSaveName> {};

TEST_P(SaveName, IsSavedOrRefusedLeavingEverythingElseAsItWas) {
    if (!GetParam().Only.Here()) GTEST_SKIP() << GetParam().Only.Elsewhere;
    TScratchDir Scratch;
    const std::string Name = GetParam().Make(Scratch);
    const std::map<std::string, std::string> Before = EntriesUnder(Scratch.Path());

    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromMemory(BuildBmp({.biWidth = 3, .biHeight = 2})));
    const std::string Raised = MessageRaisedBy([&] { Bitmap.SaveToFile(Name); });
    const bool Saved = Raised == "nothing raised";
    if (GetParam().End != TSaveEnd::SystemDecides) {
        EXPECT_EQ(Saved, GetParam().End == TSaveEnd::Saved) << Raised;
    }

    std::map<std::string, std::string> After = EntriesUnder(Scratch.Path());
    if (Saved) {
        TBitmap Again;
        ASSERT_TRUE(Again.LoadFromFile(Name));
        EXPECT_EQ(BufferOf(Again), BufferOf(Bitmap));
        const std::string Changed = Utf8Of(PathOf(Name).lexically_relative(Scratch.Path()));
        ASSERT_EQ(After.erase(Changed), 1u);
        std::map<std::string, std::string> Others = Before;
        Others.erase(Changed);
        EXPECT_EQ(After, Others) << "the save changed more than its file";
    } else {
        EXPECT_EQ(Raised, "Unable to create file \"" + Name + "\"");
        EXPECT_EQ(After, Before) << "the refused save changed what was there";
    }
}

INSTANTIATE_TEST_SUITE_P(FileNames, SaveName, testing::ValuesIn(SAVE_NAMES),
                         [](const testing::TestParamInfo<TSaveName>& Info) { return std::string(Info.param.What); });

// A lone lead or continuation byte, a cut sequence, an encoded surrogate, an overlong form.
const char* const NOT_UTF8[] = {"\xff", "\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xc0\xae"};

// Windows names are UTF-16, so such a name names nothing there; on Linux any bytes are a name.
TEST(FileNames, NameThatIsNotUtf8IsANameOnLinuxOnly) {
    TScratchDir Scratch;
    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromMemory(BuildBmp({.biWidth = 3, .biHeight = 2})));
    const std::vector<std::uint8_t> Picture = BufferOf(Bitmap);
    for (const char* const Bytes : NOT_UTF8) {
        const std::string Name = Scratch.File("") + "picture " + Bytes + ".bmp";
        SCOPED_TRACE(testing::PrintToString(Name));
        if (THIS_SYSTEM == TSystem::Linux) {
            ASSERT_TRUE(Bitmap.SaveToFile(Name));
            EXPECT_TRUE(FileExists(Name));
            TBitmap Again;
            ASSERT_TRUE(Again.LoadFromFile(Name));
            EXPECT_EQ(BufferOf(Again), Picture);
            EXPECT_TRUE(RemoveFile(Name));
        } else {
            EXPECT_EQ(MessageRaisedBy([&] { Bitmap.SaveToFile(Name); }), "Unable to create file \"" + Name + "\"");
            EXPECT_FALSE(FileExists(Name));
            EXPECT_EQ(MessageRaisedBy([&] { Bitmap.LoadFromFile(Name); }), "Unable to open file \"" + Name + "\"");
            EXPECT_EQ(Bitmap.Error_Code, EC_NO_ERRORS);
            EXPECT_EQ(BufferOf(Bitmap), Picture);
            TMemoryStream Stream;
            EXPECT_EQ(MessageRaisedBy([&] { Stream.LoadFromFile(Name); }), "Unable to open file \"" + Name + "\"");
            EXPECT_FALSE(RemoveFile(Name));
        }
        EXPECT_TRUE(std::filesystem::is_empty(Scratch.Path())) << "something was left behind";
    }
}

}  // namespace
