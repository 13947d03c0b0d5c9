#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "errors.h"
#include "raised.h"
#include "scratch_dir.h"
#include "sysutils.h"
#include "tmemorystream.h"

namespace {

TMemoryStream StreamOf(const std::string& Text) {
    TMemoryStream Stream;
    Stream.Write(Text.data(), static_cast<std::int32_t>(Text.size()));
    return Stream;
}

std::string ContentOf(const TMemoryStream& Stream) {
    return {reinterpret_cast<const char*>(Stream.Memory()), static_cast<std::size_t>(Stream.GetSize())};
}

}  // namespace

TEST(MemoryStream, SizeOf2To31OrMoreIsRefusedAndChangesNothing) {
    TMemoryStream Stream = StreamOf("abc");
    for (const std::int64_t Size : {std::int64_t{1} << 31, (std::int64_t{1} << 32) + 5, std::int64_t{-1}}) {
        EXPECT_EQ(MessageRaisedBy<ERangeError>([&] { Stream.SetSize(Size); }), "Range check error") << Size;
        EXPECT_EQ(ContentOf(Stream), "abc");
        EXPECT_EQ(Stream.GetPosition(), 3);
    }
}

TEST(MemoryStream, SetSizeKeepsBytesAndPullsPositionBack) {
    TMemoryStream Stream = StreamOf("abcdef");
    Stream.SetSize(4);
    EXPECT_EQ(ContentOf(Stream), "abcd");
    EXPECT_EQ(Stream.GetPosition(), 4);
    Stream.SetSize(10);
    EXPECT_EQ(Stream.GetSize(), 10);
    EXPECT_EQ(ContentOf(Stream).substr(0, 4), "abcd");
    EXPECT_EQ(Stream.GetPosition(), 4);
}

TEST(MemoryStream, ReadCopiesWhatLiesBeforeTheEndAndLeavesTheRest) {
    TMemoryStream Stream = StreamOf("abcde");
    struct TCase {
        std::int32_t Position;
        std::int32_t Count;
        std::int32_t Copied;
        const char* Destination;
    };
    for (const TCase& Case : {TCase{0, 3, 3, "abc#####"}, TCase{3, 8, 2, "de######"}, TCase{5, 2, 0, "########"},
                              TCase{9, 2, 0, "########"}, TCase{-1, 2, 0, "########"}}) {
        std::array<char, 9> Destination{};
        std::memset(Destination.data(), '#', 8);
        Stream.SetPosition(Case.Position);
        EXPECT_EQ(Stream.Read(Destination.data(), Case.Count), Case.Copied) << "from " << Case.Position;
        EXPECT_STREQ(Destination.data(), Case.Destination) << "from " << Case.Position;
        EXPECT_EQ(Stream.GetPosition(), Case.Position + Case.Copied);
    }
}

TEST(MemoryStream, WriteGrowsPastTheEndAndFromBeyondIt) {
    TMemoryStream Stream = StreamOf("abc");
    Stream.SetPosition(1);
    EXPECT_EQ(Stream.Write("XYZW", 4), 4);
    EXPECT_EQ(ContentOf(Stream), "aXYZW");
    Stream.SetPosition(7);
    EXPECT_EQ(Stream.Write("!", 1), 1);
    EXPECT_EQ(Stream.GetSize(), 8);
    EXPECT_EQ(ContentOf(Stream).substr(0, 5), "aXYZW");
    EXPECT_EQ(ContentOf(Stream).back(), '!');
    Stream.Clear();
    EXPECT_EQ(Stream.GetSize(), 0);
    EXPECT_EQ(Stream.GetPosition(), 0);
}

TEST(MemoryStream, SaveEmptiesAnExistingFileAndLoadTakesItWhole) {
    TScratchDir Dir;
    const std::string Name = Dir.File("data.bin");
    WriteBytes(Name, std::vector<std::uint8_t>(100, 'x'));
    TMemoryStream Stream = StreamOf("short");
    Stream.SetPosition(2);
    Stream.SaveToFile(Name);
    EXPECT_EQ(ReadBytes(Name), std::vector<std::uint8_t>({'s', 'h', 'o', 'r', 't'}));

    TMemoryStream Loaded = StreamOf("previous content");
    Loaded.SetPosition(7);
    Loaded.LoadFromFile(Name);
    EXPECT_EQ(ContentOf(Loaded), "short");
    EXPECT_EQ(Loaded.GetPosition(), 0);
}

TEST(MemoryStream, FileErrorsCarryTheRuntimeMessages) {
    TScratchDir Dir;
    const std::string Missing = Dir.File("missing.bmp");
    TMemoryStream Stream;
    EXPECT_EQ(MessageRaisedBy<EFOpenError>([&] { Stream.LoadFromFile(Missing); }), "Unable to open file \"" + Missing + "\"");
    EXPECT_EQ(MessageRaisedBy<EFOpenError>([&] { Stream.LoadFromFile(Dir.Path().string()); }),
              "Unable to open file \"" + Dir.Path().string() + "\"");
    const std::string InMissingFolder = Dir.File("no/such/folder.bin");
    EXPECT_EQ(MessageRaisedBy<EFCreateError>([&] { Stream.SaveToFile(InMissingFolder); }),
              "Unable to create file \"" + InMissingFolder + "\"");
    EXPECT_STREQ(EOutOfMemory().what(), "Out of memory");
    EXPECT_STREQ(EReadError().what(), "Stream read error");
    EXPECT_STREQ(EWriteError().what(), "Stream write error");
}

#ifndef _WIN32
TEST(MemoryStream, NamesThatAreNoRegularFileAreRefusedAtOnce) {
    TScratchDir Dir;
    const std::string Fifo = Dir.File("pipe");
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    TMemoryStream Stream = StreamOf("text");
    // Neither a read nor a write may wait for a FIFO's other end or pour into a device.
    for (const std::string& Name : {Fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        EXPECT_TRUE(FileExists(Name)) << Name;
        EXPECT_EQ(MessageRaisedBy<EFOpenError>([&] { Stream.LoadFromFile(Name); }), "Unable to open file \"" + Name + "\"");
        EXPECT_EQ(MessageRaisedBy<EFCreateError>([&] { Stream.SaveToFile(Name); }), "Unable to create file \"" + Name + "\"");
    }
}
#endif

TEST(FileHelpers, FileExistsOnlyForEntriesThatAreNoFolder) {
    TScratchDir Dir;
    const std::string Plain = Dir.File("plain.txt");
    const std::string Named = Dir.File("Grüße – ✓.bmp");
    WriteBytes(Plain, {1});
    WriteBytes(Named, {2});
    std::filesystem::create_directory(Dir.Path() / "folder.bmp");
    EXPECT_TRUE(FileExists(Plain));
    EXPECT_TRUE(FileExists(Named));
    EXPECT_FALSE(FileExists(Dir.File("folder.bmp")));
    EXPECT_FALSE(FileExists(Dir.File("absent.bmp")));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(RemoveFile(Named));
    EXPECT_FALSE(FileExists(Named));
    EXPECT_FALSE(RemoveFile(Named));
}

TEST(FileHelpers, ReplaceLeavesTheOldFileWhenTheNewOneCannotBePutInPlace) {
    TScratchDir Dir;
    const std::string Target = Dir.File("target");
    std::filesystem::create_directories(Dir.Path() / "target" / "inside");
    const std::vector<std::uint8_t> Data = {1, 2, 3};
    EXPECT_EQ(MessageRaisedBy<EFCreateError>([&] { ReplaceWholeFile(Target, Data); }),
              "Unable to create file \"" + Target + "\"");
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path() / "target" / "inside"));
    std::size_t Entries = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Dir.Path())) ++Entries;
    EXPECT_EQ(Entries, 1u) << "a temporary file was left behind";

    const std::string File = Dir.File("file.bin");
    WriteBytes(File, {9, 9, 9, 9, 9});
    ReplaceWholeFile(File, Data);
    EXPECT_EQ(ReadBytes(File), Data);
}
