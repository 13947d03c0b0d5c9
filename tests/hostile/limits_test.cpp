// Files that claim pictures at or beyond the pixel buffer's limit of 2^31 bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "bitmap_buffer.h"
#include "bmp_builder.h"
#include "raised.h"
#include "rgraphics.h"
#include "scratch_dir.h"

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
    WriteBytes(Name, BmpHeaders({.biWidth = Claim.Width, .biHeight = Claim.Height}, {1, 2, 3, 4, 5, 6}));
    ASSERT_LT(ReadBytes(Name).size(), 100u);

    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromMemory(BuildBmp({.biWidth = 3, .biHeight = 2})));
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
    const std::vector<std::uint8_t> File = BmpHeaders({.biWidth = 1024, .biHeight = 1024});
    const std::size_t Largest = LargestAllocationDuring([&] { Loaded = Bitmap.LoadFromMemory(File); });
    ASSERT_TRUE(Loaded);
    EXPECT_GE(Largest, std::size_t{1024} * 1024 * 4);
}

// A file of 2^31 bytes cannot be held by a memory stream; it must be refused before it is read.
TEST(Limits, FileOfTwoToThe31BytesIsRefusedBeforeItIsRead) {
    TScratchDir Scratch;
    const std::string Name = Scratch.File("sparse.bmp");
    WriteBytes(Name, BuildBmp({.biWidth = 2, .biHeight = 2}));
    std::filesystem::resize_file(Name, std::uintmax_t{1} << 31);  // sparse: costs no disk space

    TBitmap Bitmap;
    std::string Raised;
    const std::size_t Largest = LargestAllocationDuring([&] { Raised = MessageRaisedBy([&] { Bitmap.LoadFromFile(Name); }); });
    EXPECT_EQ(Raised, "Range check error");
    EXPECT_LT(Largest, FEW_MEGABYTES);
    EXPECT_EQ(Bitmap.GetWidth(), 0u);
}

}  // namespace
