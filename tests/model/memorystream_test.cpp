/*
 * Checks how TMemoryStream keeps content, size and position in step through resizing, reading,
 * writing, loading and saving, and how the file helpers treat folders, devices and absent names.
 * Most tests start from StreamOf, act on the stream and compare ContentOf with literal text; those
 * that touch files work inside a TScratchDir of their own. Expected failures go through
 * MessageRaisedBy, which is given the exception type and yields the message to compare. The
 * large-buffer tests fill many megabytes with known bytes, since page handling shows only at that
 * size. The refusals of devices and FIFOs run from a table whose rows name the system they apply
 * to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "errors.h"
#include "raised.h"
#include "scratch_dir.h"
#include "systems.h"
#include "sysutils.h"
#include "tmemorystream.h"

namespace {

// The write leaves the position behind the last byte, not at 0. Callers count on that: "abc" gives
// position 3, and a test that reads or overwrites must set the position first.
TMemoryStream StreamOf(const std::string& Text) {
    TMemoryStream Stream;
    Stream.Write(Text.data(), static_cast<std::int32_t>(Text.size()));
    return Stream;
}

// Takes the length from GetSize, because the buffer carries no terminator and may hold zero bytes.
std::string ContentOf(const TMemoryStream& Stream) {
    return {reinterpret_cast<const char*>(Stream.Memory()), static_cast<std::size_t>(Stream.GetSize())};
}

}  // namespace

TEST(MemoryStream, SizeOf2To31OrMoreIsRefusedAndChangesNothing) {
    TMemoryStream Stream = StreamOf("abc");
    // Each size fails differently if cut to 32 bits: 2^31 turns negative, while 2^32 + 5 would
    // become a plausible 5 and silently grow the stream. So the range has to be checked on the
    // 64-bit value.
    for (const std::int64_t Size : {std::int64_t{1} << 31, (std::int64_t{1} << 32) + 5, std::int64_t{-1}}) {
        EXPECT_EQ(MessageRaisedBy<ERangeError>([&] { Stream.SetSize(Size); }), "Range check error") << Size;
        EXPECT_EQ(ContentOf(Stream), "abc");
        EXPECT_EQ(Stream.GetPosition(), 3);
    }
}

// Shrinking from 6 to 4 leaves position 6 past the end, so it is pulled back to 4; growing to 10
// doesn't move it. Only the first four bytes are compared after growing, as nothing here fixes the
// value of the added ones.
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

// Readying pages for writing faults them in, in huge pages or small, on this thread or ahead on others, and keeps
// every byte, also those written before: over one huge page, across the boundary of two, up to the end of a buffer
// that ends inside one, and outside the buffer.
TEST(MemoryStream, WillWriteKeepsTheContentWhereverItFallsAndIgnoresRangesOutside) {
    constexpr std::int64_t MIB = std::int64_t{1} << 20;
    constexpr std::int64_t SIZE = 9 * MIB + 123;
    TMemoryStream Stream;
    Stream.SetSize(SIZE);
    // At * 7 alone repeats every 256 bytes, which would make all 4096-byte pages alike. Adding the
    // page number tells neighbours apart: byte 0 holds 0 and byte 4096 holds 1, so a page swapped
    // with the next one is noticed.
    for (std::int64_t At = 0; At < SIZE; ++At) Stream.Memory()[At] = static_cast<std::uint8_t>(At * 7 + At / 4096);
    // The second range takes five bytes on either side of the 2 MiB offset, and the third ends
    // exactly at the last byte. The next two each stick out by one byte, before the start and past
    // the end, and the last is empty.
    const struct {
        std::int64_t From, Count;
    } RANGES[] = {{0, 2 * MIB}, {2 * MIB - 5, 10}, {SIZE - 3 * MIB, 3 * MIB}, {-1, 10}, {SIZE - 1, 2}, {0, 0}};
    for (const auto& Range : RANGES) Stream.WillWrite(Range.From, Range.Count);
    Stream.EndWrites();
    for (std::int64_t At = 0; At < SIZE; ++At) {
        // ASSERT rather than EXPECT, so that a damaged buffer reports its first wrong byte and not
        // millions of them.
        ASSERT_EQ(Stream.Memory()[At], static_cast<std::uint8_t>(At * 7 + At / 4096)) << "byte " << At;
    }
    EXPECT_EQ(Stream.GetSize(), SIZE);
}

#ifndef _WIN32
namespace {

// Whether every page of the stream's content is in memory now.
bool AllPagesIn(const TMemoryStream& Stream) {
    const auto Page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // mincore accepts only a page-aligned start, so the address is rounded down, and the vector
    // needs one entry for each page touched. With 4096-byte pages, content of 4096 bytes at
    // address 8208 gives Start 8192 and End 12304: 4112 bytes, rounded up to 2 entries.
    const auto Start = reinterpret_cast<std::uintptr_t>(Stream.Memory()) / Page * Page;
    const auto End = reinterpret_cast<std::uintptr_t>(Stream.Memory()) + static_cast<std::uintptr_t>(Stream.GetSize());
    std::vector<unsigned char> In((End - Start + Page - 1) / Page);
    if (mincore(reinterpret_cast<void*>(Start), End - Start, In.data()) != 0) return false;
    // Only the lowest bit of each entry is defined by mincore; the others must be masked off.
    return std::all_of(In.begin(), In.end(), [](const unsigned char Flags) { return (Flags & 1) != 0; });
}

}  // namespace

// A large buffer let go is kept, its pages in, for the next stream of its size, and for that one only: a second
// stream beside it gets a block of its own. The size is above any the heap serves from memory it already has.
TEST(MemoryStream, ALargeBlockLetGoServesTheNextStreamOfItsSizeWithItsPagesInAndNoOtherBesideIt) {
    constexpr std::int64_t SIZE = std::int64_t{40} << 20;
    {
        TMemoryStream Gone;
        Gone.SetSize(SIZE);
        // Writing every byte brings all pages in before the closing brace destroys the stream and
        // lets the block go.
        std::memset(Gone.Memory(), 0x11, static_cast<std::size_t>(SIZE));
    }
    TMemoryStream Next;
    Next.SetSize(SIZE);
    // Must be asked before anything writes to Next, as the memset below would itself fault the
    // pages in and hide a fresh block.
    EXPECT_TRUE(AllPagesIn(Next));
    TMemoryStream Beside;
    Beside.SetSize(SIZE);
    const auto* const NextEnd = Next.Memory() + SIZE;
    const auto* const BesideEnd = Beside.Memory() + SIZE;
    EXPECT_TRUE(NextEnd <= Beside.Memory() || BesideEnd <= Next.Memory()) << "two live streams share a block";
    // Next is filled first and counted last, so any byte shared with Beside would have turned into
    // 0x33.
    std::memset(Next.Memory(), 0x22, static_cast<std::size_t>(SIZE));
    std::memset(Beside.Memory(), 0x33, static_cast<std::size_t>(SIZE));
    EXPECT_EQ(std::count(Next.Memory(), Next.Memory() + SIZE, 0x22), SIZE);
}
#endif

TEST(MemoryStream, ReadCopiesWhatLiesBeforeTheEndAndLeavesTheRest) {
    TMemoryStream Stream = StreamOf("abcde");
    struct TCase {
        std::int32_t Position;
        std::int32_t Count;
        std::int32_t Copied;
        const char* Destination;
    };
    // From position 3 of "abcde" a request for 8 finds 2 bytes, so "de" is copied and six '#'
    // stay. Positions at the end, beyond it and before the start copy nothing, and the position
    // then stays where it was set, even at 9 or -1.
    for (const TCase& Case : {TCase{0, 3, 3, "abc#####"}, TCase{3, 8, 2, "de######"}, TCase{5, 2, 0, "########"},
                              TCase{9, 2, 0, "########"}, TCase{-1, 2, 0, "########"}}) {
        // The ninth byte stays zero and ends the text for EXPECT_STREQ.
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
    // Writing one byte at 7 into a stream of 5 makes the size 8. Bytes 5 and 6 lie in the gap and
    // are left unchecked.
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
    // Longer than the 5 bytes saved over it, so a file that wasn't emptied first would still end
    // in 'x'.
    WriteBytes(Name, std::vector<std::uint8_t>(100, 'x'));
    TMemoryStream Stream = StreamOf("short");
    // The save must write the whole content whatever the position; starting from 2 would give
    // "ort".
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
    // A folder exists but can't be loaded, and gives the same message as a missing file.
    EXPECT_EQ(MessageRaisedBy<EFOpenError>([&] { Stream.LoadFromFile(Dir.Path().string()); }),
              "Unable to open file \"" + Dir.Path().string() + "\"");
    const std::string InMissingFolder = Dir.File("no/such/folder.bin");
    EXPECT_EQ(MessageRaisedBy<EFCreateError>([&] { Stream.SaveToFile(InMissingFolder); }),
              "Unable to create file \"" + InMissingFolder + "\"");
    EXPECT_STREQ(EOutOfMemory().what(), "Out of memory");
    EXPECT_STREQ(EReadError().what(), "Stream read error");
    EXPECT_STREQ(EWriteError().what(), "Stream write error");
}

namespace {

struct TNoRegularFile {
    const char* What;
    TOnlyOn Only;
    std::function<std::string(const TScratchDir&)> Make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TNoRegularFile; without it a failing row would be printed as raw bytes.
void PrintTo(const TNoRegularFile& Case, std::ostream* Out) { *Out << Case.What; }

std::function<std::string(const TScratchDir&)> Named(const std::string& Name) {
    // Captures a copy, because the function is kept in the table long after the argument is gone.
    return [Name](const TScratchDir&) { return Name; };
}

// On Windows this makes nothing and only returns a name, so its row must be skipped there before
// Make is called.
std::string MadeFifo(const TScratchDir& Dir) {
    const std::string Name = Dir.File("pipe");
#ifndef _WIN32
    if (mkfifo(Name.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO at " + Name);
#endif
    return Name;
}

constexpr TOnlyOn WINDOWS_DEVICE = WindowsOnly("only Windows reserves this name for a device");

constexpr TOnlyOn LINUX_DEVICE = LinuxOnly("/dev is Linux's; on Windows the reserved device names stand in");

// A FIFO or a device exists but is no file: neither a read nor a write may wait for a FIFO's other end,
// read without end or pour into a device.
const TNoRegularFile NO_REGULAR_FILES[] = {
    {"Fifo", LinuxOnly("Windows has no FIFO; its reserved device names are the rows that stand in"), MadeFifo},
    {"DevZero", LINUX_DEVICE, Named("/dev/zero")},
    {"DevNull", LINUX_DEVICE, Named("/dev/null")},
    {"Nul", WINDOWS_DEVICE, Named("NUL")},
    {"Con", WINDOWS_DEVICE, Named("CON")},
    {"NulWithExtension", WINDOWS_DEVICE, [](const TScratchDir& Dir) { return Dir.File("nul.bmp"); }},
};

class NoRegularFile : public testing::TestWithParam<TNoRegularFile> {};

}  // namespace

TEST_P(NoRegularFile, ExistsButIsRefusedAtOnce) {
    if (!GetParam().Only.Here()) GTEST_SKIP() << GetParam().Only.Elsewhere;
    TScratchDir Dir;
    const std::string Name = GetParam().Make(Dir);
    TMemoryStream Stream = StreamOf("kept");
    // Shows that the refusals below come from the kind of entry and not from a missing one.
    EXPECT_TRUE(FileExists(Name));
    EXPECT_EQ(MessageRaisedBy<EFOpenError>([&] { Stream.LoadFromFile(Name); }), "Unable to open file \"" + Name + "\"");
    EXPECT_EQ(ContentOf(Stream), "kept");
    EXPECT_EQ(MessageRaisedBy<EFCreateError>([&] { Stream.SaveToFile(Name); }), "Unable to create file \"" + Name + "\"");
}

// The What texts become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(MemoryStream, NoRegularFile, testing::ValuesIn(NO_REGULAR_FILES),
                         [](const testing::TestParamInfo<TNoRegularFile>& Info) { return std::string(Info.param.What); });

TEST(FileHelpers, FileExistsOnlyForEntriesThatAreNoFolder) {
    TScratchDir Dir;
    const std::string Plain = Dir.File("plain.txt");
    // Letters outside ASCII check that the name reaches the file system unchanged in creating,
    // finding and removing.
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
    // A folder with something in it can't be replaced by a file, which forces the failure after
    // the data is ready to be put in place.
    std::filesystem::create_directories(Dir.Path() / "target" / "inside");
    const std::vector<std::uint8_t> Data = {1, 2, 3};
    EXPECT_EQ(MessageRaisedBy<EFCreateError>([&] { ReplaceWholeFile(Target, Data); }),
              "Unable to create file \"" + Target + "\"");
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path() / "target" / "inside"));
    std::size_t Entries = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Dir.Path())) ++Entries;
    // Counted before file.bin is made below, so the one entry is the target folder itself.
    EXPECT_EQ(Entries, 1u) << "a temporary file was left behind";

    const std::string File = Dir.File("file.bin");
    // Five old bytes against three new ones: a replacement that overwrote in place without cutting
    // the file would leave two 9s at the end.
    WriteBytes(File, {9, 9, 9, 9, 9});
    ReplaceWholeFile(File, Data);
    EXPECT_EQ(ReadBytes(File), Data);
}
