// Files that claim pictures at or beyond the pixel buffer's limit of 2^31 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "hostile_support.h"
#include "raised.h"
#include "rgraphics.h"

namespace {

constexpr std::size_t FEW_MEGABYTES = std::size_t{4} << 20;
constexpr std::int32_t MAX_I32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN_I32 = std::numeric_limits<std::int32_t>::min();

struct TClaim {
    const char* What;
    std::int32_t Width;
    std::int32_t Height;
};

void PrintTo(const TClaim& Claim, std::ostream* Out) { *Out << Claim.Width << " x " << Claim.Height; }

class RefusedClaim : public testing::TestWithParam<TClaim> {};

// Each is stated by a file of under 100 bytes; W x H x 4 reaches 2^31 (or wraps around 2^32).
const TClaim REFUSED[] = {
    {"LargestBothWays", MAX_I32, MAX_I32},
    {"LargestWidthMostNegativeHeight", MAX_I32, MIN_I32},
    {"OneColumnMostNegativeHeight", 1, MIN_I32},
    {"LargestTopDown", MAX_I32, -MAX_I32},
    {"OneColumnLargestHeight", 1, MAX_I32},
    {"JustOverTheLimit", 46341, 46341},
    {"ExactlyTwoToThe31Bytes", 32768, 16384},
    {"ExactlyTwoToThe31BytesTopDown", 32768, -16384},
    {"ProductWrapsToZero", 0x40000000, 4},
    {"ProductWrapsToSmall", 0x40000001, 4},
};

TEST_P(RefusedClaim, RaisesRangeCheckErrorWithoutAllocatingAndKeepsThePicture) {
    const TClaim Claim = GetParam();
    TScratchDir Scratch;
    const std::string Name = Scratch.File("claim.bmp");
    WriteBytes(Name, HeaderClaiming(Claim.Width, Claim.Height, {1, 2, 3, 4, 5, 6}));
    ASSERT_LT(ReadBytes(Name).size(), 100u);

    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromMemory(SmallPicture(3, 2)));
    const std::vector<std::uint8_t> PictureBefore = BufferOf(Bitmap);

    std::string Raised;
    const std::size_t Largest = LargestAllocationDuring([&] { Raised = MessageRaisedBy([&] { Bitmap.LoadFromFile(Name); }); });
    EXPECT_EQ(Raised, "Range check error") << Claim.Width << " x " << Claim.Height;
    EXPECT_LT(Largest, FEW_MEGABYTES) << "largest single allocation while refusing " << Claim.Width << " x "
                                      << Claim.Height;
    EXPECT_EQ(Bitmap.GetWidth(), 3u);
    EXPECT_EQ(Bitmap.GetHeight(), 2u);
    EXPECT_EQ(BufferOf(Bitmap), PictureBefore) << "the refused load changed the earlier picture";
}

INSTANTIATE_TEST_SUITE_P(Limits, RefusedClaim, testing::ValuesIn(REFUSED),
                         [](const testing::TestParamInfo<TClaim>& Info) { return std::string(Info.param.What); });

// Without this control the refusal test above could pass with a probe that sees nothing.
TEST(Limits, AllocationProbeSeesThePixelBufferOfAnAcceptedPicture) {
    TBitmap Bitmap;
    bool Loaded = false;
    const std::size_t Largest = LargestAllocationDuring([&] { Loaded = Bitmap.LoadFromMemory(HeaderClaiming(1024, 1024)); });
    ASSERT_TRUE(Loaded);
    EXPECT_GE(Largest, std::size_t{1024} * 1024 * 4);
}

// A file of 2^31 bytes cannot be held by a memory stream; it must be refused before it is read.
TEST(Limits, FileOfTwoToThe31BytesIsRefusedBeforeItIsRead) {
    TScratchDir Scratch;
    const std::string Name = Scratch.File("sparse.bmp");
    WriteBytes(Name, SmallPicture(2, 2));
    std::filesystem::resize_file(Name, std::uintmax_t{1} << 31);  // sparse: costs no disk space

    TBitmap Bitmap;
    std::string Raised;
    const std::size_t Largest = LargestAllocationDuring([&] { Raised = MessageRaisedBy([&] { Bitmap.LoadFromFile(Name); }); });
    EXPECT_EQ(Raised, "Range check error");
    EXPECT_LT(Largest, FEW_MEGABYTES);
    EXPECT_EQ(Bitmap.GetWidth(), 0u);
}

// 16000 x 32000 x 4 = 2 048 000 000 bytes, just under the limit, stated by a 57-byte file. The one pixel the
// file holds is the first stored row's first pixel; every byte the file lacks repeats the pixel read before
// it, and before any pixel has been read it is 0.
TEST(Limits, ShortFileClaimingJustUnderTheLimitLoadsAndFillsEveryRow) {
    constexpr std::uint32_t WIDTH = 16000;
    constexpr std::uint32_t HEIGHT = 32000;
    const std::uint32_t Read = WordOf(0x10, 0x20, 0x30);
    struct TOrder {
        const char* What;
        std::int32_t Height;
        std::uint32_t RowWithThePixel;
        std::uint32_t RowsBefore;  // word of the rows before the pixel's row
        std::uint32_t RowsAfter;   // word of the rows after it
    };
    const TOrder ORDERS[] = {
        {"bottom-up", static_cast<std::int32_t>(HEIGHT), HEIGHT - 1, 0, 0},
        {"top-down", -static_cast<std::int32_t>(HEIGHT), 0, 0, Read},
    };
    TScratchDir Scratch;
    for (const TOrder& Order : ORDERS) {
        SCOPED_TRACE(Order.What);
        const std::string Name = Scratch.File("large.bmp");
        WriteBytes(Name, HeaderClaiming(static_cast<std::int32_t>(WIDTH), Order.Height, {0x10, 0x20, 0x30}));
        TBitmap Bitmap;
        ASSERT_TRUE(Bitmap.LoadFromFile(Name));
        ASSERT_EQ(Bitmap.GetWidth(), WIDTH);
        ASSERT_EQ(Bitmap.GetHeight(), HEIGHT);
        ASSERT_EQ(Bitmap.BM_Raw_Memory.GetSize(), static_cast<std::int32_t>(WIDTH * HEIGHT * 4));
        std::uint64_t Wrong = 0;
        std::string FirstWrong;
        for (std::uint32_t Row = 0; Row < HEIGHT; ++Row) {
            const std::uint32_t Expected =
                Row == Order.RowWithThePixel ? Read : Row < Order.RowWithThePixel ? Order.RowsBefore : Order.RowsAfter;
            const auto Check = [&](const std::uint32_t X) {
                const std::uint32_t Word = WordAt(Bitmap, std::uint64_t{Row} * WIDTH + X);
                if (Word != Expected && Wrong++ == 0) {
                    std::ostringstream Text;
                    Text << '(' << X << ", " << Row << ") holds " << Word << ", expected " << Expected;
                    FirstWrong = Text.str();
                }
            };
            // Whole rows near the pixel's row and every 1000th row, the two ends of the others.
            if ((Row + 1 >= Order.RowWithThePixel && Row <= Order.RowWithThePixel + 1) || Row % 1000 == 0) {
                for (std::uint32_t X = 0; X < WIDTH; ++X) Check(X);
            } else {
                Check(0);
                Check(WIDTH - 1);
            }
        }
        EXPECT_EQ(Wrong, 0u) << "first: " << FirstWrong;
    }
}

// One column of 2^29 - 1 rows fits the pixel buffer, but its file would not fit a memory stream (4-byte rows):
// the save must be refused before it touches the file it would replace.
TEST(Limits, SaveTooLargeForItsFileLeavesTheOldFileWhole) {
    TScratchDir Scratch;
    const std::string Source = Scratch.File("tall.bmp");
    const std::string Target = Scratch.File("tall.bmp_new");
    WriteBytes(Source, HeaderClaiming(1, (1 << 29) - 1, {7, 8, 9}));
    const std::vector<std::uint8_t> OldFile = SmallPicture(2, 2);
    WriteBytes(Target, OldFile);

    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromFile(Source));
    EXPECT_EQ(MessageRaisedBy([&] { Bitmap.SaveToFile(Target); }), "Range check error");
    EXPECT_EQ(ReadBytes(Target), OldFile) << "the refused save changed the file it would have replaced";
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Scratch.Path()))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"tall.bmp", "tall.bmp_new"})) << "the refused save left files behind";
}

}  // namespace
