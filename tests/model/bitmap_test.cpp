/*
 * Checks how a bitmap loads 24-bit pictures into a top-down buffer of 32-bit words and saves them
 * again. Synthetic files are built in memory or written to a scratch folder, loaded, and the
 * buffer is compared with words computed from each pixel's position. Failure tests photograph the
 * bitmap's state before a load and compare it afterwards, since how much may change depends on the
 * kind of refusal. The later tests cut files or buffers short and hold the result against separate
 * reference functions, which must follow the same rule for missing bytes as the bitmap does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bitmap_buffer.h"
#include "bmp_builder.h"
#include "errors.h"
#include "missing_bytes.h"
#include "rgraphics.h"
#include "scratch_dir.h"
#include "sysutils.h"

namespace {

// Lists the expected words row by row from the top, whichever row order the file used, because the
// loaded buffer is top-down in both cases. Width and Height are the picture's size, so a caller
// with a negative file height must pass its absolute value.
std::vector<std::uint32_t> SampleWords(int Width, int Height) {
    std::vector<std::uint32_t> Words;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) Words.push_back(ExpectedWordAt(X, Y));
    return Words;
}

// Goes through memory so that no scratch file is needed. A picture over the size limit does not
// come back as false: the ERangeError passes through to the caller.
bool Load(TBitmap& Bitmap, const std::vector<std::uint8_t>& File) { return Bitmap.LoadFromMemory(File); }

// Both headers as the bitmap holds them, in file layout.
std::vector<std::uint8_t> HeadersOf(const TBitmap& Bitmap) {
    const TBitmapFileHeader& File = Bitmap.BitmapFileHeader;
    const TBitmapInfoHeader& Info = Bitmap.BitmapInfoHeader;
    // A field left out of this list would take the builder's own value instead of the bitmap's,
    // and a change to it would go unnoticed. The failed-load test compares the result with the
    // first 54 raw bytes of a file, so the layout must match exactly.
    return BmpHeaders({.bfType = File.bfType, .bfSize = File.bfSize, .bfReserved = File.bfReserved,
                       .bfOffBits = File.bfOffBits, .biSize = Info.biSize, .biWidth = Info.biWidth,
                       .biHeight = Info.biHeight, .biPlanes = Info.biPlanes, .biBitCount = Info.biBitCount,
                       .biCompression = Info.biCompression, .biSizeImage = Info.biSizeImage,
                       .biXPelsPerMeter = Info.biXPelsPerMeter, .biYPelsPerMeter = Info.biYPelsPerMeter,
                       .biClrUsed = Info.biClrUsed, .biClrImportant = Info.biClrImportant});
}

// Everything a failed load may or may not touch.
struct TState {
    std::uint32_t Width, Height, Size;
    // Held as a separate vector, so the snapshot stays as it was when the bitmap is loaded again.
    std::vector<std::uint32_t> Words;
    std::uint8_t Code;
    // Changes more readily than the rest: even a file too short for its headers updates it, while
    // width, words and headers stay.
    std::int64_t FileSize;
    std::vector<std::uint8_t> Headers;

    static TState Of(const TBitmap& Bitmap) {
        // The values are matched to the members by position, so their order must follow the
        // declarations above.
        return {Bitmap.GetWidth(), Bitmap.GetHeight(), Bitmap.GetSize(), WordsOf(Bitmap),
                Bitmap.Error_Code, Bitmap.BM_FileSize, HeadersOf(Bitmap)};
    }
};

// Uses expectations that do not stop the test, so one run shows every part of the state that
// differs. What names the file or size being tried, because callers run this in a loop.
void ExpectState(const TState& Got, const TState& Wanted, const std::string& What) {
    // The codes are 8-bit values, which gtest would print as characters; widened to int they show
    // as numbers.
    EXPECT_EQ(int{Got.Code}, int{Wanted.Code}) << What << ": error code";
    EXPECT_EQ(Got.Width, Wanted.Width) << What << ": width";
    EXPECT_EQ(Got.Height, Wanted.Height) << What << ": height";
    EXPECT_EQ(Got.Size, Wanted.Size) << What << ": FSize";
    EXPECT_EQ(Got.Words, Wanted.Words) << What << ": pixel buffer";
    EXPECT_EQ(Got.FileSize, Wanted.FileSize) << What << ": BM_FileSize";
    EXPECT_EQ(Got.Headers, Wanted.Headers) << What << ": headers";
}

// 4 x 4 pixels behind the 12-byte info header of OS/2 bitmaps. Read through a 40-byte header, its pixel
// bytes give a bit count of 24 and a width and height far beyond the size limit.
std::vector<std::uint8_t> Os2File() {
    // A 40-byte header laid over these bytes reads the width from the 16-bit pair 4, 4 as
    // 0x00040004 = 262148 and the height from 1, 24 as 0x00180001 = 1572865. The failed-load test
    // expects an error code for this file, so it must be refused before those sizes can raise the
    // range error.
    std::vector<std::uint8_t> File;
    AppendLittleEndian(File, 0x4D42, 2);
    // 26 is the 14-byte file header plus the 12-byte info header; 48 is four rows of 4 x 3 bytes,
    // which need no padding.
    AppendLittleEndian(File, 26 + 48, 4);
    AppendLittleEndian(File, 0, 4);
    AppendLittleEndian(File, 26, 4);
    AppendLittleEndian(File, 12, 4);  // bcSize, then width, height, planes and bit count of 16 bits each
    for (const int Field : {4, 4, 1, 24}) AppendLittleEndian(File, static_cast<std::uint64_t>(Field), 2);
    // The pixels; their bytes 2 and 3 are what the 40-byte header takes for biBitCount.
    File.insert(File.end(), {0x40, 0x40, 24, 0});
    // Keeps the 30 bytes written so far and fills the rest with 0x40. The total of 74 bytes is
    // more than the 54 both headers need, so the file cannot be refused merely for being too
    // short.
    File.resize(26 + 48, 0x40);
    return File;
}

}  // namespace

TEST(Bitmap, NewBitmapIsEmpty) {
    TBitmap Bitmap;
    EXPECT_EQ(Bitmap.GetWidth(), 0u);
    EXPECT_EQ(Bitmap.GetHeight(), 0u);
    EXPECT_EQ(Bitmap.GetSize(), 0u);
    EXPECT_EQ(Bitmap.Error_Code, EC_NO_ERRORS);
    EXPECT_EQ(Bitmap.BM_Raw_Memory.GetSize(), 0);
    EXPECT_EQ(Bitmap.BM_FileSize, 0);
    EXPECT_EQ(Bitmap.BitmapFileHeader.bfType, 0);
    EXPECT_EQ(Bitmap.BitmapInfoHeader.biSize, 0u);
}

// Setting width and height sizes the buffer at four bytes a pixel, 3 x 5 x 4 = 60. SetSize changes
// the length alone and leaves width and height as they were; other tests rely on that to make a
// buffer shorter than its picture.
TEST(Bitmap, SettersSizeTheBuffer) {
    TBitmap Bitmap;
    Bitmap.SetWidth(3);
    Bitmap.SetHeight(5);
    EXPECT_EQ(Bitmap.GetSize(), 60u);
    EXPECT_EQ(Bitmap.BM_Raw_Memory.GetSize(), 60);
    Bitmap.SetSize(7);
    EXPECT_EQ(Bitmap.GetSize(), 7u);
    EXPECT_EQ(Bitmap.BM_Raw_Memory.GetSize(), 7);
    EXPECT_EQ(Bitmap.GetWidth(), 3u);
    EXPECT_EQ(Bitmap.GetHeight(), 5u);
}

TEST(Bitmap, PixelAccessChecksItsPosition) {
    TBitmap Bitmap;
    Bitmap.SetWidth(3);
    Bitmap.SetHeight(2);
    Bitmap.SetPixel(2, 1, 0xA1B2C3D4u);
    EXPECT_EQ(Bitmap.GetPixel(2, 1), 0xA1B2C3D4u);
    // Row-major position: row 1 x width 3 + column 2 = 5.
    EXPECT_EQ(WordsOf(Bitmap)[5], 0xA1B2C3D4u);
    EXPECT_EQ(Bitmap.Error_Code, EC_NO_ERRORS);

    const std::vector<std::uint32_t> Before = WordsOf(Bitmap);
    // Column 3 is the first one outside a width of 3. The bad positions from here on alternate
    // between X and Y, so each expected code differs from the one left by the call before and
    // cannot pass as a leftover.
    Bitmap.SetPixel(3, 0, 1);
    EXPECT_EQ(Bitmap.Error_Code, EC_X_POS_GREATER_THEN_WIDTH);
    Bitmap.SetPixel(0, 2, 1);
    EXPECT_EQ(Bitmap.Error_Code, EC_Y_POS_GREATER_THEN_HEIGHT);
    EXPECT_EQ(WordsOf(Bitmap), Before);
    EXPECT_EQ(Bitmap.GetPixel(7, 0), 0u);
    EXPECT_EQ(Bitmap.Error_Code, EC_X_POS_GREATER_THEN_WIDTH);
    EXPECT_EQ(Bitmap.GetPixel(0, 9), 0u);
    EXPECT_EQ(Bitmap.Error_Code, EC_Y_POS_GREATER_THEN_HEIGHT);

    Bitmap.SetSize(8);  // W x H says 6 words, the buffer holds 2
    // The position is inside 3 x 2, but its word 5 would lie at bytes 20 to 23, past the 8 that
    // remain. Reading gives 0.
    EXPECT_EQ(Bitmap.GetPixel(2, 1), 0u);
    Bitmap.SetPixel(2, 1, 5);
    // A write beyond the end must be dropped; it must not lengthen the buffer.
    EXPECT_EQ(Bitmap.BM_Raw_Memory.GetSize(), 8);
}

// A row of W pixels takes 3 x W bytes padded to a multiple of 4, which makes the padding W modulo
// 4. Widths 1 to 9 therefore meet each padding from 0 to 3 at least twice.
TEST(Bitmap, LoadsEveryWidthAndBothRowOrders) {
    for (int Width = 1; Width <= 9; ++Width) {
        // A negative height means the file stores its top row first. The bitmap still reports a
        // positive height and holds the same words.
        for (int Height : {1, 2, 3, -1, -3}) {
            const int Rows = Height < 0 ? -Height : Height;
            TBitmap Bitmap;
            ASSERT_TRUE(Load(Bitmap, BuildBmp({.biWidth = Width, .biHeight = Height})));
            EXPECT_EQ(Bitmap.GetWidth(), static_cast<std::uint32_t>(Width));
            EXPECT_EQ(Bitmap.GetHeight(), static_cast<std::uint32_t>(Rows));
            EXPECT_EQ(Bitmap.GetSize(), static_cast<std::uint32_t>(Width * Rows * 4));
            EXPECT_EQ(WordsOf(Bitmap), SampleWords(Width, Rows)) << Width << " x " << Height;
        }
    }
}

// Saves a loaded picture, loads that file and saves it again; the second file must equal the
// first. The colour fields are given values other than zero so that losing them on the way would
// show.
TEST(Bitmap, RoundTripsEveryWidthByteForByte) {
    TScratchDir Dir;
    for (int Width = 1; Width <= 9; ++Width) {
        for (int Height : {1, 2, 5}) {
            const std::string First = Dir.File("first.bmp");
            const std::string Second = Dir.File("second.bmp");
            TBitmap Source;
            ASSERT_TRUE(Load(Source, BuildBmp({.biWidth = Width, .biHeight = Height, .biClrUsed = 7,
                                               .biClrImportant = 3})));
            ASSERT_TRUE(Source.SaveToFile(First));
            const std::vector<std::uint8_t> Written = ReadBytes(First);
            const auto RowLength = static_cast<std::size_t>(RowBytes(static_cast<std::uint64_t>(Width)));
            // For 5 x 2, a row is 15 bytes padded to 16, and the file 54 + 2 x 16 = 86 bytes.
            ASSERT_EQ(Written.size(), 54 + RowLength * static_cast<std::size_t>(Height)) << Width << " x " << Height;
            EXPECT_EQ(U32At(Written, 2), Written.size());
            EXPECT_EQ(U32At(Written, 34), RowLength * static_cast<std::size_t>(Height));
            EXPECT_EQ(U32At(Written, 46), 7u) << "biClrUsed";
            EXPECT_EQ(U32At(Written, 50), 3u) << "biClrImportant";

            TBitmap Again;
            ASSERT_TRUE(Again.LoadFromFile(First));
            EXPECT_EQ(WordsOf(Again), SampleWords(Width, Height)) << Width << " x " << Height;
            ASSERT_TRUE(Again.SaveToFile(Second));
            EXPECT_EQ(ReadBytes(Second), Written) << Width << " x " << Height;
        }
    }
}

TEST(Bitmap, WritesThePublishedLayout) {
    TBitmap Bitmap;
    ASSERT_TRUE(Load(Bitmap, BuildBmp({.biWidth = 2, .biHeight = 1, .biXPelsPerMeter = 2835, .biYPelsPerMeter = 2835,
                                       .biClrUsed = 0x01020304, .biClrImportant = 9})));
    TScratchDir Dir;
    ASSERT_TRUE(Bitmap.SaveToFile(Dir.File("two.bmp")));
    // Spelled out byte by byte so that an error shared by the builder and the writer cannot cancel
    // out. Two pixels take 6 bytes plus 2 of padding, hence the image size 8 and the file size 62.
    // The resolution of 2835 that was read is written as 0, and 0x01020304 has four different
    // bytes to make their order visible.
    const std::vector<std::uint8_t> Expected = {
        'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,       // file header
        40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,     // size, width, height, planes, bits
        0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // compression, image size, resolution
        4, 3, 2, 1, 9, 0, 0, 0,                               // colours kept from the file read
        SampleByte(0, 0, 0), SampleByte(0, 0, 1), SampleByte(0, 0, 2),
        SampleByte(1, 0, 0), SampleByte(1, 0, 1), SampleByte(1, 0, 2), 0, 0};
    EXPECT_EQ(ReadBytes(Dir.File("two.bmp")), Expected);
    EXPECT_EQ(Bitmap.BitmapInfoHeader.biSizeImage, 8u);
    EXPECT_EQ(Bitmap.BitmapFileHeader.bfSize, 54u + 8u) << "the file header read stays as it was";
}

// After a save the two headers in memory describe different files: the file header still belongs
// to the one read, while the info header is the one just written. Code that uses both after saving
// must not expect them to agree.
TEST(Bitmap, SaveKeepsTheFileHeaderReadAndRewritesTheInfoHeader) {
    TBitmap Bitmap;
    ASSERT_TRUE(Load(Bitmap, BuildBmp({.bfReserved = 0xFFFFFFFF, .biSize = 124, .biWidth = 3, .biHeight = 2,
                                       .biXPelsPerMeter = 2835, .biClrUsed = 5})));
    TScratchDir Dir;
    ASSERT_TRUE(Bitmap.SaveToFile(Dir.File("out.bmp")));
    EXPECT_EQ(Bitmap.BitmapFileHeader.bfReserved, 0xFFFFFFFFu);
    // 14 + 124, the pixel offset of the file read. A saved file has a 40-byte info header and
    // starts its pixels at 54.
    EXPECT_EQ(Bitmap.BitmapFileHeader.bfOffBits, 138u);
    EXPECT_EQ(Bitmap.BitmapInfoHeader.biSize, 40u);
    EXPECT_EQ(Bitmap.BitmapInfoHeader.biXPelsPerMeter, 0);
    EXPECT_EQ(Bitmap.BitmapInfoHeader.biClrUsed, 5u);
    EXPECT_EQ(Bitmap.Error_Code, EC_NO_ERRORS);
}

// The pixels begin at 14 + 124 = 138. A reader that assumed 54 would take the remaining header
// bytes for pixels.
TEST(Bitmap, LongerInfoHeaderIsReadThroughItsOffset) {
    TBitmap Bitmap;
    ASSERT_TRUE(Load(Bitmap, BuildBmp({.biSize = 124, .biWidth = 5, .biHeight = 3})));
    EXPECT_EQ(Bitmap.BitmapFileHeader.bfOffBits, 138u);
    EXPECT_EQ(Bitmap.BitmapInfoHeader.biSize, 124u);
    EXPECT_EQ(WordsOf(Bitmap), SampleWords(5, 3));
}

// In the legacy rows here the width is rounded up to a multiple of 4 pixels before it is
// multiplied by 3, while published rows round the byte count. Width 5 gives 8 x 3 = 24 against 15
// padded to 16. Over three rows, an image size of 72 thus selects rows of 24, and 48 or 0 selects
// rows of 16. At width 3 both ways give 12.
TEST(Bitmap, LegacyRowLengthIsRecognisedByItsImageSize) {
    struct TCase {
        int Width;
        std::uint64_t RowLength;
        std::uint32_t SizeImage;
        bool Legacy;
    };
    // Only widths of 1 or 2 modulo 4 differ; a published file with image size 0 stays published.
    for (const TCase& Case : {TCase{1, 12, 12 * 3, true}, TCase{2, 12, 12 * 3, true}, TCase{5, 24, 24 * 3, true},
                              TCase{6, 24, 24 * 3, true}, TCase{5, 16, 0, false}, TCase{5, 16, 16 * 3, false},
                              TCase{3, 12, 12 * 3, false}}) {
        TBitmap Bitmap;
        // RowLength shapes the stored rows and biSizeImage states their total; a wrong choice of
        // row length shifts the second and later rows and shows in the words.
        ASSERT_TRUE(Load(Bitmap, BuildBmp({.biWidth = Case.Width, .biHeight = 3, .biSizeImage = Case.SizeImage,
                                           .RowLength = Case.RowLength})));
        EXPECT_EQ(WordsOf(Bitmap), SampleWords(Case.Width, 3))
            << "width " << Case.Width << ", rows of " << Case.RowLength << " bytes";
    }
}

// A zero width, a negative width and a zero height all count as a successful load of an empty
// picture, not as an error.
TEST(Bitmap, FilesWithoutPictureLoadEmpty) {
    for (const auto& [Width, Height] : {std::pair{0, 5}, std::pair{-3, 2}, std::pair{4, 0}}) {
        TBitmap Bitmap;
        // Starts from a real picture so that the checks below show it being cleared, not just
        // never set.
        ASSERT_TRUE(Load(Bitmap, BuildBmp({.biWidth = 4, .biHeight = 2})));
        // One pixel's bytes follow, which must not be read.
        const std::vector<std::uint8_t> File = BmpHeaders({.biWidth = Width, .biHeight = Height}, {1, 2, 3, 0});
        EXPECT_TRUE(Load(Bitmap, File)) << Width << " x " << Height;
        EXPECT_EQ(Bitmap.GetWidth(), 0u);
        EXPECT_EQ(Bitmap.GetHeight(), 0u);
        EXPECT_EQ(Bitmap.GetSize(), 0u);
        EXPECT_EQ(Bitmap.BM_Raw_Memory.GetSize(), 0);
        // The header keeps the width as the file stated it, -3 included, although GetWidth reports
        // 0.
        EXPECT_EQ(Bitmap.BitmapInfoHeader.biWidth, Width);
        EXPECT_EQ(Bitmap.BM_FileSize, static_cast<std::int64_t>(File.size()));
    }
}

TEST(Bitmap, BitmapWithoutColumnsOrRowsSavesAs54BytesAndLoadsBackEmpty) {
    struct TCase {
        const char* What;
        // Brings a new bitmap into the shape under test through its setters.
        std::function<void(TBitmap&)> Shape;
    };
    // SetSize may leave bytes in the buffer that W and H do not account for; none of them is read.
    const TCase Cases[] = {
        {"new", [](TBitmap&) {}},
        {"0 x 5", [](TBitmap& Bitmap) { Bitmap.SetHeight(5); }},
        {"0 x 5 over 16 bytes", [](TBitmap& Bitmap) { Bitmap.SetHeight(5); Bitmap.SetSize(16); }},
        {"5 x 0", [](TBitmap& Bitmap) { Bitmap.SetWidth(5); }},
        {"5 x 0 over 16 bytes", [](TBitmap& Bitmap) { Bitmap.SetWidth(5); Bitmap.SetSize(16); }},
    };
    TScratchDir Dir;
    for (const TCase& Case : Cases) {
        TBitmap Bitmap;
        Case.Shape(Bitmap);
        ASSERT_TRUE(Bitmap.SaveToFile(Dir.File("empty.bmp"))) << Case.What;
        const std::vector<std::uint8_t> Written = ReadBytes(Dir.File("empty.bmp"));
        ASSERT_EQ(Written.size(), 54u) << Case.What;
        EXPECT_EQ(U32At(Written, 2), 54u) << Case.What << ": bfSize";
        // The side that is not zero is written as it stands, so "5 x 0" is saved with a width of
        // 5. Loading gives 0 x 0 all the same: such a shape does not survive the round trip.
        EXPECT_EQ(U32At(Written, 18), Bitmap.GetWidth()) << Case.What << ": biWidth";
        EXPECT_EQ(U32At(Written, 22), Bitmap.GetHeight()) << Case.What << ": biHeight";
        EXPECT_EQ(U32At(Written, 34), 0u) << Case.What << ": biSizeImage";
        TBitmap Loaded;
        ASSERT_TRUE(Loaded.LoadFromFile(Dir.File("empty.bmp"))) << Case.What;
        EXPECT_EQ(Loaded.GetWidth(), 0u) << Case.What;
        EXPECT_EQ(Loaded.GetHeight(), 0u) << Case.What;
    }
}

// The refusals fall into three grades. A missing file or a folder changes the error code alone. A
// file under 54 bytes also sets BM_FileSize but keeps the earlier picture and headers. A file
// refused for what its headers say empties the picture and leaves its own headers in place.
TEST(Bitmap, FailedLoadsLeaveTheStateTheirCodeAllows) {
    TScratchDir Dir;
    WriteBytes(Dir.File("ten.bin"), std::vector<std::uint8_t>(10, 'B'));
    std::vector<std::uint8_t> Cut = BuildBmp({.biWidth = 4, .biHeight = 4});
    // One byte short of the two headers' 54.
    Cut.resize(53);
    WriteBytes(Dir.File("53.bin"), Cut);
    WriteBytes(Dir.File("8bit.bmp"), BuildBmp({.biWidth = 4, .biHeight = 4, .biBitCount = 8}));
    WriteBytes(Dir.File("32bit.bmp"), BuildBmp({.biWidth = 4, .biHeight = 4, .biBitCount = 32}));
    // Stored as the bytes 'B', 'A': the first letter is right, so both must be compared.
    WriteBytes(Dir.File("nomagic.bmp"), BuildBmp({.bfType = 0x4142, .biWidth = 2, .biHeight = 2}));
    WriteBytes(Dir.File("rle24.bmp"), BuildBmp({.biWidth = 4, .biHeight = 4, .biCompression = 4}));
    WriteBytes(Dir.File("os2.bmp"), Os2File());
    std::filesystem::create_directory(Dir.Path() / "folder.bmp");

    // A file refused for its headers leaves no picture, but its headers and size stay for the report.
    struct TCase {
        std::string Name;
        std::uint8_t Code;
    };
    const TCase Cases[] = {
        {"absent.bmp", EC_FILE_NOT_FOUND},
        {"folder.bmp", EC_FILE_NOT_FOUND},
        {"ten.bin", EC_NO_FILEHEADER},
        {"53.bin", EC_NO_FILEHEADER},
        {"nomagic.bmp", EC_FILE_IS_NOT_A_BITMAP},
        {"8bit.bmp", EC_COLOR_DEPTH_IS_NOT_24},
        {"32bit.bmp", EC_COLOR_DEPTH_IS_NOT_24},
        {"rle24.bmp", EC_COLOR_DEPTH_IS_NOT_24},
        {"os2.bmp", EC_COLOR_DEPTH_IS_NOT_24},
    };
    for (const TCase& Case : Cases) {
        TBitmap Bitmap;
        ASSERT_TRUE(Load(Bitmap, BuildBmp({.biWidth = 3, .biHeight = 2})));
        const TState Before = TState::Of(Bitmap);
        EXPECT_FALSE(Bitmap.LoadFromFile(Dir.File(Case.Name))) << Case.Name;

        // Starts from the state before the load and alters just what this code permits; anything
        // else that moved then shows as a difference.
        TState Wanted = Before;
        Wanted.Code = Case.Code;
        if (Case.Code != EC_FILE_NOT_FOUND) {
            const std::vector<std::uint8_t> File = ReadBytes(Dir.File(Case.Name));
            Wanted.FileSize = static_cast<std::int64_t>(File.size());
            if (Case.Code != EC_NO_FILEHEADER) {
                Wanted.Width = Wanted.Height = Wanted.Size = 0;
                Wanted.Words.clear();
                // The raw bytes can be compared directly because HeadersOf yields the same 54-byte
                // layout.
                Wanted.Headers.assign(File.begin(), File.begin() + 54);
            }
        }
        ExpectState(TState::Of(Bitmap), Wanted, Case.Name);
    }
}

// What the load hands on is the file it read, still open, whether it took the file or refused it; a name with no
// file behind it hands on nothing.
TEST(Bitmap, LoadHandsTheFileItReadToTheInspection) {
    TScratchDir Dir;
    WriteBytes(Dir.File("whole.bmp"), BuildBmp({.biWidth = 3, .biHeight = 2}));
    WriteBytes(Dir.File("8bit.bmp"), BuildBmp({.biWidth = 4, .biHeight = 4, .biBitCount = 8}));
    WriteBytes(Dir.File("ten.bin"), std::vector<std::uint8_t>(10, 'B'));
    struct TCase {
        std::string Name;
        bool Taken;
        bool Inspected;
    };
    for (const TCase& Case : {TCase{"whole.bmp", true, true}, TCase{"8bit.bmp", false, true},
                              TCase{"ten.bin", false, true}, TCase{"absent.bmp", false, false}}) {
        TBitmap Bitmap;
        int Calls = 0;
        std::vector<std::uint8_t> Seen;
        const bool Taken = Bitmap.LoadFromFile(Dir.File(Case.Name), [&](const TReadFile& File) {
            // Counted so that a second call, or a call for the absent file, is noticed.
            ++Calls;
            Seen.resize(static_cast<std::size_t>(File.Size()));
            // Reads from position 0 by an explicit offset, so the whole file is seen however far
            // the load itself had read.
            File.ReadExactlyAt(Seen.data(), Seen.size(), 0);
        });
        EXPECT_EQ(Taken, Case.Taken) << Case.Name;
        EXPECT_EQ(Calls, Case.Inspected ? 1 : 0) << Case.Name;
        if (Case.Inspected) {
            EXPECT_EQ(Seen, ReadBytes(Dir.File(Case.Name))) << Case.Name;
        }
    }
}

// A good load does not reset Error_Code. Callers must judge a load by its return value, since the
// code may stem from an earlier one.
TEST(Bitmap, ErrorCodeSurvivesALaterGoodLoad) {
    TBitmap Bitmap;
    EXPECT_FALSE(Load(Bitmap, BuildBmp({.biWidth = 2, .biHeight = 2, .biBitCount = 8})));
    EXPECT_TRUE(Load(Bitmap, BuildBmp({.biWidth = 2, .biHeight = 2})));
    EXPECT_EQ(Bitmap.Error_Code, EC_COLOR_DEPTH_IS_NOT_24);
    EXPECT_EQ(WordsOf(Bitmap), SampleWords(2, 2));
}

// The refused file has emptied the picture, so the save writes headers only. biClrUsed is 4
// because the headers of the refused file are the ones still held.
TEST(Bitmap, ARejectedFileThenSaveWritesTheEmptyFile) {
    TBitmap Bitmap;
    ASSERT_TRUE(Load(Bitmap, BuildBmp({.biWidth = 3, .biHeight = 2})));
    EXPECT_FALSE(Load(Bitmap, BuildBmp({.biWidth = 8, .biHeight = 8, .biBitCount = 32, .biClrUsed = 4})));
    TScratchDir Dir;
    ASSERT_TRUE(Bitmap.SaveToFile(Dir.File("after.bmp")));
    const std::vector<std::uint8_t> Written = ReadBytes(Dir.File("after.bmp"));
    ASSERT_EQ(Written.size(), 54u) << "the earlier picture must not be saved under the rejected file's name";
    EXPECT_EQ(U32At(Written, 18), 0u) << "biWidth";
    EXPECT_EQ(U32At(Written, 22), 0u) << "biHeight";
    EXPECT_EQ(U32At(Written, 46), 4u) << "biClrUsed of the last header read";
}

TEST(Bitmap, ShortFileRepeatsThePreviousPixelsBytes) {
    // 2 x 2, bottom-up: the top row is stored second and is read first.
    std::vector<std::uint8_t> File = BuildBmp({.biWidth = 2, .biHeight = 2});
    // Rows of two pixels take 6 bytes plus 2 of padding, so the second stored row starts 8 bytes
    // after the headers.
    const std::size_t TopRow = 54 + 8;
    File.resize(TopRow + 4);  // the top row's first pixel and one byte of the second
    TBitmap Bitmap;
    ASSERT_TRUE(Load(Bitmap, File));
    const std::vector<std::uint32_t> Words = WordsOf(Bitmap);
    ASSERT_EQ(Words.size(), 4u);
    EXPECT_EQ(Words[0], ExpectedWordAt(0, 0));
    // Only the first byte of this pixel is in the file. It replaces the first byte of the pixel
    // before, whose other two bytes remain.
    EXPECT_EQ(Words[1], ExpectedWord(SampleByte(1, 0, 0), SampleByte(0, 0, 1), SampleByte(0, 0, 2)));
    EXPECT_EQ(Words[2], ExpectedWordAt(0, 1));
    EXPECT_EQ(Words[3], ExpectedWordAt(1, 1));

    // Cut inside the bottom row, read last: its missing pixel repeats the one before it.
    File = BuildBmp({.biWidth = 2, .biHeight = 2});
    // Leaves the first pixel of the bottom row and nothing else. The top row, stored after it,
    // lies wholly past the end.
    File.resize(54 + 3);
    ASSERT_TRUE(Load(Bitmap, File));
    const std::uint32_t Bottom = ExpectedWordAt(0, 1);
    EXPECT_EQ(WordsOf(Bitmap), (std::vector<std::uint32_t>{0, 0, Bottom, Bottom}))
        << "rows past the end start from a zero pixel";
}

TEST(Bitmap, RowsPastTheEndOfAShortFileAreFilled) {
    // Offsets past the end, also ones that would wrap around in 32 bits: no pixel is read, all stay 0.
    // The six bytes after the headers are the first pixels' own, which a reader that ignored the offset would take.
    const std::vector<std::uint8_t> Rows = BuildBmp({.biWidth = 3, .biHeight = 3});
    // 60 is exactly the file's length. With 0xFFFFFFF0 the third stored row, 24 bytes further on,
    // would wrap to byte 8 in 32 bits and be read from the headers.
    for (const std::uint32_t OffBits : {60u, 0xFFFFFFF0u}) {
        const std::vector<std::uint8_t> File =
            BmpHeaders({.bfOffBits = OffBits, .biWidth = 3, .biHeight = 3}, {Rows.begin() + 54, Rows.begin() + 60});
        TBitmap Bitmap;
        ASSERT_TRUE(Load(Bitmap, File));
        EXPECT_EQ(WordsOf(Bitmap), std::vector<std::uint32_t>(9, 0u)) << "bfOffBits " << OffBits;
    }
    // A large claim with only the headers present is filled row by row from a zero pixel.
    TBitmap Large;
    // 54 bytes claim a buffer of 4096 x 2048 x 4 = 2^25 bytes. That is below the size limit, so
    // the claim is accepted.
    ASSERT_TRUE(Load(Large, BmpHeaders({.biWidth = 4096, .biHeight = 2048})));
    EXPECT_EQ(Large.GetWidth(), 4096u);
    EXPECT_EQ(Large.GetHeight(), 2048u);
    const std::vector<std::uint32_t> Words = WordsOf(Large);
    EXPECT_EQ(std::count(Words.begin(), Words.end(), 0u), 4096 * 2048);
}

// Unlike a refusal for the headers, this one raises an exception and leaves everything alone:
// picture, error code, BM_FileSize and headers.
TEST(Bitmap, HugeDimensionsAreRefusedBeforeAnythingChanges) {
    struct TCase {
        std::int32_t Width, Height;
    };
    // INT32_MIN has no positive counterpart in 32 bits, so its row count needs a wider type. 16384
    // x 32768 x 4 is exactly 2^31, which shows that the limit itself is already refused.
    for (const TCase& Case : {TCase{70000, 70000}, TCase{0x7FFFFFFF, 0x7FFFFFFF}, TCase{1, INT32_MIN},
                              TCase{0x7FFFFFFF, -0x7FFFFFFF}, TCase{16384, 32768}}) {
        TBitmap Bitmap;
        ASSERT_TRUE(Load(Bitmap, BuildBmp({.biWidth = 2, .biHeight = 2})));
        const TState Before = TState::Of(Bitmap);
        const std::vector<std::uint8_t> File = BmpHeaders({.biWidth = Case.Width,
                                                           .biHeight = Case.Height}, {1, 2, 3, 0});
        const std::string What = std::to_string(Case.Width) + " x " + std::to_string(Case.Height);
        try {
            Load(Bitmap, File);
            // Reached only if the load returned; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << What << " was not refused";
        } catch (const ERangeError& Error) {
            EXPECT_STREQ(Error.what(), "Range check error");
        }
        ExpectState(TState::Of(Bitmap), Before, What);
    }
}

TEST(Bitmap, SaveThatCannotCreateItsFileLeavesTheOldOneUntouched) {
    TScratchDir Dir;
    TBitmap Bitmap;
    ASSERT_TRUE(Load(Bitmap, BuildBmp({.biWidth = 3, .biHeight = 3})));

    const std::string Missing = Dir.File("no-folder/out.bmp");
    try {
        Bitmap.SaveToFile(Missing);
        ADD_FAILURE() << "saving into a missing folder succeeded";
    } catch (const EFCreateError& Error) {
        EXPECT_EQ(std::string(Error.what()), "Unable to create file \"" + Missing + "\"");
    }

    // A folder standing where the file would go: nothing in it may change, nothing is left beside it.
    const std::string Blocked = Dir.File("blocked.bmp");
    std::filesystem::create_directory(Blocked);
    WriteBytes(Dir.File("blocked.bmp/keep.txt"), {'k'});
    // A folder cannot be replaced by the picture, so the save fails like the one into a missing
    // folder, and the file inside must survive.
    EXPECT_THROW(Bitmap.SaveToFile(Blocked), EFCreateError);
    EXPECT_EQ(ReadBytes(Dir.File("blocked.bmp/keep.txt")), std::vector<std::uint8_t>{'k'});

    const std::string Existing = Dir.File("existing.bmp");
    const std::vector<std::uint8_t> Old = BuildBmp({.biWidth = 1, .biHeight = 1});
    WriteBytes(Existing, Old);
    ASSERT_TRUE(Bitmap.SaveToFile(Existing));
    EXPECT_NE(ReadBytes(Existing), Old);
    // Also proves that neither the failed saves nor the good one left a temporary file behind, and
    // that the missing folder was not created.
    EXPECT_EQ(NamesIn(Dir.Path()), (std::vector<std::string>{"blocked.bmp", "existing.bmp"}));
}

TEST(Bitmap, SaveOfAShortBufferRepeatsTheLastWordRead) {
    TBitmap Bitmap;
    Bitmap.SetWidth(2);
    Bitmap.SetHeight(2);
    // The four words carry the bytes 1 to 12 in saved order, so each output byte can be traced to
    // its pixel. The top byte of a word is not written.
    Bitmap.SetPixel(0, 0, 0x00030201);
    Bitmap.SetPixel(1, 0, 0x00060504);
    Bitmap.SetPixel(0, 1, 0x00090807);
    Bitmap.SetPixel(1, 1, 0x000C0B0A);
    Bitmap.SetSize(10);  // row 0 whole, two bytes of row 1's first word
    TScratchDir Dir;
    ASSERT_TRUE(Bitmap.SaveToFile(Dir.File("short.bmp")));
    const std::vector<std::uint8_t> Written = ReadBytes(Dir.File("short.bmp"));
    // Two rows of 6 bytes plus 2 of padding; the file keeps its full size however short the buffer
    // is.
    ASSERT_EQ(Written.size(), 54u + 16u);
    // The bottom row is written first: its two bytes over a zero word, then that word again.
    EXPECT_EQ(std::vector<std::uint8_t>(Written.begin() + 54, Written.end()),
              (std::vector<std::uint8_t>{7, 8, 0, 7, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}));
}

TEST(Bitmap, LoadsAndSavesNonAsciiNames) {
    TScratchDir Dir;
    // The name mixes a letter found in Western code pages with a sign they lack, so passing it
    // through such a page would lose the name.
    const std::string Name = Dir.File("Bälle ☀.bmp");
    WriteBytes(Name, BuildBmp({.biWidth = 5, .biHeight = 2}));
    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromFile(Name));
    ASSERT_TRUE(Bitmap.SaveToFile(Name + "_new"));
    TBitmap Again;
    ASSERT_TRUE(Again.LoadFromFile(Name + "_new"));
    EXPECT_EQ(WordsOf(Again), SampleWords(5, 2));
}

// Tries each length from the bare headers to the whole file, so the end falls on every byte of
// pixels and padding, in both row orders. The narrow, wide and single-row shapes place the end
// differently within a row.
TEST(Bitmap, EveryCutOfAFileGivesThePixelByPixelResult) {
    struct TShape {
        int Width, Height;
    };
    for (const TShape Shape : {TShape{1, 9}, TShape{1, -9}, TShape{9, 1}, TShape{5, 4}, TShape{5, -4}, TShape{70, 3},
                               TShape{70, -3}, TShape{3, 6}}) {
        const std::vector<std::uint8_t> Whole = BuildBmp({.biWidth = Shape.Width, .biHeight = Shape.Height});
        for (std::size_t Cut = 54; Cut <= Whole.size(); ++Cut) {
            const std::vector<std::uint8_t> File(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Cut));
            TBitmap Bitmap;
            ASSERT_TRUE(Load(Bitmap, File));
            ASSERT_EQ(WordsOf(Bitmap), LoadedWordsReference(File, Shape.Width, Shape.Height))
                << Shape.Width << " x " << Shape.Height << " cut to " << Cut << " bytes";
        }
    }
}

// A file is read a window at a time: cuts at and around the first window's end, rows longer than a window,
// and a width whose last row in the first window ends within 54 bytes of its end must give what the literal
// rule gives.
TEST(Bitmap, FileReadInPiecesGivesThePixelByPixelResult) {
    struct TShape {
        int Width, Height;
    };
    // 1 MiB. The cuts below probe a window's edge only as long as this equals the window the
    // loader reads.
    constexpr std::size_t WINDOW = std::size_t{1} << 20;
    TScratchDir Dir;
    const std::string Name = Dir.File("pieces.bmp");
    // A row of 400000 pixels is 1,200,000 bytes, longer than a window. A row of 1027 is 3081 bytes
    // padded to 3084; 340 of them take 1,048,560 bytes, 16 short of a window, but end 38 past it
    // once the 54 header bytes are counted.
    for (const TShape Shape : {TShape{400000, 2}, TShape{400000, -2}, TShape{1027, 700}, TShape{1027, -700}}) {
        const std::vector<std::uint8_t> Whole = BuildBmp({.biWidth = Shape.Width, .biHeight = Shape.Height});
        // 55 leaves a single pixel byte. Four bytes off the end cost the wide shape its last pixel
        // and one byte more, and the 1027 shape its 3 padding bytes and one pixel byte.
        for (const std::size_t Cut : {std::size_t{55}, WINDOW - 1, WINDOW, WINDOW + 1, WINDOW + 2, Whole.size() - 4,
                                      Whole.size()}) {
            const std::vector<std::uint8_t> File(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Cut));
            WriteBytes(Name, File);
            TBitmap Bitmap;
            ASSERT_TRUE(Bitmap.LoadFromFile(Name));
            ASSERT_EQ(WordsOf(Bitmap), LoadedWordsReference(File, Shape.Width, Shape.Height))
                << Shape.Width << " x " << Shape.Height << " cut to " << Cut << " bytes";
        }
    }
}

// A save goes out a piece at a time: rows longer than a piece, many narrow rows to a piece, and buffers cut
// short so that the missing rows and the cut row each span several pieces.
TEST(Bitmap, SaveInPiecesWritesWhatTheRowByRowRuleGives) {
    struct TCase {
        int Width, Height;
        std::int64_t CutAt;  // buffer bytes kept, or -1 for the whole buffer
    };
    TScratchDir Dir;
    const std::string Name = Dir.File("pieces.bmp");
    // The first cut keeps row 0, 123457 words of row 1 and two bytes of the next word; row 2 is
    // missing. The second keeps 250000 one-word rows and one byte of the next. Rows go out bottom
    // first, so the missing ones are written before any that the buffer still holds.
    for (const TCase Case : {TCase{400000, 2, -1}, TCase{1027, 700, -1}, TCase{1, 300000, -1}, TCase{2, 200000, -1},
                             TCase{3, 100000, -1}, TCase{400000, 3, (400000 + 123457) * 4 + 2},
                             TCase{1, 600000, 250000 * 4 + 1}}) {
        TBitmap Bitmap;
        ASSERT_TRUE(Load(Bitmap, BuildBmp({.biWidth = Case.Width, .biHeight = Case.Height})));
        if (Case.CutAt >= 0) Bitmap.SetSize(static_cast<std::uint32_t>(Case.CutAt));
        ASSERT_TRUE(Bitmap.SaveToFile(Name));
        const std::vector<std::uint8_t> Written = ReadBytes(Name);
        // Must stop the test on failure, because the next step takes an iterator 54 bytes into the
        // file.
        ASSERT_GE(Written.size(), 54u);
        EXPECT_EQ(std::vector<std::uint8_t>(Written.begin() + 54, Written.end()), SavedRowsReference(Bitmap))
            << Case.Width << " x " << Case.Height << " cut at " << Case.CutAt;
    }
}
