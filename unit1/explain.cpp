/*
 * Turns a bitmap's header lines, check findings and drawn pixels into explanatory text.
 * LoadAndCheck loads a bitmap and gathers findings about its bytes, which ReportLineTips then
 * joins to a fixed table of meanings, one tip per report line. Separately, TPictureMap repeats the
 * scaling of the screen drawing to lead a point on the picture back to source pixels and their
 * place in the file, and PictureCellText words the resulting cell. A map must be built from the
 * same bitmap, client size and ratio as the drawing it explains, and the cell passed on with that
 * same bitmap.
 */
#include "explain.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string_view>

#include "report.h"

namespace {

// Each report line's field (by the name findings use) and what it means; in the report's order.
struct TLineMeaning {
    // Empty for headings, blank lines and totals that take no findings; ReportLineTips tests for
    // that before asking a finding about the field.
    std::string_view Field;
    std::string_view Meaning;
};

// An entry's position is its report line, so blank lines need entries too. A missing entry would
// still compile, leaving an empty one at the end. bfSize and biWidth each stand on two lines, so a
// finding about either shows in both tips.
constexpr std::array<TLineMeaning, REPORT_LINE_COUNT> LINE_MEANINGS{{
    {"", "The file header: the first 14 bytes of the file."},
    {"", ""},
    {"bfType", "bfType: the two letters \"BM\" that mark a bitmap file, read as one little-endian number (4D42)."},
    {"bfSize", "bfSize: the size of the whole file in bytes, as the file declares it."},
    {"bfReserved", "bfReserved: two 16-bit fields that must be 0."},
    {"bfOffBits", "bfOffBits: where the pixel rows start, in bytes from the start of the file."},
    {"", ""},
    {"", "The info header: its first field gives its size, and so its version."},
    {"", ""},
    {"biSize", "biSize: the info header's size in bytes, which tells its version (40 for BITMAPINFOHEADER)."},
    {"biWidth", "biWidth: the picture's width in pixels."},
    {"biHeight", "biHeight: the picture's height in pixels; negative where the rows are stored top row first."},
    {"biPlanes", "biPlanes: the number of colour planes, always 1."},
    {"biBitCount", "biBitCount: the bits of a pixel; this viewer shows 24."},
    {"biCompression", "biCompression: how the pixels are stored; 0 is uncompressed rows, the only kind shown here."},
    {"biSizeImage", "biSizeImage: the bytes the pixel rows take; 0 is allowed for uncompressed rows."},
    {"biXPelsPerMeter", "biXPelsPerMeter: the horizontal resolution in pixels per metre; 0 where it is not known."},
    {"biYPelsPerMeter", "biYPelsPerMeter: the vertical resolution in pixels per metre; 0 where it is not known."},
    {"biClrUsed", "biClrUsed: the colour table's entries; 0 for all the bit count allows, none at 24 bits."},
    {"biClrImportant", "biClrImportant: how many of the colours matter for display; 0 for all of them."},
    {"", ""},
    {"bfSize", "FileSize (Raw): the file's actual size in bytes."},
    {"", "FileSize (Raw without Header): the file's size less its file header and its info header."},
    {"biWidth", "DataSize: the bytes the loaded picture's rows take as this program writes them, (W + F) × H × 3, "
                "F the 3-byte fill pixels that end each row."},
}};

// Digits is a least width, padded with zeros; a larger value is not cut, so callers mask what they
// don't want shown.
std::string Hex(const std::uint32_t Value, const int Digits) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%0*X", Digits, Value);
    return Text;
}

// End is one past the last number and must be above First: 4 and 8 give "columns 4–7", 4 and 5
// give "column 4".
std::string Range(const char* const Singular, const char* const Plural, const std::uint32_t First,
                  const std::uint32_t End) {
    std::string Text = End - First == 1 ? Singular : Plural;
    Text += ' ';
    Text += std::to_string(First);
    if (End - First != 1) Text.append("–").append(std::to_string(End - 1));
    return Text;
}

}  // namespace

// Adds a tip even where it is empty, so that a tip's index stays equal to its line's index in the
// report.
std::vector<std::string> ReportLineTips(const std::vector<TFinding>& Findings) {
    std::vector<std::string> Tips;
    for (const TLineMeaning& Line : LINE_MEANINGS) {
        std::string Tip(Line.Meaning);
        for (const TFinding& Found : Findings) {
            if (Line.Field.empty() || !Found.Concerns(Line.Field)) continue;
            Tip.append("\n").append(LevelName(Found.Level())).append(" ").append(Found.Id()).append(": ");
            Tip.append(Found.Text);
        }
        Tips.push_back(std::move(Tip));
    }
    return Tips;
}

// The result is the load's alone. Findings are emptied first and assigned only once CheckBitmap
// has returned, so a check that throws leaves none and its exception does not reach the loader.
bool LoadAndCheck(TBitmap& Bitmap, const std::string& FileName, std::vector<TFinding>& Findings) {
    Findings.clear();
    return Bitmap.LoadFromFile(FileName, [&Findings](const TReadFile& File) {
        try {
            TCheckedFile Bytes(File);
            Findings = CheckBitmap(Bytes);
        } catch (const std::exception&) {
            // The report stands without them: each line still says what its field means.
        }
    });
}

TPictureMap::TPictureMap(const TBitmap& Bitmap, const std::int32_t ClientWidth, const std::int32_t ClientHeight,
                         const double Ratio) {
    // As the drawing for the screen scales the picture.
    const TScreenScale Scale = ScaleForScreen(ClientWidth, ClientHeight, Ratio);
    // Unlike in the drawing, the factors are not multiplied by the block here: CellAt works in
    // units before that enlargement and applies FRatioBlock only to picture coordinates.
    FX = ChooseScale(Bitmap.GetWidth(), Scale.ClientWidth);
    FY = ChooseScale(Bitmap.GetHeight(), Scale.ClientHeight);
    FUnits = Scale.UnitsPerPixel;
    FRatioBlock = Scale.Block;
    const TBitmapInfoHeader& Info = Bitmap.BitmapInfoHeader;
    FOffBits = Bitmap.BitmapFileHeader.bfOffBits;
    FRowLength =
        BmpLayout::RowsExtentOf(FOffBits, Bitmap.GetWidth(), Bitmap.GetHeight(), 24, Info.biSizeImage).RowLength;
    FTopDown = Info.biHeight < 0;
}

// X and Y are logical pixels from the picture's top-left corner. With FUnits 1, a factor of 4 and
// a block of 2, X = 9.5 becomes unit 9, cell 2 and picture pixel 18.
std::optional<TPictureCell> TPictureMap::CellAt(const double X, const double Y) const {
    // In the drawing's own units, the logical pixels before a whole ratio's blocks; compared as whole numbers, so
    // that the picture's edge is the same wherever the arithmetic is done.
    if (X < 0 || Y < 0) return std::nullopt;
    const double UnitX = std::floor(X * FUnits);
    const double UnitY = std::floor(Y * FUnits);
    // Must precede the casts below, which are only defined for values that fit 32 bits. A unit
    // equal to the picture's size is already outside.
    if (UnitX >= FX.Picture() || UnitY >= FY.Picture()) return std::nullopt;
    const auto CellX = static_cast<std::uint32_t>(UnitX) / FX.Factor;
    const auto CellY = static_cast<std::uint32_t>(UnitY) / FY.Factor;
    TPictureCell Cell;
    Cell.FirstColumn = static_cast<std::uint32_t>(FX.First(CellX));
    Cell.EndColumn = static_cast<std::uint32_t>(FX.End(CellX));
    Cell.FirstRow = static_cast<std::uint32_t>(FY.First(CellY));
    Cell.EndRow = static_cast<std::uint32_t>(FY.End(CellY));
    Cell.PictureX = static_cast<std::uint32_t>(UnitX) * FRatioBlock;
    Cell.PictureY = static_cast<std::uint32_t>(UnitY) * FRatioBlock;
    // Rows count from the top of the picture, but a bottom-up file stores the last one first. For
    // a 5 x 3 picture with 16-byte rows from offset 54, the top row is stored row 2, at 54 + 2 ×
    // 16 = 86; column 4 adds 12.
    const std::uint64_t StoredRow = FTopDown ? Cell.FirstRow : FY.Source - 1 - Cell.FirstRow;
    Cell.FileOffset = FOffBits + StoredRow * FRowLength + std::uint64_t{3} * Cell.FirstColumn;
    return Cell;
}

// With an even number of cells the middle is a boundary, and rounding down picks the cell right of
// and below it.
std::optional<TPictureCell> TPictureMap::CentreCell() const { return CellAt(Width() / 2, Height() / 2); }

std::string PictureCellText(const TBitmap& Bitmap, const TPictureCell& Cell, const std::uint32_t Shown) {
    // Byte position in the loaded pixels, which lie top row first, 4 bytes each and without fill:
    // row 1, column 2 at width 5 is (5 + 2) × 4 = 28. It is not checked against the bitmap's size.
    // Widening the row first keeps the product from wrapping at 32 bits.
    const std::uint64_t Word = (std::uint64_t{Cell.FirstRow} * Bitmap.GetWidth() + Cell.FirstColumn) * 4;
    const auto* const Bytes = static_cast<const std::uint8_t*>(Bitmap.BM_Raw_Memory.Memory()) + Word;
    const std::string Stored = "B " + Hex(Bytes[0], 2) + ", G " + Hex(Bytes[1], 2) + ", R " + Hex(Bytes[2], 2) +
                               " at file offset " + std::to_string(Cell.FileOffset);
    const std::string Place = Range("column", "columns", Cell.FirstColumn, Cell.EndColumn) + ", " +
                              Range("row", "rows", Cell.FirstRow, Cell.EndRow);
    if (!Cell.Reduced()) return Place + ": stored bytes " + Stored;
    // The mask drops the top byte, which would otherwise lengthen the colour to eight digits.
    // Shown matters only here, since a cell of a single pixel is described by its stored bytes.
    return Place + ": shown in their mean colour #" + Hex(Shown & 0xFFFFFFu, 6) + "; the first pixel's stored bytes " +
           Stored;
}
