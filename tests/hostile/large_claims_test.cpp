// Files that claim pictures just under the pixel buffer's limit. Each test holds a buffer of up to 2 GB, so
// this program's tests take turns with one another (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap_buffer.h"
#include "bmp_builder.h"
#include "missing_bytes.h"
#include "raised.h"
#include "rgraphics.h"
#include "scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Claims under the limit whose pixel buffer takes 1.5 GiB or more, each stated by a 57-byte file that holds
// one pixel: the first stored row's first pixel. A 64-bit process loads them: every byte the file lacks
// repeats the pixel read before it, and before any pixel has been read it is 0. A 32-bit process has 2 GiB of
// addresses on 32-bit Windows, or 4 GiB on 64-bit Windows and under Wine as the programs are linked large
// address aware, shared with the program and its libraries, which leaves one free block of about 1.8 GiB: where
// no free block is large enough the load raises "Out of memory" and keeps the earlier picture.
enum class TLargeEnd { Loads, OutOfMemory };

// The addresses a process has.
enum class TAddressSpace { Wide, FourGiB, TwoGiB };

struct TLargeClaim {
    const char* What;
    std::int32_t Width;
    std::int32_t Height;
    TLargeEnd Wide;     // in a 64-bit process
    TLargeEnd FourGiB;  // in a 32-bit process of 4 GiB, about 1.8 GiB of it in one free block
    TLargeEnd TwoGiB;
    // One column of 2^29 - 1 rows fits the pixel buffer, but its file would not fit a memory stream
    // (4-byte rows): the save must be refused before it touches the file it would replace.
    bool SaveTooLarge = false;

    TLargeEnd In(const TAddressSpace Space) const {
        return Space == TAddressSpace::Wide ? Wide : Space == TAddressSpace::FourGiB ? FourGiB : TwoGiB;
    }
};

void PrintTo(const TLargeClaim& Claim, std::ostream* Out) { *Out << Claim.Width << " x " << Claim.Height; }

TAddressSpace ThisAddressSpace() {
    if constexpr (sizeof(void*) == 8) return TAddressSpace::Wide;
#ifdef _WIN32
    MEMORYSTATUSEX Status{};
    Status.dwLength = sizeof Status;
    GlobalMemoryStatusEx(&Status);
    return Status.ullTotalVirtual > (std::uint64_t{3} << 30) ? TAddressSpace::FourGiB : TAddressSpace::TwoGiB;
#else
    return TAddressSpace::FourGiB;
#endif
}

constexpr std::int32_t TALLEST_SAVED = (1 << 29) - 1;
constexpr auto LOADS = TLargeEnd::Loads;
constexpr auto OUT_OF_MEMORY = TLargeEnd::OutOfMemory;

const TLargeClaim LARGE_CLAIMS[] = {
    {"OneColumnOf1_5GiB", 1, 402653185, LOADS, LOADS, OUT_OF_MEMORY},
    {"JustUnderTheLimit", 16000, 32000, LOADS, OUT_OF_MEMORY, OUT_OF_MEMORY},  // 2 048 000 000 bytes
    {"JustUnderTheLimitTopDown", 16000, -32000, LOADS, OUT_OF_MEMORY, OUT_OF_MEMORY},
    {"SaveTooLargeForItsFile", 1, TALLEST_SAVED, LOADS, OUT_OF_MEMORY, OUT_OF_MEMORY, true},
};

// Whole rows near the pixel's row and every 1000th row, the two ends of the others (one end where a row has
// one pixel). The hundreds of millions of words are read straight from the buffer in one loop, so that an
// unoptimised sanitizer build checks them in seconds, not minutes.
void ExpectEveryRowFilled(const TBitmap& Bitmap, const TLargeClaim& Claim, const std::uint32_t Read) {
    const auto Width = static_cast<std::uint32_t>(Claim.Width);
    const std::uint32_t Height = Bitmap.GetHeight();
    const TOnePixelFile File{Height, Claim.Height < 0, Read};
    const std::uint32_t RowWithThePixel = File.RowWithThePixel();
    const std::uint8_t* const Buffer = Bitmap.BM_Raw_Memory.Memory();
    std::uint64_t Wrong = 0;
    std::string FirstWrong;
    for (std::uint32_t Row = 0; Row < Height; ++Row) {
        const std::uint32_t Expected = File.WordInRow(Row);
        const bool Whole = (Row + 1 >= RowWithThePixel && Row <= RowWithThePixel + 1) || Row % 1000 == 0;
        const std::uint32_t Step = Whole || Width == 1 ? 1 : Width - 1;
        for (std::uint32_t X = 0; X < Width; X += Step) {
            const std::uint32_t Word =
                LittleEndianAt(Buffer, static_cast<std::size_t>((std::uint64_t{Row} * Width + X) * 4), 4);
            if (Word != Expected && Wrong++ == 0) {
                std::ostringstream Text;
                Text << '(' << X << ", " << Row << ") holds " << Word << ", expected " << Expected;
                FirstWrong = Text.str();
            }
        }
    }
    EXPECT_EQ(Wrong, 0u) << "first: " << FirstWrong;
}

class LargeClaim : public testing::TestWithParam<TLargeClaim> {};

TEST_P(LargeClaim, LoadsWhereTheAddressSpaceHoldsItElseRunsOutOfMemory) {
    const TLargeClaim Claim = GetParam();
    const TLargeEnd End = Claim.In(ThisAddressSpace());
    TScratchDir Scratch;
    const std::string Source = Scratch.File("large.bmp");
    const std::string Target = Scratch.File("large.bmp_new");
    WriteBytes(Source, BmpHeaders({.biWidth = Claim.Width, .biHeight = Claim.Height}, {0x10, 0x20, 0x30}));
    const std::vector<std::uint8_t> OldFile = BuildBmp({.biWidth = 2, .biHeight = 2});
    WriteBytes(Target, OldFile);

    // The report's load first, and gone before the viewer's: a 32-bit process has room for one such buffer.
    const std::string ReportRaised = MessageRaisedBy([&] { TBitmap().LoadHeadersFromFile(Source); });
    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromMemory(BuildBmp({.biWidth = 3, .biHeight = 2})));
    const std::vector<std::uint8_t> PictureBefore = BufferOf(Bitmap);
    const std::string Raised = MessageRaisedBy([&] { Bitmap.LoadFromFile(Source); });
    EXPECT_EQ(ReportRaised, Raised) << "the report's load ends otherwise";
    if (End == OUT_OF_MEMORY) {
        EXPECT_EQ(Raised, "Out of memory");
        EXPECT_EQ(Bitmap.GetWidth(), 3u);
        EXPECT_EQ(Bitmap.GetHeight(), 2u);
        EXPECT_EQ(BufferOf(Bitmap), PictureBefore) << "the failed load changed the earlier picture";
    } else {
        ASSERT_EQ(Raised, "nothing raised");
        const std::uint32_t Rows = Claim.Height < 0 ? 0u - static_cast<std::uint32_t>(Claim.Height)
                                                    : static_cast<std::uint32_t>(Claim.Height);
        ASSERT_EQ(Bitmap.GetWidth(), static_cast<std::uint32_t>(Claim.Width));
        ASSERT_EQ(Bitmap.GetHeight(), Rows);
        ASSERT_EQ(static_cast<std::uint64_t>(Bitmap.BM_Raw_Memory.GetSize()), std::uint64_t{Bitmap.GetWidth()} * Rows * 4);
        ExpectEveryRowFilled(Bitmap, Claim, ExpectedWord(0x10, 0x20, 0x30));
        if (Claim.SaveTooLarge) {
            EXPECT_EQ(MessageRaisedBy([&] { Bitmap.SaveToFile(Target); }), "Range check error");
        }
    }
    EXPECT_EQ(ReadBytes(Target), OldFile) << "the file a save would replace changed";
    EXPECT_EQ(NamesIn(Scratch.Path()), (std::vector<std::string>{"large.bmp", "large.bmp_new"})) << "files were left behind";
}

INSTANTIATE_TEST_SUITE_P(Limits, LargeClaim, testing::ValuesIn(LARGE_CLAIMS),
                         [](const testing::TestParamInfo<TLargeClaim>& Info) { return std::string(Info.param.What); });

// A whole 20000 x 20000 file, 1.2 GB, its pixels zero but for the first stored pixel and the last: the load
// holds the file's rows only a piece at a time, so the 1.6 GB buffer is all it needs at once. The file is
// sparse, made in an instant and taking no room on the disk.
TEST(LargePicture, WholeFileOf20000SquaredLoadsWhereTheAddressSpaceHoldsIt) {
    constexpr std::int32_t SIDE = 20000;
    TScratchDir Scratch;
    const std::string Source = Scratch.File("square.bmp");
    const std::vector<std::uint8_t> Headers = BmpHeaders({.biWidth = SIDE, .biHeight = SIDE});
    const std::uint64_t FileSize = Headers.size() + RowBytes(SIDE) * SIDE;
    WriteBytes(Source, Headers);
    std::filesystem::resize_file(PathOf(Source), FileSize);
    const std::uint8_t First[3] = {0x11, 0x22, 0x33};
    const std::uint8_t Last[3] = {0x44, 0x55, 0x66};
    {
        std::fstream File(PathOf(Source), std::ios::in | std::ios::out | std::ios::binary);
        File.seekp(static_cast<std::streamoff>(Headers.size()));
        File.write(reinterpret_cast<const char*>(First), 3);
        File.seekp(static_cast<std::streamoff>(FileSize - 3));
        File.write(reinterpret_cast<const char*>(Last), 3);
        ASSERT_TRUE(File.good());
    }

    TBitmap Bitmap;
    const std::string Raised = MessageRaisedBy([&] { Bitmap.LoadFromFile(Source); });
    if (ThisAddressSpace() == TAddressSpace::TwoGiB) {
        EXPECT_EQ(Raised, "Out of memory");
        return;
    }
    ASSERT_EQ(Raised, "nothing raised");
    ASSERT_EQ(Bitmap.GetWidth(), std::uint32_t{SIDE});
    ASSERT_EQ(Bitmap.GetHeight(), std::uint32_t{SIDE});
    const std::uint8_t* const Buffer = Bitmap.BM_Raw_Memory.Memory();
    const auto WordAt = [Buffer](const std::uint64_t X, const std::uint64_t Y) {
        return LittleEndianAt(Buffer, static_cast<std::size_t>((Y * SIDE + X) * 4), 4);
    };
    // The buffer's top row is the file's last.
    EXPECT_EQ(WordAt(0, SIDE - 1), ExpectedWord(First[0], First[1], First[2]));
    EXPECT_EQ(WordAt(SIDE - 1, 0), ExpectedWord(Last[0], Last[1], Last[2]));
    EXPECT_EQ(WordAt(SIDE - 2, 0), ExpectedWord(0, 0, 0));
    EXPECT_EQ(WordAt(1, SIDE - 1), ExpectedWord(0, 0, 0));
    EXPECT_EQ(WordAt(SIDE / 2, SIDE / 2), ExpectedWord(0, 0, 0));
}

#ifdef _WIN32
// The 32-bit programs are linked large address aware: on 64-bit Windows they get 4 GiB, not 2.
TEST(LargePicture, ThirtyTwoBitProcessOn64BitWindowsHasFourGiB) {
    BOOL Emulated = FALSE;
    if (sizeof(void*) != 4 || !IsWow64Process(GetCurrentProcess(), &Emulated) || !Emulated) {
        GTEST_SKIP() << "not a 32-bit process on 64-bit Windows";
    }
    EXPECT_EQ(ThisAddressSpace(), TAddressSpace::FourGiB);
}
#endif

}  // namespace
