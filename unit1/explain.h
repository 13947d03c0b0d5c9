#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bmpcheck.h"
#include "rgraphics.h"
#include "scale.h"

// What the window tells beside the report and the picture, in plain text: no Qt, no display.

// A tip for each of the report's lines, in order: what the field means in a sentence, then the check's findings
// that concern it; "" for the headings and the blank lines.
std::vector<std::string> ReportLineTips(const std::vector<TFinding>& Findings);

// The bitmap's LoadFromFile, with the check's findings for the file it read put in Findings: read from the same open
// file, so that the tips and the report describe the same bytes; none where the check cannot read it, as the report
// stands without them.
bool LoadAndCheck(TBitmap& Bitmap, const std::string& FileName, std::vector<TFinding>& Findings);

// A cell of the picture under a point: the source columns and rows it shows (half-open ranges; one pixel each
// where the picture is not reduced), the picture pixel the point is on, and where the cell's first pixel's stored
// bytes lie in the file.
struct TPictureCell {
    std::uint32_t FirstColumn = 0;
    std::uint32_t EndColumn = 0;
    std::uint32_t FirstRow = 0;
    std::uint32_t EndRow = 0;
    std::uint32_t PictureX = 0;  // in the picture's own pixels, which are device pixels
    std::uint32_t PictureY = 0;
    std::uint64_t FileOffset = 0;

    bool Reduced() const { return EndColumn - FirstColumn > 1 || EndRow - FirstRow > 1; }
};

// Points on the picture as the form draws the bitmap for a client area at a device pixel ratio, mapped back to the
// bitmap's pixels and to the file's bytes.
class TPictureMap {
public:
    TPictureMap(const TBitmap& Bitmap, std::int32_t ClientWidth, std::int32_t ClientHeight, double Ratio);

    // The cell under (X, Y), in logical pixels from the picture's top-left corner; nothing off the picture.
    std::optional<TPictureCell> CellAt(double X, double Y) const;
    // The cell at the picture's centre, for a reader that has no pointer.
    std::optional<TPictureCell> CentreCell() const;
    // The picture's size in logical pixels.
    double Width() const { return FX.Picture() / FUnits; }
    double Height() const { return FY.Picture() / FUnits; }

private:
    TAxisScale FX;
    TAxisScale FY;
    double FUnits = 1;  // picture pixels to a logical pixel where the picture is drawn for device pixels
    std::uint32_t FRatioBlock = 1;  // picture pixels a logical pixel takes where the ratio is whole
    std::uint64_t FOffBits = 0;
    std::uint64_t FRowLength = 0;
    bool FTopDown = false;
};

// The tip for a cell: its place and stored bytes (blue, green, red, in hex) and their offset; for a reduced cell
// its ranges and Shown, the mean colour it is drawn in (0xRRGGBB). Bitmap holds the pixels.
std::string PictureCellText(const TBitmap& Bitmap, const TPictureCell& Cell, std::uint32_t Shown);
