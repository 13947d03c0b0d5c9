/*
 * Checks the text lines HeaderReportLines makes from a TBitmap: labels, number formats, and the
 * sizes it derives. The main suite prepares a bitmap for each case, either by loading a file
 * written to a scratch directory or by setting fields directly, and compares the listed lines by
 * their number, counted from 1. Two smaller suites vary one field or size at a time, for the
 * bfType line and the DataSize line, and a last test runs the report twice on one bitmap.
 */
#include "report.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_builder.h"
#include "scratch_dir.h"

namespace {

using TExpectedLines = std::vector<std::pair<std::size_t, std::string>>;  // line number from 1, text

struct TReportCase {
    std::string Name;
    // Receives a newly made bitmap and brings it into the state to report. It may fail a
    // GoogleTest assertion, which the test looks for afterwards.
    std::function<void(TBitmap&)> Prepare;
    // Lists just the lines to compare; a case that is about a few lines can leave out the rest.
    TExpectedLines Lines;
};

// Loads the bytes as a file, as the viewer does.
void Load(TBitmap& Bitmap, const std::vector<std::uint8_t>& Bytes, const bool ExpectedResult) {
    const TScratchDir Dir;
    const std::string Name = Dir.File("load.bmp");
    WriteBytes(Name, Bytes);
    // A failed ASSERT leaves this function only, not the test that called it, so callers look at
    // HasFatalFailure() before they go on.
    ASSERT_EQ(Bitmap.LoadFromFile(Name), ExpectedResult) << "loading a file of " << Bytes.size() << " bytes";
}

// Builds the full expected report from its values alone: NUMBER_LINES says which line, counted
// from 1, takes the next entry of Numbers. The values must therefore stand in report order, 18 of
// them for a full report.
TExpectedLines AllLines(const std::vector<std::string>& Numbers) {
    static const std::vector<std::string> TEXTS = {
        "BITMAPFILEHEADER", "================", "bfType = ", "bfSize = ", "bfReserved = ", "bfOffBits = ", " ",
        "BITMAPINFOHEADER", "================", "biSize = ", "biWidth = ", "biHeight = ", "biPlanes = ",
        "biBitCount = ", "biCompression = ", "biSizeImage = ", "biXPelsPerMeter = ", "biYPelsPerMeter = ",
        "biClrUsed = ", "biClrImportant = ", " ", "FileSize (Raw) = ", "FileSize (Raw without Header) = ",
        "DataSize ((W+F)*H*3) = "};
    static const std::vector<std::size_t> NUMBER_LINES = {3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                                          22, 23, 24};
    TExpectedLines Lines;
    for (std::size_t Line = 1; Line <= TEXTS.size(); ++Line) Lines.emplace_back(Line, TEXTS[Line - 1]);
    // Stopping at the shorter list leaves a bare label where a value was not given, and the
    // comparison then fails on that line instead of reading beyond the list.
    for (std::size_t Index = 0; Index < NUMBER_LINES.size() && Index < Numbers.size(); ++Index) {
        Lines[NUMBER_LINES[Index] - 1].second += Numbers[Index];
    }
    return Lines;
}

// FileSize (Raw without Header) is the file size less 14 bytes of file header and biSize. The 4 x
// 2 file has rows of 12 bytes, 24 in all, and 24 + 54 = 78; the 10-byte file has no biSize to
// read, so 10 - 14 - 0 = -4. The top-down file pads its 3-byte rows to 4, and 480 of them make
// 1920 in spite of the negative height.
const std::vector<TReportCase>& ReportCases() {
    static const std::vector<TReportCase> CASES = {
        {"Standard4x2File",
         [](TBitmap& Bitmap) { Load(Bitmap, BuildBmp({.biWidth = 4, .biHeight = 2}), true); },
         AllLines({"4D42", "78", "0", "54", "40", "4", "2", "1", "24", "0", "24", "0", "0", "0", "0", "78", "24",
                   "24"})},
        {"FileShorterThanHeadersIntoNewBitmap",
         [](TBitmap& Bitmap) { Load(Bitmap, std::vector<std::uint8_t>(10, 'B'), false); },
         AllLines({"0000", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "10", "-4", "0"})},
        {"TopDownFile",
         [](TBitmap& Bitmap) { Load(Bitmap, BuildBmp({.biWidth = 1, .biHeight = -480}), true); },
         {{12, "biHeight = -480"},
          {22, "FileSize (Raw) = 1974"},
          {23, "FileSize (Raw without Header) = 1920"},
          {24, "DataSize ((W+F)*H*3) = 1920"}}},
        {"UnsignedFieldsWithTopBitSet",
         [](TBitmap& Bitmap) {
             // Equal bits must print by the type of their field: 0xFFFFFFFF is 4294967295 in
             // bfSize, while the signed biXPelsPerMeter shows -1.
             Load(Bitmap,
                  BmpHeaders({.bfSize = 0xFFFFFFFF, .bfReserved = 0xFFFFFFFF, .biWidth = 1, .biHeight = 1,
                              .biPlanes = 0xFFFF, .biSizeImage = 0xFFFFFFFF, .biXPelsPerMeter = -1,
                              .biYPelsPerMeter = std::numeric_limits<std::int32_t>::min(), .biClrUsed = 0xFFFFFFFF,
                              .biClrImportant = 0x80000000},
                             {0, 0, 0, 0}),
                  true);
         },
         AllLines({"4D42", "4294967295", "4294967295", "54", "40", "1", "1", "65535", "24", "0", "4294967295", "-1",
                   "-2147483648", "4294967295", "2147483648", "58", "4", "4"})},
        {"RejectedEightBitFileAfterGoodLoad",
         [](TBitmap& Bitmap) {
             // A good picture comes first, so that data kept from it would show: 100 x 50 would
             // report a DataSize of 15000 instead of 0.
             Load(Bitmap, BuildBmp({.biWidth = 100, .biHeight = 50}), true);
             // The sizes agree with each other: 54 bytes of headers and 1024 of palette put the
             // pixels at 1078, and 256 pixels of one byte end the file at 1334.
             Load(Bitmap,
                  BmpHeaders({.bfSize = 1334, .bfOffBits = 1078, .biWidth = 16, .biHeight = 16, .biBitCount = 8,
                              .biSizeImage = 256, .biClrUsed = 256},
                             std::vector<std::uint8_t>(1024 + 256, 0x11)),
                  false);
         },
         // The refused file leaves no picture: its header fields, and no data.
         AllLines({"4D42", "1334", "0", "1078", "40", "16", "16", "1", "8", "0", "256", "0", "0", "256", "0", "1334",
                   "1280", "0"})},
        {"InfoHeaderSizeTakenAsUnsigned",
         [](TBitmap& Bitmap) {
             // Set directly, without a file. The result is 78 - 14 - 4294967295 = -4294967231,
             // which needs signed 64-bit arithmetic; biSize taken as signed would be -1 and give
             // 65.
             Bitmap.BM_FileSize = 78;
             Bitmap.BitmapInfoHeader.biSize = 0xFFFFFFFF;
         },
         {{10, "biSize = 4294967295"}, {22, "FileSize (Raw) = 78"},
          {23, "FileSize (Raw without Header) = -4294967231"}}},
        {"FileSizeBeyond32Bits",
         [](TBitmap& Bitmap) {
             // The largest 64-bit size must neither be cut to 32 bits nor pass through floating
             // point: 54 less ends in 753 instead of 807.
             Bitmap.BM_FileSize = std::numeric_limits<std::int64_t>::max();
             Bitmap.BitmapInfoHeader.biSize = 40;
         },
         {{22, "FileSize (Raw) = 9223372036854775807"},
          {23, "FileSize (Raw without Header) = 9223372036854775753"}}},
    };
    return CASES;
}

void PrintTo(const TReportCase& Case, std::ostream* Out) { *Out << Case.Name; }

class HeaderReport : public ::testing::TestWithParam<TReportCase> {};

TEST_P(HeaderReport, ListsEveryLineInItsFormat) {
    TBitmap Bitmap;
    GetParam().Prepare(Bitmap);
    // Prepare may have failed inside Load, and a report on a half-prepared bitmap would only add
    // misleading failures.
    if (HasFatalFailure()) return;
    const std::vector<std::string> Lines = HeaderReportLines(Bitmap);
    // This has to stop the test when the count is wrong, because the lines below are indexed
    // without a bounds check.
    ASSERT_EQ(Lines.size(), REPORT_LINE_COUNT);
    EXPECT_EQ(Lines[6], " ") << "line 7 is a single space";
    EXPECT_EQ(Lines[20], " ") << "line 21 is a single space";
    for (const auto& [Number, Text] : GetParam().Lines) {
        EXPECT_EQ(Lines[Number - 1], Text) << "line " << Number;
    }
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, HeaderReport, ::testing::ValuesIn(ReportCases()),
                         [](const ::testing::TestParamInfo<TReportCase>& Info) { return Info.param.Name; });

struct TTypeCase {
    std::uint16_t Type;
    const char* Line;
};

void PrintTo(const TTypeCase& Case, std::ostream* Out) { *Out << Case.Line; }

class FileTypeLine : public ::testing::TestWithParam<TTypeCase> {};

TEST_P(FileTypeLine, IsFourUpperCaseHexDigits) {
    TBitmap Bitmap;
    Bitmap.BitmapFileHeader.bfType = GetParam().Type;
    // Index 2 is the third line. The values include leading zeros and letters, so lost padding or
    // lower-case digits would show.
    EXPECT_EQ(HeaderReportLines(Bitmap).at(2), GetParam().Line) << "bfType " << GetParam().Type;
}

INSTANTIATE_TEST_SUITE_P(Values, FileTypeLine,
                         ::testing::Values(TTypeCase{0x0000, "bfType = 0000"}, TTypeCase{0x000F, "bfType = 000F"},
                                           TTypeCase{0x00AB, "bfType = 00AB"}, TTypeCase{0x0C0D, "bfType = 0C0D"},
                                           TTypeCase{0x4D42, "bfType = 4D42"}, TTypeCase{0xBEEF, "bfType = BEEF"},
                                           TTypeCase{0xFFFF, "bfType = FFFF"}),
                         [](const ::testing::TestParamInfo<TTypeCase>& Info) {
                             std::string Name = "Type";
                             // Skips the 9 characters of "bfType = ", so the case is named after
                             // its digits, as in Type000F.
                             return Name.append(Info.param.Line + 9);
                         });

struct TDataSizeCase {
    std::uint32_t Width;
    std::uint32_t Height;
    const char* Line;
};

void PrintTo(const TDataSizeCase& Case, std::ostream* Out) { *Out << Case.Width << " x " << Case.Height; }

class DataSizeLine : public ::testing::TestWithParam<TDataSizeCase> {};

// Rows are padded to whole 4-byte words, and the product wraps at 32 bits.
TEST_P(DataSizeLine, FollowsTheAlignedRowLayout) {
    TBitmap Bitmap;
    Bitmap.SetWidth(GetParam().Width);
    Bitmap.SetHeight(GetParam().Height);
    // A row of 5 pixels has 15 bytes and is padded to 16, so two rows give 32; a row of 4 has 12
    // and needs no padding.
    EXPECT_EQ(HeaderReportLines(Bitmap).at(23), GetParam().Line)
        << GetParam().Width << " x " << GetParam().Height;
}

// The last case wraps: 65536 * 3 = 196608 bytes a row, times 65537 rows is 3 * 2^32 + 196608, of
// which the low 32 bits leave 196608.
INSTANTIATE_TEST_SUITE_P(Sizes, DataSizeLine,
                         ::testing::Values(TDataSizeCase{0, 0, "DataSize ((W+F)*H*3) = 0"},
                                           TDataSizeCase{1, 1, "DataSize ((W+F)*H*3) = 4"},
                                           TDataSizeCase{2, 1, "DataSize ((W+F)*H*3) = 8"},
                                           TDataSizeCase{6, 1, "DataSize ((W+F)*H*3) = 20"},
                                           TDataSizeCase{7, 1, "DataSize ((W+F)*H*3) = 24"},
                                           TDataSizeCase{5, 2, "DataSize ((W+F)*H*3) = 32"},
                                           TDataSizeCase{4, 3, "DataSize ((W+F)*H*3) = 36"},
                                           TDataSizeCase{100, 50, "DataSize ((W+F)*H*3) = 15000"},
                                           TDataSizeCase{65536, 65537, "DataSize ((W+F)*H*3) = 196608"}),
                         [](const ::testing::TestParamInfo<TDataSizeCase>& Info) {
                             std::ostringstream Name;
                             // The size makes up the name, so two cases of the same size would
                             // clash.
                             Name << "W" << Info.param.Width << "H" << Info.param.Height;
                             return Name.str();
                         });

TEST(HeaderReportRuns, TwoRunsInARowGiveTheSame24Lines) {
    TBitmap Bitmap;
    Load(Bitmap, BuildBmp({.biWidth = 4, .biHeight = 2}), true);
    if (HasFatalFailure()) return;
    const std::vector<std::string> First = HeaderReportLines(Bitmap);
    // The second run uses the same bitmap, so a report that changed it, or added to lines kept
    // from the first run, would differ.
    const std::vector<std::string> Second = HeaderReportLines(Bitmap);
    EXPECT_EQ(First.size(), REPORT_LINE_COUNT);
    EXPECT_EQ(Second, First);
}

}  // namespace
