// Files that claim pictures just under the pixel buffer's limit. Each test holds a buffer of up to 2 GB, so
// this program's tests take turns with one another (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap_buffer.h"
#include "bmp_builder.h"
#include "missing_bytes.h"
#include "raised.h"
#include "rgraphics.h"
#include "scratch_dir.h"

namespace {

// Claims under the limit whose pixel buffer takes 1.5 GiB or more, each stated by a 57-byte file that holds
// one pixel: the first stored row's first pixel. A 64-bit process loads them: every byte the file lacks
// repeats the pixel read before it, and before any pixel has been read it is 0. A 32-bit process has
// 2 GiB of addresses, shared with the program and its libraries, and no free block that large: the
// load raises "Out of memory" and keeps the earlier picture.
enum class TLargeEnd { Loads, OutOfMemory };

struct TLargeClaim {
    const char* What;
    std::size_t AddressBits;  // the processes the row is for
    std::int32_t Width;
    std::int32_t Height;
    TLargeEnd End;
    // One column of 2^29 - 1 rows fits the pixel buffer, but its file would not fit a memory stream
    // (4-byte rows): the save must be refused before it touches the file it would replace.
    bool SaveTooLarge = false;
};

void PrintTo(const TLargeClaim& Claim, std::ostream* Out) {
    *Out << Claim.Width << " x " << Claim.Height << " in a " << Claim.AddressBits << "-bit process";
}

constexpr std::int32_t TALLEST_SAVED = (1 << 29) - 1;

const TLargeClaim LARGE_CLAIMS[] = {
    {"OneColumnOf1_5GiB", 64, 1, 402653185, TLargeEnd::Loads},
    {"OneColumnOf1_5GiB", 32, 1, 402653185, TLargeEnd::OutOfMemory},
    {"JustUnderTheLimit", 64, 16000, 32000, TLargeEnd::Loads},  // 2 048 000 000 bytes
    {"JustUnderTheLimit", 32, 16000, 32000, TLargeEnd::OutOfMemory},
    {"JustUnderTheLimitTopDown", 64, 16000, -32000, TLargeEnd::Loads},
    {"JustUnderTheLimitTopDown", 32, 16000, -32000, TLargeEnd::OutOfMemory},
    {"SaveTooLargeForItsFile", 64, 1, TALLEST_SAVED, TLargeEnd::Loads, true},
    {"SaveTooLargeForItsFile", 32, 1, TALLEST_SAVED, TLargeEnd::OutOfMemory},
};

std::vector<TLargeClaim> ClaimsForThisProcess() {
    std::vector<TLargeClaim> Claims;
    for (const TLargeClaim& Claim : LARGE_CLAIMS)
        if (Claim.AddressBits == sizeof(void*) * 8) Claims.push_back(Claim);
    return Claims;
}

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
    TScratchDir Scratch;
    const std::string Source = Scratch.File("large.bmp");
    const std::string Target = Scratch.File("large.bmp_new");
    WriteBytes(Source, BmpHeaders({.biWidth = Claim.Width, .biHeight = Claim.Height}, {0x10, 0x20, 0x30}));
    const std::vector<std::uint8_t> OldFile = BuildBmp({.biWidth = 2, .biHeight = 2});
    WriteBytes(Target, OldFile);

    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromMemory(BuildBmp({.biWidth = 3, .biHeight = 2})));
    const std::vector<std::uint8_t> PictureBefore = BufferOf(Bitmap);
    const std::string Raised = MessageRaisedBy([&] { Bitmap.LoadFromFile(Source); });
    TBitmap Report;
    EXPECT_EQ(MessageRaisedBy([&] { Report.LoadHeadersFromFile(Source); }), Raised)
        << "the report's load ends otherwise";
    if (Claim.End == TLargeEnd::OutOfMemory) {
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

INSTANTIATE_TEST_SUITE_P(Limits, LargeClaim, testing::ValuesIn(ClaimsForThisProcess()),
                         [](const testing::TestParamInfo<TLargeClaim>& Info) { return std::string(Info.param.What); });

}  // namespace
