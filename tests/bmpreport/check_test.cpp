/*
 * Feeds bitmap files to CheckBitmap and compares the findings it returns with the expected IDs, in
 * order, and with a part of the first finding's text. The helpers at the top build files whose
 * declared sizes stay consistent, so that a case is wrong only where it means to be; CheckCases
 * gathers these files, and both the parameterised test and the coverage test of the ID table draw
 * on it. The later tests look at how far the check reads, at files written by other encoders, and
 * at the manual page, which has to follow the order of FindingKinds.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_builder.h"
#include "bmpcheck.h"
#include "child_process.h"
#include "scratch_dir.h"
#include "systems.h"

#ifdef BMPV_CHECK_WITH_QT
#include <QImage>
#endif

namespace {

using TBytes = std::vector<std::uint8_t>;

// Stores the low Width bytes of Value from Offset on, lowest byte first, as BMP fields are laid
// out: 0xF800 in 4 bytes becomes 00 F8 00 00. It overwrites and never grows Bytes, so Offset +
// Width must lie within the vector, and Width may be at most 8.
void Patch(TBytes& Bytes, const std::size_t Offset, const std::uint64_t Value, const int Width) {
    for (int Byte = 0; Byte < Width; ++Byte) {
        Bytes[Offset + static_cast<std::size_t>(Byte)] = static_cast<std::uint8_t>(Value >> (8 * Byte));
    }
}

// A built 40-byte-header file with the info header grown to Size bytes (zeros after the 40), sizes and offset kept
// true; Fields, by offset from the info header's start, then set.
TBytes WithHeaderOf(TBytes File, const std::uint32_t Size,
                    const std::vector<std::pair<std::size_t, std::uint32_t>>& Fields = {}) {
    // Size must be at least 40, because the subtraction is unsigned. For the 102-byte file of
    // Good24 and a Size of 124, Grown is 84: bfSize becomes 186 and bfOffBits moves from 54 to
    // 138.
    const std::uint32_t Grown = Size - 40;
    // The zeros go in behind the first 54 bytes, so whatever followed the headers moves back
    // unchanged, while the size and offset fields patched below keep their places.
    File.insert(File.begin() + HEADER_BYTES, Grown, 0);
    Patch(File, 14, Size, 4);
    // Grown is added to the declared values instead of computing them anew, so a bfSize or
    // bfOffBits that was built wrong on purpose stays wrong by the same amount.
    Patch(File, 2, U32At(File, 2) + Grown, 4);
    Patch(File, 10, U32At(File, 10) + Grown, 4);
    for (const auto& [At, Value] : Fields) Patch(File, 14 + At, Value, 4);
    return File;
}

// An OS/2 1.x file: the 12-byte header with its 16-bit sizes, a table of 3-byte entries, then Data.
TBytes CoreFile(const std::uint16_t Width, const std::uint16_t Height, const std::uint16_t BitCount,
                const std::size_t Entries, const TBytes& Data) {
    TBytes File = {'B', 'M'};
    // 26 is the 14-byte file header plus the 12-byte info header. A full table of 256 entries puts
    // the pixels at 26 + 768 = 794.
    const std::size_t OffBits = 26 + 3 * Entries;
    AppendLittleEndian(File, OffBits + Data.size(), 4);
    AppendLittleEndian(File, 0, 4);
    AppendLittleEndian(File, OffBits, 4);
    // The braced list needs a single element type, hence the widening to unsigned. The value 12
    // picks the 4-byte write meant for the header size, so Width, Height and BitCount must not be
    // 12 themselves.
    for (const std::uint64_t Field : {12u, unsigned{Width}, unsigned{Height}, 1u, unsigned{BitCount}})
        AppendLittleEndian(File, Field, Field == 12 ? 4 : 2);
    File.insert(File.end(), 3 * Entries, 0x80);
    File.insert(File.end(), Data.begin(), Data.end());
    return File;
}

// An indexed or otherwise packed file with a 40-byte header: the headers, Entries table entries (or mask words),
// then Data as it is, every size left open made true.
TBytes PackedFile(TBmpFields Fields, const std::size_t Entries, const TBytes& Data, const TBytes& Tail = {}) {
    // Entries is what the file really holds, independent of biClrUsed. A case can therefore
    // declare 4 entries, ending at 54 + 16 = 70, while only 2 are present and the pixels start at
    // 62.
    const std::size_t OffBits = HEADER_BYTES + 4 * Entries;
    // value_or fills in only what the case left open, so a field set wrong on purpose reaches the
    // file as given.
    Fields.bfOffBits = Fields.bfOffBits.value_or(static_cast<std::uint32_t>(OffBits));
    Fields.biSizeImage = Fields.biSizeImage.value_or(static_cast<std::uint32_t>(Data.size()));
    // Tail counts towards bfSize but not towards biSizeImage, so bytes after the pixel data show
    // up as trailing bytes and not as a wrong file size.
    Fields.bfSize = Fields.bfSize.value_or(static_cast<std::uint32_t>(OffBits + Data.size() + Tail.size()));
    // The fill value of the table has no meaning to the cases; where the entries are mask words,
    // the caller patches the real masks over it.
    TBytes After(4 * Entries, 0x40);
    After.insert(After.end(), Data.begin(), Data.end());
    After.insert(After.end(), Tail.begin(), Tail.end());
    return BmpHeaders(Fields, After);
}

// A good file, 24-bit, the size declared as what it is once Change has been made.
TBytes Good24(TBmpFields Fields = {.biWidth = 5, .biHeight = 3}) { return BuildBmp(Fields); }

// bfSize follows the cut, so the check has only the missing pixel data to report and not a
// file-size mismatch as well. Length must leave at least the 6 bytes that reach to the end of that
// field.
TBytes Cut(TBytes File, const std::size_t Length) {
    File.resize(Length);
    Patch(File, 2, Length, 4);
    return File;
}

// Here too bfSize is brought up to date, so that the added bytes are found as trailing bytes
// alone.
TBytes Appended(TBytes File, const std::size_t Extra) {
    File.insert(File.end(), Extra, 0xAA);
    Patch(File, 2, File.size(), 4);
    return File;
}

// 4 x 2 pixels of RLE8: a run of 4, end of line, a literal of 4 (which ends on a 16-bit boundary), end of bitmap;
// the same in RLE24, whose pixels are 3 bytes.
const TBytes RLE8_GOOD = {4, 1, 0, 0, 0, 4, 1, 2, 3, 0, 0, 1};
// The run of 5 does not fit a row of 4: its last pixel would land in column 4 of row 0, which is
// the position the expected text names.
const TBytes RLE8_OVERRUN = {5, 1, 0, 0, 0, 4, 1, 2, 3, 0, 0, 1};
// Both rows are complete; only the final pair 0, 1 is gone. The stream thus ends while still in
// row 1, with no pixel missing.
const TBytes RLE8_NO_END = {4, 1, 0, 0, 0, 4, 1, 2, 3, 0};
const TBytes RLE24_GOOD = {4, 1, 2, 3, 0, 0, 0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1};

// One file with its expected outcome. An empty Ids means the file must check clean, and an empty
// Text skips the comparison of the wording.
struct TCheckCase {
    const char* Label;
    TBytes File;
    std::vector<std::string> Ids;  // in the order the check lists them
    std::string Text = "";         // in the first finding's text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TCheckCase. Without it a failure would print the case's contents, file bytes included, instead
// of the label.
void PrintTo(const TCheckCase& Case, std::ostream* Out) { *Out << Case.Label; }

// Builds the whole list anew on each call; the parameterised suite and the coverage test each take
// their own copy.
std::vector<TCheckCase> CheckCases() {
    const TBmpFields Eight{.biWidth = 4, .biHeight = 2, .biBitCount = 8, .biClrUsed = 4};
    // All four values fit a table of 4 entries. Against the 2-entry table of one case, the values
    // 2 and 3 occur twice each, which gives the 4 pixels beyond the table, up to 3.
    const TBytes Indices = {0, 1, 2, 3, 3, 2, 1, 0};
    const TBytes Good = Good24();
    TBytes NoMagic = Good;
    NoMagic[1] = 'A';
    // The 3 entries are the mask words right after the headers, at 54, 58 and 62, so the pixels
    // start at 66. Two pixels of 16 bits fill the 4 data bytes, with no padding needed.
    TBytes Bitfields = PackedFile({.biWidth = 2, .biHeight = 1, .biBitCount = 16, .biCompression = 3}, 3,
                                  TBytes(4, 0));
    // Red, green and blue as 5, 6 and 5 bits: each mask is one unbroken run, and no two share a
    // bit.
    Patch(Bitfields, 54, 0xF800, 4);
    Patch(Bitfields, 58, 0x07E0, 4);
    Patch(Bitfields, 62, 0x001F, 4);
    TBytes Overlapping = Bitfields;
    // 0x0FE0 is still one run of bits, but shares bit 0x0800 with the red mask 0xF800, so overlap
    // is the only fault in it.
    Patch(Overlapping, 58, 0x0FE0, 4);
    TBytes Gapped = Bitfields;
    // 0x0015 is binary 10101: it stays within the old blue bits and overlaps nothing, but has
    // gaps.
    Patch(Gapped, 62, 0x0015, 4);
    // Five 24-bit pixels take 15 bytes, so a regular row is 16 bytes long. These rows are 24, and
    // biSizeImage declares 2 × 24 = 48 to match them.
    const TBytes Legacy = BuildBmp({.biWidth = 5, .biHeight = 2, .biSizeImage = 48, .RowLength = 24});
    const TBytes V5 = WithHeaderOf(Good24(), 124);
    // The same 20 extra bytes are clean here and trailing bytes in TrailingBytesWithoutAProfile;
    // the three header fields patched below make the difference.
    TBytes Profiled = Appended(V5, 20);
    Patch(Profiled, 14 + 56, 0x4D424544, 4);
    // The profile's offset counts from the start of the info header, not of the file: the 186
    // bytes of V5 less the 14 of the file header give 172. With the length of 20, the profile
    // covers exactly what was appended.
    Patch(Profiled, 14 + 112, static_cast<std::uint32_t>(V5.size() - 14), 4);
    Patch(Profiled, 14 + 116, 20, 4);
    // Where a file of a kind not shown has a warning, not-shown follows it; where it has an error,
    // the error stands alone. In Truncated, 75 bytes hold the headers, row 0 and 5 bytes of row 1,
    // so 2 of 3 rows are missing. The rows end at 101 and not 102, since the last row's padding
    // byte may be absent, which leaves 101 - 75 = 26 bytes missing.
    return {
        // Clean: every header version this viewer shows, and a top-down file.
        {"Good24", Good24(), {}},
        {"GoodTopDown", Good24({.biWidth = 3, .biHeight = -2}), {}},
        {"GoodV2Header", WithHeaderOf(Good24(), 52), {}},
        {"GoodV3Header", WithHeaderOf(Good24(), 56), {}},
        {"GoodOs2V2Header", WithHeaderOf(Good24(), 64), {}},
        {"GoodV4Header", WithHeaderOf(Good24(), 108), {}},
        {"GoodV5Header", V5, {}},
        {"GoodV5WithItsProfileAfterThePixels", Profiled, {}},
        {"GoodBitfields", Bitfields, {"not-shown"}, "16 bits per pixel in bit fields"},
        {"LastRowsPaddingLeftOff", Cut(Good, Good.size() - 1), {}},
        // Notes: well-formed, not shown here.
        {"EightBits", PackedFile(Eight, 4, Indices), {"not-shown"}, "8 bits per pixel"},
        {"Core12Bytes", CoreFile(2, 2, 24, 0, TBytes(16, 1)), {"not-shown"}, "OS/2 1.x"},
        {"Core12BytesEightBitsFullTable", CoreFile(4, 1, 8, 256, TBytes(4, 1)), {"not-shown"}},
        {"Rle8", PackedFile({.biWidth = 4, .biHeight = 2, .biBitCount = 8, .biCompression = 1, .biClrUsed = 4}, 4,
                            RLE8_GOOD),
         {"not-shown"}, "compressed (BI_RLE8)"},
        {"Rle24InOs2V2Header",
         WithHeaderOf(PackedFile({.biWidth = 4, .biHeight = 2, .biCompression = 4}, 0, RLE24_GOOD), 64),
         {"not-shown"}, "RLE24"},
        {"Png", PackedFile({.biWidth = 4, .biHeight = 2, .biBitCount = 0, .biCompression = 5}, 0, TBytes(30, 7)),
         {"not-shown"}, "BI_PNG"},
        // One finding each.
        {"NoMagic", NoMagic, {"not-a-bitmap"}, "\"BM\""},
        {"ShorterThanItsInfoHeader", TBytes(Good.begin(), Good.begin() + 30), {"not-a-bitmap"}, "30 bytes"},
        {"ShorterThanTheSizeField", TBytes{'B', 'M', 0, 0, 0, 0}, {"not-a-bitmap"}},
        {"HeaderSize", Good24({.biSize = 66, .biWidth = 2, .biHeight = 2}), {"header-size"}, "biSize is 66"},
        {"FileSize", Good24({.bfSize = 27702, .biWidth = 5, .biHeight = 3}), {"file-size"},
         "declared 27702 bytes; the file has 102"},
        {"Reserved", Good24({.bfReserved = 0x00100015, .biWidth = 2, .biHeight = 2}), {"reserved"}, "1048597"},
        {"OffsetInsideTheHeaders", Good24({.bfOffBits = 50, .biWidth = 4, .biHeight = 1}), {"pixel-offset"},
         "bfOffBits is 50, inside the headers, which end at 54"},
        {"OffsetPastTheEnd", BmpHeaders({.bfSize = 54, .bfOffBits = 60, .biWidth = 1, .biHeight = 1}),
         {"pixel-offset"}, "past the end"},
        {"OffsetInsideTheDeclaredTable", PackedFile({.bfOffBits = 62, .biWidth = 4, .biHeight = 2, .biBitCount = 8,
                                                     .biClrUsed = 4}, 2, Indices),
         {"pixel-offset"}, "inside the colour table of 4 entries, which ends at 70"},
        {"Planes", Good24({.biWidth = 2, .biHeight = 2, .biPlanes = 3}), {"planes"}, "biPlanes is 3"},
        {"BitCount", Good24({.biWidth = 2, .biHeight = 2, .biBitCount = 7}), {"bit-count"}, "biBitCount is 7"},
        {"UndefinedCompression", Good24({.biWidth = 2, .biHeight = 2, .biCompression = 9}), {"compression"},
         "biCompression is 9"},
        {"Rle8With24Bits", Good24({.biWidth = 2, .biHeight = 2, .biCompression = 1}), {"compression"},
         "(BI_RLE8) does not fit biBitCount 24"},
        {"Rle24OutsideOs2", PackedFile({.biWidth = 4, .biHeight = 2, .biCompression = 4}, 0, RLE24_GOOD),
         {"compression"}, "(BI_JPEG) does not fit biBitCount 24"},
        {"TopDownCompressed", PackedFile({.biWidth = 4, .biHeight = -2, .biBitCount = 8, .biCompression = 1,
                                          .biClrUsed = 4}, 4, RLE8_GOOD),
         {"compression"}, "top-down"},
        {"RleRunsPastTheRow", PackedFile({.biWidth = 4, .biHeight = 2, .biBitCount = 8, .biCompression = 1,
                                          .biClrUsed = 4}, 4, RLE8_OVERRUN),
         {"compression"}, "column 4 of row 0, outside the 4 × 2 picture"},
        {"MasksOverlap", Overlapping, {"compression"}, "green mask 0x00000FE0 overlaps another"},
        {"MaskNotOneRun", Gapped, {"compression"}, "blue mask 0x00000015 is not one run of bits"},
        {"WidthZero", BmpHeaders({.biWidth = 0, .biHeight = 2}), {"dimensions"}, "biWidth is 0"},
        {"WidthNegative", BmpHeaders({.biWidth = -3, .biHeight = 2}), {"dimensions"}, "biWidth is -3"},
        {"HeightZero", BmpHeaders({.biWidth = 2, .biHeight = 0}), {"dimensions"}, "biHeight 0"},
        {"ImageSize", Good24({.bfSize = 102, .biWidth = 5, .biHeight = 3, .biSizeImage = 50}), {"image-size"},
         "biSizeImage declares 50 bytes; the 3 rows of 16 bytes take 48"},
        {"TableBeyondTheBitCount", PackedFile({.biWidth = 4, .biHeight = 2, .biBitCount = 1, .biClrUsed = 3}, 3,
                                              TBytes(8, 0)),
         {"colour-table", "not-shown"}, "biClrUsed is 3, more than the 2 colours 1 bit per pixel can use"},
        {"ImpliedTableDoesNotFit", PackedFile({.biWidth = 4, .biHeight = 1, .biBitCount = 4}, 10, TBytes(4, 0)),
         {"colour-table", "not-shown"}, "the colour table of 16 entries would end at 118, past bfOffBits 94"},
        {"IndicesBeyondTheTable", PackedFile({.biWidth = 4, .biHeight = 2, .biBitCount = 8, .biClrUsed = 2}, 2,
                                             Indices),
         {"colour-table", "not-shown"}, "4 pixels use colour indices beyond the table's 2 entries, up to 3"},
        {"ResolutionNegative", Good24({.biWidth = 2, .biHeight = 2, .biXPelsPerMeter = -2835}), {"resolution"},
         "-2835"},
        {"ResolutionFarFromSquare", Good24({.biWidth = 2, .biHeight = 2, .biXPelsPerMeter = 30000000,
                                            .biYPelsPerMeter = 3}),
         {"resolution"}, "100 times"},
        {"Truncated", Cut(Good24(), 54 + 16 + 5), {"truncated"},
         "the pixel rows end at byte 101; the file ends at 75: 26 bytes and 2 of 3 rows missing"},
        {"TruncatedBeforeTheRows", Cut(Good24(), 54), {"truncated"}, "3 of 3 rows missing"},
        {"RleWithoutItsEnd", PackedFile({.biWidth = 4, .biHeight = 2, .biBitCount = 8, .biCompression = 1,
                                         .biClrUsed = 4}, 4, RLE8_NO_END),
         {"truncated"}, "without its end-of-bitmap marker, in row 1 of 2"},
        {"TrailingBytes", Appended(Good24(), 7), {"trailing-bytes"},
         "7 bytes after the pixel data, from byte 102 to the end at 109"},
        {"TrailingBytesAfterTheRleEnd", PackedFile({.biWidth = 4, .biHeight = 2, .biBitCount = 8,
                                                    .biCompression = 1, .biSizeImage = 12, .biClrUsed = 4}, 4,
                                                   RLE8_GOOD, TBytes(6, 0)),
         {"trailing-bytes", "not-shown"}, "6 bytes after the pixel data"},
        {"TrailingBytesWithoutAProfile", Appended(V5, 20), {"trailing-bytes"}, "20 bytes"},
        {"LegacyRows", Legacy, {"legacy-rows"}, "rows of 24 bytes"},
        // Several at once.
        {"Several", Appended(Good24({.bfReserved = 1, .biWidth = 5, .biHeight = 3, .biPlanes = 0,
                                     .biSizeImage = 7, .biYPelsPerMeter = -1}), 3),
         {"reserved", "planes", "image-size", "resolution", "trailing-bytes"}},
    };
}

// Keeps order and duplicates, so comparing the result also catches a finding reported twice or out
// of turn.
std::vector<std::string> IdsOf(const std::vector<TFinding>& Findings) {
    std::vector<std::string> Ids;
    for (const TFinding& Found : Findings) Ids.emplace_back(Found.Id());
    return Ids;
}

class TCheckTest : public testing::TestWithParam<TCheckCase> {};

TEST_P(TCheckTest, FindsWhatTheFileGetsWrong) {
    const TCheckCase& Case = GetParam();
    TCheckedMemory Bytes(Case.File);
    const std::vector<TFinding> Findings = CheckBitmap(Bytes);
    // Not fatal, so that a wrong list of IDs still lets the wording below be compared.
    EXPECT_EQ(IdsOf(Findings), Case.Ids);
    if (!Case.Text.empty()) {
        // Has to be fatal: the next line takes the first element, which an empty list does not
        // have.
        ASSERT_FALSE(Findings.empty());
        EXPECT_NE(Findings[0].Text.find(Case.Text), std::string::npos) << Findings[0].Text;
    }
}

// The label becomes part of the test's name, so labels must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Files, TCheckTest, testing::ValuesIn(CheckCases()),
                         [](const testing::TestParamInfo<TCheckCase>& Info) { return std::string(Info.param.Label); });

TEST(CheckTable, EveryKindIsFoundByACaseAndKeepsItsLevel) {
    std::set<std::string> Found;
    // Gathers the IDs the cases expect, not those a run finds; that the check really reports them
    // is proved by the parameterised test.
    for (const TCheckCase& Case : CheckCases()) Found.insert(Case.Ids.begin(), Case.Ids.end());
    // The rows stand in the order of FindingKinds and are compared by position. A new kind needs
    // its row at the same place here, and at least one case in CheckCases that expects it.
    const std::pair<const char*, TCheckLevel> LEVELS[] = {
        {"not-a-bitmap", TCheckLevel::Error}, {"header-size", TCheckLevel::Error}, {"file-size", TCheckLevel::Warning},
        {"reserved", TCheckLevel::Warning}, {"pixel-offset", TCheckLevel::Error}, {"planes", TCheckLevel::Warning},
        {"bit-count", TCheckLevel::Error}, {"compression", TCheckLevel::Error}, {"dimensions", TCheckLevel::Error},
        {"image-size", TCheckLevel::Warning}, {"colour-table", TCheckLevel::Warning},
        {"resolution", TCheckLevel::Warning}, {"truncated", TCheckLevel::Error},
        {"trailing-bytes", TCheckLevel::Warning}, {"legacy-rows", TCheckLevel::Warning},
        {"not-shown", TCheckLevel::Note}};
    // Fatal, because the loop indexes both tables with the same counter.
    ASSERT_EQ(FindingKinds().size(), std::size(LEVELS));
    for (std::size_t Kind = 0; Kind < std::size(LEVELS); ++Kind) {
        EXPECT_EQ(FindingKinds()[Kind].Id, LEVELS[Kind].first);
        EXPECT_EQ(FindingKinds()[Kind].Level, LEVELS[Kind].second) << LEVELS[Kind].first;
        EXPECT_TRUE(Found.contains(LEVELS[Kind].first)) << "no case finds " << LEVELS[Kind].first;
    }
}

// Only what a finding needs is read: for an uncompressed file, the headers; the rows stay unread.
class TCountingBytes final : public TCheckedBytes {
public:
    explicit TCountingBytes(const TBytes& Bytes) : FMemory(Bytes), FSize(Bytes.size()) {}
    std::uint64_t Size() const override { return FSize; }
    void Read(const std::uint64_t Offset, const std::span<std::uint8_t> Into) override {
        // Notes the end of the farthest range asked for, not the number of bytes read, and does so
        // before the read is passed on, so a request beyond the end would count too.
        Furthest = std::max(Furthest, Offset + Into.size());
        FMemory.Read(Offset, Into);
    }
    std::uint64_t Furthest = 0;

private:
    TCheckedMemory FMemory;
    std::uint64_t FSize;
};

TEST(CheckReads, TheHeadersOnlyOfUncompressedRowsAndTheWholeStreamOfRle) {
    const TBytes Large = BuildBmp({.biWidth = 300, .biHeight = 200});
    TCountingBytes Rows(Large);
    EXPECT_TRUE(CheckBitmap(Rows).empty());
    // The limit is the file header plus the longest info header, 138 bytes, although the rows of
    // this file start at 54. A check that fetches the largest header in one go thus passes, while
    // one that walks the 180000 bytes of rows does not.
    EXPECT_LE(Rows.Furthest, 14u + 124u) << "of " << Large.size();
    const TBytes Rle = PackedFile({.biWidth = 4, .biHeight = 2, .biBitCount = 8, .biCompression = 1, .biClrUsed = 4},
                                  4, RLE8_GOOD);
    TCountingBytes Stream(Rle);
    static_cast<void>(CheckBitmap(Stream));
    // Equality works both ways: the stream must be followed to its end marker, the last 2 of the
    // 54 + 16 + 12 = 82 bytes, and nothing may be requested past them.
    EXPECT_EQ(Stream.Furthest, Rle.size());
}

// Good 24-bit files of general-purpose encoders check clean.
class TEncodersTest : public testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so each test has a scratch directory
    // object of its own.
    TScratchDir Work;

    // The fatal assertions return from this helper only; a calling loop goes on to its next file.
    void ExpectClean(const std::string& Name) {
        const std::string Path = Work.File(Name);
        ASSERT_TRUE(std::filesystem::exists(PathOf(Path))) << Name << " was not written";
        std::ifstream Stream(PathOf(Path), std::ios::binary);
        const TBytes Head(std::istreambuf_iterator<char>(Stream), {});
        // Makes sure that the bit count read at offset 28 exists.
        ASSERT_GE(Head.size(), HEADER_BYTES);
        // An encoder that chose a palette or another depth would earn a not-shown note; this tells
        // such a file apart from a real finding.
        EXPECT_EQ(U16At(Head, 28), 24u) << Name << " is no 24-bit file";
        TCheckedFile File(Path);
        const std::vector<TFinding> Findings = CheckBitmap(File);
        EXPECT_TRUE(Findings.empty()) << Name << ": " << (Findings.empty() ? "" : Findings[0].Text);
    }
    void RunEncoder(const std::vector<std::string>& Arguments) {
        // The encoder runs in the scratch directory, so the relative names it writes are the ones
        // ExpectClean looks up there.
        TChild Encoder(Arguments, {}, Work.Path());
        // A failure ends this helper but not the test, so the ExpectClean calls that follow also
        // report the files that were not written.
        ASSERT_EQ(Encoder.WaitFor(std::chrono::seconds(60)), 0) << Arguments[0];
    }
};

constexpr TOnlyOn LINUX_ENCODERS = LinuxOnly("Pillow and ImageMagick run under Linux, not under Wine");

// At 3 bytes per pixel, the widths 1, 2, 3, 5 and 64 need 1, 2, 3, 1 and 0 bytes of row padding,
// so each possible padding occurs.
TEST_F(TEncodersTest, PillowsFilesAreClean) {
    if (!LINUX_ENCODERS.Here()) GTEST_SKIP() << LINUX_ENCODERS.Elsewhere;
#ifndef _WIN32
    if (!FindProgram("python3")) GTEST_SKIP() << "no python3";
    // Widths of every row padding, bottom-up and several sizes.
    RunEncoder({"/usr/bin/python3", "-c",
                "from PIL import Image\n"
                "for w, h in ((1, 1), (2, 3), (3, 2), (5, 7), (64, 48)):\n"
                "    im = Image.new('RGB', (w, h))\n"
                "    im.putdata([((x * 37) % 256, (x * 11 + w) % 256, h % 256) for x in range(w * h)])\n"
                "    im.save('pil%dx%d.bmp' % (w, h))\n"});
    // These names repeat the sizes in the script's loop and its name pattern; a size added there
    // is checked only if it is added here too.
    for (const char* Name : {"pil1x1.bmp", "pil2x3.bmp", "pil3x2.bmp", "pil5x7.bmp", "pil64x48.bmp"}) ExpectClean(Name);
#endif
}

TEST_F(TEncodersTest, ImageMagicksFilesAreClean) {
    if (!LINUX_ENCODERS.Here()) GTEST_SKIP() << LINUX_ENCODERS.Elsewhere;
#ifndef _WIN32
    const auto Convert = FindProgram("convert");
    if (!Convert) GTEST_SKIP() << "no ImageMagick convert";
    // BMP3 is the 40-byte header; the default writes a V5 header with its colour space.
    for (const char* Size : {"1x1", "2x3", "5x7", "64x48"}) {
        // The prefix before the colon picks the format and is not part of the file's name.
        // TrueColor and alpha off ask for plain 24-bit pixels, which ExpectClean insists on.
        RunEncoder({Convert->string(), "-size", Size, "gradient:red-blue", "-type", "TrueColor", "-alpha", "off",
                    std::string("bmp3:im") + Size + ".bmp"});
        RunEncoder({Convert->string(), "-size", Size, "plasma:", "-type", "TrueColor", "-alpha", "off",
                    std::string("bmp:imv5") + Size + ".bmp"});
        ExpectClean(std::string("im") + Size + ".bmp");
        ExpectClean(std::string("imv5") + Size + ".bmp");
    }
#endif
}

#ifdef BMPV_CHECK_WITH_QT
// Needs no external program and so no skip: Qt writes the files within the test process.
TEST_F(TEncodersTest, QtsFilesAreClean) {
    for (const QSize Size : {QSize(1, 1), QSize(2, 3), QSize(5, 7), QSize(64, 48)}) {
        // Three bytes per pixel and no alpha channel, to get the 24-bit file ExpectClean requires.
        QImage Image(Size, QImage::Format_RGB888);
        Image.fill(QColor(10, 200, 30));
        const std::string Name = "qt" + std::to_string(Size.width()) + "x" + std::to_string(Size.height()) + ".bmp";
        ASSERT_TRUE(Image.save(QString::fromStdString(Work.File(Name)), "BMP"));
        ExpectClean(Name);
    }
}
#endif

}  // namespace

namespace {

// The manual lists every ID with its level, in the check's order, as a user looks them up.
TEST(CheckTable, TheManualPageListsEveryIdWithItsLevel) {
    std::ifstream Page(BMPV_MANUAL_PAGE);
    ASSERT_TRUE(Page) << BMPV_MANUAL_PAGE;
    const std::string Text(std::istreambuf_iterator<char>(Page), {});
    // The search begins at the section heading, so that an ID mentioned earlier in the page does
    // not count as its entry.
    std::size_t After = Text.find(".SH CHECKS");
    ASSERT_NE(After, std::string::npos);
    for (const TFindingKind& Kind : FindingKinds()) {
        std::string Entry = ".BR ";
        // Hyphens are written as \- in the page's roff source, so the ID file-size is looked for
        // as file\-size.
        for (const char Char : Kind.Id) Entry += Char == '-' ? std::string("\\-") : std::string(1, Char);
        Entry += " \" (" + std::string(LevelName(Kind.Level)) + ")\"";
        // Searching from the previous entry onwards is what enforces the order: an entry that
        // stands too early is not found, even though it is in the page.
        const std::size_t At = Text.find(Entry, After);
        EXPECT_NE(At, std::string::npos) << Entry;
        // After a miss the position stays at the last entry found, so one missing ID does not make
        // the following ones fail as well.
        if (At != std::string::npos) After = At;
    }
}

}  // namespace
