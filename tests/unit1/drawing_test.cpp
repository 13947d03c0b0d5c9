/*
 * Tests how a bitmap becomes a picture: the scale of each axis, the mean of each block of source
 * pixels, buffers shorter than the bitmap's size asks for, and the split of the work into bands on
 * threads. Tests of whole pictures fill a TBitmap, draw it and compare size, format and every
 * pixel through PictureIs. Expected colours come from plain sums over DrawnWordsReference, and
 * expected scales are written out in the case tables, so an error in the drawing does not pass
 * into the expectation. A bitmap gets its width and height before its pixels, and its buffer is
 * cut only after them.
 */
#include "drawing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include "cpufeatures.h"
#include "errors.h"
#include "missing_bytes.h"
#include "panel.h"
#include "pixelrows.h"
#include "reduction.h"
#include "scale.h"

// The drawing's three ways to a cell row's colours, and the tests that take each:
// - single word, where no axis reduces: DrawingScale's sizes that need no reduction (OnePixel, Landscape100x50,
//   Square49, Square587, Square588), DrawingColour, DrawingRedraw, ShortBufferPicture's Empty and CutInsideAWord.
// - lane sums: DrawingScale's reductions (up to Large4096 and WiderThanAStrip40000x3) and OtherClientSize,
//   DrawingReduction; the Vectors.plain and Vectors.ssse3 runs take the narrower column sums and the plain means.
// - general sums: DrawingScale.BlocksTallerThan256Rows1x200000, ShortBufferPicture's cuts of reduced pictures,
//   DrawingShortBuffer.

namespace {

using TStoredPixel = std::array<std::uint8_t, 3>;  // stored bytes 0, 1, 2 of a file pixel

// Varied enough that a wrong block, a wrong mean or exchanged channels change the picture.
TStoredPixel PatternPixel(const std::uint32_t X, const std::uint32_t Y) {
    // The casts keep the low 8 bits, so values wrap: byte 0 of pixel (7, 1) is 7 * 37 + 11 = 270,
    // stored as 14, and the whole pixel is {14, 9, 7}.
    return {static_cast<std::uint8_t>(X * 37 + Y * 11), static_cast<std::uint8_t>((X ^ (Y * 3)) + 5),
            static_cast<std::uint8_t>(X * Y + (Y >> 2))};
}

// Index counts pixels row by row from the start of the buffer, four bytes to a pixel. An index
// beyond the buffer raises std::out_of_range and writes nothing.
void PutPixel(TBitmap& Bitmap, const std::uint64_t Index, const TStoredPixel Pixel) {
    // The fourth byte is no part of the colour. It gets a value that follows the pixel, so a
    // drawing that lets it into a channel or into the picture's alpha can be noticed.
    const std::array<std::uint8_t, 4> Word = {Pixel[0], Pixel[1], Pixel[2],
                                              static_cast<std::uint8_t>((Pixel[0] + Pixel[1] + Pixel[2]) / 3)};
    // Checked, which also shows a 32-bit compiler that the word lies inside a buffer.
    std::uint8_t* const Buffer = Bitmap.BM_Raw_Memory.Memory();
    // Index has 64 bits, so the product does not wrap even where std::size_t has 32. The last
    // pixel that fits passes: with 4 bytes, index 0 ends at exactly 4.
    if (Buffer == nullptr || Index * 4 + 4 > static_cast<std::uint64_t>(Bitmap.BM_Raw_Memory.GetSize())) {
        throw std::out_of_range("pixel beyond the buffer");
    }
    std::memcpy(Buffer + static_cast<std::size_t>(Index) * 4, Word.data(), Word.size());
}

// Width and height come first because they give the buffer the size that PutPixel checks against.
// With either of them 0 no pixel is put, which the empty cases rely on.
void MakePatternBitmap(TBitmap& Bitmap, const std::uint32_t Width, const std::uint32_t Height) {
    Bitmap.SetWidth(Width);
    Bitmap.SetHeight(Height);
    for (std::uint32_t Y = 0; Y < Height; ++Y) {
        // Y is widened before the multiplication, so the index is computed in 64 bits.
        for (std::uint32_t X = 0; X < Width; ++X) PutPixel(Bitmap, std::uint64_t{Y} * Width + X, PatternPixel(X, Y));
    }
}

// In one colour every block's mean is that same colour whatever the scale, so a test can expect a
// single value over the whole picture.
void MakeUniformBitmap(TBitmap& Bitmap, const std::uint32_t Width, const std::uint32_t Height,
                       const TStoredPixel Pixel) {
    Bitmap.SetWidth(Width);
    Bitmap.SetHeight(Height);
    for (std::uint64_t Index = 0; Index < std::uint64_t{Width} * Height; ++Index) PutPixel(Bitmap, Index, Pixel);
}

// Picture pixels per source cell (Factor) and source pixels per cell (Block) on one axis.
struct TAxis {
    // In the tables below, both exceed 1 only for a reduced picture at a device pixel ratio of 2:
    // {2, 7} is a cell of 7 source pixels drawn 2 device pixels wide. Elsewhere an axis is
    // enlarged ({5, 1}), reduced ({1, 7}) or left as it is ({1, 1}).
    std::uint32_t Factor;
    std::uint32_t Block;
};

// Red is stored byte 2, green byte 1, blue byte 0, each the rounded mean over the block of source
// pixels that the picture pixel stands for.
QRgb ExpectedPixel(const std::vector<std::uint32_t>& Words, const std::uint32_t Width, const std::uint32_t Height,
                   const TAxis X, const TAxis Y, const int PictureX, const int PictureY) {
    // The division comes first and drops the remainder, so that all Factor picture pixels of a
    // cell find the same block: with {5, 1}, picture columns 10 to 14 all give source column 2.
    const std::uint64_t Left = static_cast<std::uint64_t>(PictureX) / X.Factor * X.Block;
    // The last block may be cut short by the edge. At width 589 with {1, 2}, picture column 294
    // starts at 588 and ends at 589, a block one pixel wide, and Count below follows the narrowed
    // size.
    const std::uint64_t Right = std::min<std::uint64_t>(Left + X.Block, Width);
    const std::uint64_t Top = static_cast<std::uint64_t>(PictureY) / Y.Factor * Y.Block;
    const std::uint64_t Bottom = std::min<std::uint64_t>(Top + Y.Block, Height);
    std::array<std::uint64_t, 3> Sums{};
    for (std::uint64_t Row = Top; Row < Bottom; ++Row) {
        for (std::uint64_t Column = Left; Column < Right; ++Column) {
            const std::uint32_t Word = Words[static_cast<std::size_t>(Row * Width + Column)];
            // The shift is done before the mask, so this takes stored byte 0, 1 or 2 of the word;
            // bits 24 to 31 are left out.
            for (std::uint32_t Byte = 0; Byte < 3; ++Byte) Sums[Byte] += Word >> (8 * Byte) & 0xFFu;
        }
    }
    const std::uint64_t Count = (Right - Left) * (Bottom - Top);
    // Adding half the count before dividing rounds halves up: a sum of 10 over 4 pixels gives (10
    // + 2) / 4 = 3, where plain division gives 2.
    const auto Mean = [&](const std::size_t Byte) { return static_cast<int>((Sums[Byte] + Count / 2) / Count); };
    // qRgb also sets alpha to 255, so comparing whole QRgb values requires opaque pixels of the
    // drawing as well.
    return qRgb(Mean(2), Mean(1), Mean(0));
}

std::string Hex(const QRgb Colour) {
    std::ostringstream Text;
    Text << "#" << std::hex << std::uppercase << Colour;
    return Text.str();
}

::testing::AssertionResult PictureIs(const QImage& Image, const int Width, const int Height,
                                     const std::function<QRgb(int, int)>& Expected) {
    // Size and format are settled before any pixel is read: the loops below index by the expected
    // size, and the cast to QRgb holds only for a format of 32 bits a pixel.
    if (Image.width() != Width || Image.height() != Height) {
        return ::testing::AssertionFailure() << "picture is " << Image.width() << " x " << Image.height()
                                             << ", expected " << Width << " x " << Height;
    }
    if (Image.format() != QImage::Format_RGB32) {
        return ::testing::AssertionFailure() << "picture format is " << Image.format() << ", expected RGB32";
    }
    std::uint64_t Wrong = 0;
    std::ostringstream First;
    for (int Y = 0; Y < Height; ++Y) {
        const auto* const Line = reinterpret_cast<const QRgb*>(Image.constScanLine(Y));
        for (int X = 0; X < Width; ++X) {
            const QRgb Want = Expected(X, Y);
            // Wrong goes up only on a mismatch, as && skips the right side otherwise. Its old
            // value is 0 just once, so the first wrong pixel is described and the rest are only
            // counted.
            if (Line[X] != Want && Wrong++ == 0) {
                First << "pixel (" << X << ", " << Y << ") is " << Hex(Line[X]) << ", expected " << Hex(Want);
            }
        }
    }
    if (Wrong > 0) return ::testing::AssertionFailure() << First.str() << "; " << Wrong << " pixels differ";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PictureOf(const TBitmap& Bitmap, const QImage& Image, const TAxis X, const TAxis Y,
                                     const int Width, const int Height) {
    // Worked out once, before the pixels are compared. The lambda holds it by reference, which is
    // enough because PictureIs is finished with the lambda when it returns.
    const std::vector<std::uint32_t> Words = DrawnWordsReference(Bitmap);
    return PictureIs(Image, Width, Height, [&](const int PictureX, const int PictureY) {
        return ExpectedPixel(Words, Bitmap.GetWidth(), Bitmap.GetHeight(), X, Y, PictureX, PictureY);
    });
}

::testing::AssertionResult PictureIsUniform(const QImage& Image, const int Width, const int Height, const QRgb Colour) {
    return PictureIs(Image, Width, Height, [Colour](int, int) { return Colour; });
}

// An image that already holds something before a drawing, so a test can tell a picture that was
// replaced from one that was left alone.
QImage FilledImage(const int Width, const int Height, const QRgb Colour) {
    QImage Image(Width, Height, QImage::Format_RGB32);
    Image.fill(Colour);
    return Image;
}

// One bitmap size and client size with the scale they must give. X, Y and the picture size are
// written by hand and not computed, as they check ChooseScale too.
struct TScaleCase {
    // The last part of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* Name;
    std::uint32_t Width;
    std::uint32_t Height;
    TAxis X;
    TAxis Y;
    int PictureWidth;
    int PictureHeight;
    std::int32_t ClientWidth = PANEL_SIZE;
    std::int32_t ClientHeight = PANEL_SIZE;
};

// GoogleTest finds this overload through the type's namespace and prints a failed case with it, in
// place of the raw bytes of the struct.
void PrintTo(const TScaleCase& Case, std::ostream* Out) {
    *Out << Case.Width << " x " << Case.Height << " into " << Case.ClientWidth << " x " << Case.ClientHeight;
}

class DrawingScale : public ::testing::TestWithParam<TScaleCase> {};

TEST_P(DrawingScale, PaintsEveryBlockInItsPixelsColour) {
    const TScaleCase& Case = GetParam();
    TBitmap Bitmap;
    MakePatternBitmap(Bitmap, Case.Width, Case.Height);
    QImage Image;
    // Image starts null here, so the drawing must give it both its size and its format.
    DrawBitmapToImage(Bitmap, Case.ClientWidth, Case.ClientHeight, Image);
    EXPECT_TRUE(PictureOf(Bitmap, Image, Case.X, Case.Y, Case.PictureWidth, Case.PictureHeight));
}

// The form, the benchmark and the drawing size the picture by the one rule.
TEST_P(DrawingScale, ScaleRuleGivesEachAxisItsBlockAndFactor) {
    const TScaleCase& Case = GetParam();
    // Each axis is scaled by itself, which is why a picture may be reduced across and enlarged
    // down and need not keep the bitmap's proportions.
    const TAxisScale X = ChooseScale(Case.Width, Case.ClientWidth);
    const TAxisScale Y = ChooseScale(Case.Height, Case.ClientHeight);
    EXPECT_EQ(X.Block, Case.X.Block);
    EXPECT_EQ(X.Factor, Case.X.Factor);
    EXPECT_EQ(X.Picture(), static_cast<std::uint32_t>(Case.PictureWidth));
    EXPECT_EQ(Y.Block, Case.Y.Block);
    EXPECT_EQ(Y.Factor, Case.Y.Factor);
    EXPECT_EQ(Y.Picture(), static_cast<std::uint32_t>(Case.PictureHeight));
}

// An axis that fits is enlarged by the whole number of times it goes into the client: 588 / 100
// gives factor 5 and 500 pixels. One that does not fit is reduced by the smallest block that makes
// it fit: 1177 needs blocks of 3, as blocks of 2 would give 589 cells, and 1177 / 3 rounded up is
// 393 cells. The sizes next to a limit, such as 588 and 589 or 1176 and 1177, guard the rounding.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DrawingScale,
    ::testing::Values(TScaleCase{"OnePixel", 1, 1, {588, 1}, {588, 1}, 588, 588},
                      TScaleCase{"Landscape100x50", 100, 50, {5, 1}, {11, 1}, 500, 550},
                      TScaleCase{"Square49", 49, 49, {12, 1}, {12, 1}, 588, 588},
                      TScaleCase{"Square587", 587, 587, {1, 1}, {1, 1}, 587, 587},
                      TScaleCase{"Square588", 588, 588, {1, 1}, {1, 1}, 588, 588},
                      TScaleCase{"OneColumnTooWide589x100", 589, 100, {1, 2}, {5, 1}, 295, 500},
                      TScaleCase{"ReducedAcrossEnlargedDown800x100", 800, 100, {1, 2}, {5, 1}, 400, 500},
                      TScaleCase{"ReducedBothWays800x600", 800, 600, {1, 2}, {1, 2}, 400, 300},
                      TScaleCase{"ExactlyTwiceTheClient1176", 1176, 1, {1, 2}, {588, 1}, 588, 588},
                      TScaleCase{"JustOverTwiceTheClient1177", 1177, 3, {1, 3}, {196, 1}, 393, 588},
                      TScaleCase{"TallThin1x2000", 1, 2000, {588, 1}, {1, 4}, 588, 500},
                      TScaleCase{"Large4096", 4096, 4096, {1, 7}, {1, 7}, 586, 586},
                      TScaleCase{"WiderThanAStrip40000x3", 40000, 3, {1, 69}, {196, 1}, 580, 588},
                      TScaleCase{"CellRowsOf11And10Rows20x6467", 20, 6467, {29, 1}, {1, 11}, 580, 588},
                      TScaleCase{"BlocksTallerThan256Rows1x200000", 1, 200000, {588, 1}, {1, 341}, 588, 587},
                      TScaleCase{"TallBlocksOverVectorAndPlainColumns20x160000", 20, 160000, {29, 1}, {1, 273}, 580,
                                 587},
                      TScaleCase{"OtherClientSize", 10, 10, {2, 1}, {1, 2}, 20, 5, 25, 7},
                      // Cells whose columns are summed in groups of two or four, each summed on its own where
                      // the last cell cuts a group short; rows side by side, one after another, and past the
                      // rows a group's lanes hold.
                      TScaleCase{"PairsOverRowsSideBySide197x6", 197, 6, {1, 2}, {1, 2}, 99, 3, 99, 3},
                      TScaleCase{"FoursOverRowsInTurn198x30", 198, 30, {1, 4}, {1, 10}, 50, 3, 50, 3},
                      TScaleCase{"FoursInCellsOfMoreThan256Words198x30", 198, 30, {1, 40}, {1, 10}, 5, 3, 5, 3},
                      TScaleCase{"PairsOverMoreRowsThanTheirLanesHold200x400", 200, 400, {1, 6}, {1, 134}, 34, 3, 34,
                                 3}),
    [](const ::testing::TestParamInfo<TScaleCase>& Info) { return std::string(Info.param.Name); });

// The panel drawn for a screen of a device pixel ratio, in device pixels: at a whole ratio each logical block
// becomes Ratio x Ratio times as many device pixels (the picture keeps its logical size), at a fractional one the
// blocks are chosen for the panel's whole device pixels (588 x 1.5 = 882).
struct TRatioCase {
    // Also the last part of the test's name, under the same limits as in TScaleCase.
    const char* Name;
    std::uint32_t Width;
    std::uint32_t Height;
    double Ratio;
    TAxis X;
    TAxis Y;
    int DeviceWidth;
    int DeviceHeight;
};

void PrintTo(const TRatioCase& Case, std::ostream* Out) {
    *Out << Case.Width << " x " << Case.Height << " at " << Case.Ratio;
}

class DrawingForScreen : public ::testing::TestWithParam<TRatioCase> {};

// The picture is compared in device pixels, while the ratio stored in the image tells Qt how large
// to show it. Exact comparison of the ratio works because each ratio in the table has an exact
// binary value.
TEST_P(DrawingForScreen, BlocksAreWholeDevicePixelsAndLogicalSizesAtWholeRatios) {
    const TRatioCase& Case = GetParam();
    TBitmap Bitmap;
    MakePatternBitmap(Bitmap, Case.Width, Case.Height);
    QImage Image;
    DrawBitmapForScreen(Bitmap, PANEL_SIZE, PANEL_SIZE, Case.Ratio, Image);
    EXPECT_TRUE(PictureOf(Bitmap, Image, Case.X, Case.Y, Case.DeviceWidth, Case.DeviceHeight));
    EXPECT_EQ(Image.devicePixelRatio(), Case.Ratio);
}

// At ratio 2 a width of 100 keeps its logical factor 5 and doubles it to 10, although 1176 device
// pixels would hold factor 11. At 1.5 the factor comes from the device pixels directly, 882 / 100
// = 8. For the same reason a width of 800, reduced at ratio 1, fits 882 unreduced at 1.5.
INSTANTIATE_TEST_SUITE_P(
    Ratios, DrawingForScreen,
    ::testing::Values(TRatioCase{"One", 100, 50, 1, {5, 1}, {11, 1}, 500, 550},
                      TRatioCase{"TwoKeeps500x550", 100, 50, 2, {10, 1}, {22, 1}, 1000, 1100},
                      TRatioCase{"ThreeKeeps500x550", 100, 50, 3, {15, 1}, {33, 1}, 1500, 1650},
                      TRatioCase{"TwoReducedAcross589x100", 589, 100, 2, {2, 2}, {10, 1}, 590, 1000},
                      TRatioCase{"TwoReduced4096", 4096, 4096, 2, {2, 7}, {2, 7}, 1172, 1172},
                      TRatioCase{"OneAndAHalf", 100, 50, 1.5, {8, 1}, {17, 1}, 800, 850},
                      TRatioCase{"OneAndAQuarter", 100, 50, 1.25, {7, 1}, {14, 1}, 700, 700},
                      TRatioCase{"OneAndAHalfFitsWhatOneReduces800x100", 800, 100, 1.5, {1, 1}, {8, 1}, 800, 800},
                      TRatioCase{"Half", 100, 50, 0.5, {2, 1}, {5, 1}, 200, 250}),
    [](const ::testing::TestParamInfo<TRatioCase>& Info) { return std::string(Info.param.Name); });

// The three bytes differ, so any exchange of channels changes the result: stored 0x10, 0x20, 0x30
// must come out as 0xFF302010, with byte 2 as red and alpha full.
TEST(DrawingColour, StoredBytesBecomeBlueGreenRed) {
    TBitmap Bitmap;
    MakeUniformBitmap(Bitmap, 1, 1, {0x10, 0x20, 0x30});
    QImage Image;
    DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Image);
    EXPECT_TRUE(PictureIsUniform(Image, 588, 588, 0xFF302010));
}

TEST(DrawingReduction, MeansRoundHalfUpPerChannel) {
    TBitmap Bitmap;
    MakePatternBitmap(Bitmap, 800, 600);
    // The top-left 2 x 2 block: byte sums 10, 2 and 1019 over 4 pixels.
    PutPixel(Bitmap, 0, {1, 0, 255});
    // A row is 800 pixels long, so indices 800 and 801 lie directly below 0 and 1 and complete the
    // block.
    PutPixel(Bitmap, 1, {2, 0, 255});
    PutPixel(Bitmap, 800, {3, 0, 255});
    PutPixel(Bitmap, 801, {4, 2, 254});
    QImage Image;
    DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Image);
    ASSERT_EQ(Image.size(), QSize(400, 300));
    // The means 2.5, 0.5 and 254.75 round to 3, 1 and 255 for blue, green and red. The first two
    // are exact halves, which rounding down or to even would get wrong.
    EXPECT_EQ(Hex(Image.pixel(0, 0)), Hex(qRgb(255, 1, 3)));
}

// A width of 589 takes blocks of 2, so 294 cells are full and the last holds pixel 588 alone. The
// first cell's sums 1, 2 and 255 over 2 pixels give 1, 1 and 128. The last must equal its pixel:
// dividing by 2, or taking in a pixel from outside, would change it.
TEST(DrawingReduction, NarrowEdgeBlockIsItsOwnMeanAndRowsRepeat) {
    TBitmap Bitmap;
    MakePatternBitmap(Bitmap, 589, 1);
    PutPixel(Bitmap, 0, {0, 0, 0});
    PutPixel(Bitmap, 1, {1, 2, 255});
    PutPixel(Bitmap, 588, {9, 8, 7});
    QImage Image;
    DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Image);
    ASSERT_EQ(Image.size(), QSize(295, 588));
    // The single source row is enlarged 588 times; its first, middle and last copies stand for the
    // rest.
    for (const int Row : {0, 293, 587}) {
        EXPECT_EQ(Hex(Image.pixel(0, Row)), Hex(qRgb(128, 1, 1))) << "first column, row " << Row;
        EXPECT_EQ(Hex(Image.pixel(294, Row)), Hex(qRgb(7, 8, 9))) << "last column, row " << Row;
    }
}

// Every byte sum a cell of 1 to 256 words can have, four to a cell's lanes, against integer division.
TEST(DrawingReduction, LaneMeansAreExactForEveryCellSizeAndSum) {
    for (std::uint32_t Words = 1; Words <= LANE_ROWS; ++Words) {
        // Sums run from 0 to 255 * Words. For 256 words the largest is 65280, which still fits a
        // lane of 16 bits.
        const std::size_t Sums = 255 * std::size_t{Words} + 1;
        std::vector<std::uint64_t> Cells((Sums + 3) / 4);
        // Four consecutive sums share one 64-bit cell, the lowest in the lowest lane. Lanes left
        // over in the last cell stay 0.
        for (std::size_t Sum = 0; Sum < Sums; ++Sum) Cells[Sum / 4] |= std::uint64_t{Sum} << (16 * (Sum % 4));
        std::vector<std::uint32_t> Got(Cells.size());
        LaneMeans(Cells.data(), Cells.size(), Words, Got.data());
        for (std::size_t Sum = 0; Sum < Sums; ++Sum) {
            const std::size_t Expected = (Sum + Words / 2) / Words;
            // The mean of lane n comes back in byte n of the cell's word. All four are checked,
            // including the one the picture does not use. The assertion ends the test at the first
            // error, as a broken rule could fail for a great many sums.
            ASSERT_EQ(Got[Sum / 4] >> (8 * (Sum % 4)) & 0xFFu, Expected) << Sum << " over " << Words << " words";
        }
    }
}

// Sizes with nothing to draw, from the side of the bitmap or of the client.
struct TEmptyCase {
    const char* Name;
    std::uint32_t Width;
    std::uint32_t Height;
    std::int32_t ClientWidth;
    std::int32_t ClientHeight;
};

void PrintTo(const TEmptyCase& Case, std::ostream* Out) {
    *Out << Case.Width << " x " << Case.Height << " into " << Case.ClientWidth << " x " << Case.ClientHeight;
}

class DrawingEmpty : public ::testing::TestWithParam<TEmptyCase> {};

TEST_P(DrawingEmpty, GivesAZeroByZeroPictureWithoutRaising) {
    const TEmptyCase& Case = GetParam();
    TBitmap Bitmap;
    MakePatternBitmap(Bitmap, Case.Width, Case.Height);
    // The image begins at 50 x 40, so a drawing that merely returned early and left the old
    // picture in place would fail.
    QImage Image = FilledImage(50, 40, qRgb(1, 2, 3));
    EXPECT_NO_THROW(DrawBitmapToImage(Bitmap, Case.ClientWidth, Case.ClientHeight, Image));
    EXPECT_EQ(Image.width(), 0);
    EXPECT_EQ(Image.height(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawingEmpty,
                         ::testing::Values(TEmptyCase{"NewBitmap", 0, 0, PANEL_SIZE, PANEL_SIZE},
                                           TEmptyCase{"NoRows", 5, 0, PANEL_SIZE, PANEL_SIZE},
                                           TEmptyCase{"NoColumns", 0, 5, PANEL_SIZE, PANEL_SIZE},
                                           TEmptyCase{"ZeroClientWidth", 3, 3, 0, PANEL_SIZE},
                                           TEmptyCase{"NegativeClientSize", 3, 3, -1, -1}),
                         [](const ::testing::TestParamInfo<TEmptyCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// The picture shrinks from 588 x 588 red to 500 x 550. The second comparison covers the size too,
// so neither the old extent nor any red pixel may remain.
TEST(DrawingRedraw, SmallerPictureLeavesNothingOfTheLarger) {
    TBitmap Large;
    MakeUniformBitmap(Large, 1, 1, {0, 0, 0xFF});
    TBitmap Small;
    MakePatternBitmap(Small, 100, 50);
    QImage Image;
    DrawBitmapToImage(Large, PANEL_SIZE, PANEL_SIZE, Image);
    ASSERT_TRUE(PictureIsUniform(Image, 588, 588, qRgb(0xFF, 0, 0)));
    DrawBitmapToImage(Small, PANEL_SIZE, PANEL_SIZE, Image);
    EXPECT_TRUE(PictureOf(Small, Image, {5, 1}, {11, 1}, 500, 550));
}

// Both pictures are 588 x 588, so the second drawing meets an image already of the right size and
// format; pixels it skipped would still show the first pattern.
TEST(DrawingRedraw, SameSizeRepaintsEveryPixel) {
    TBitmap First;
    MakePatternBitmap(First, 49, 49);
    TBitmap Second;
    MakeUniformBitmap(Second, 49, 49, {0x44, 0x55, 0x66});
    QImage Image;
    DrawBitmapToImage(First, PANEL_SIZE, PANEL_SIZE, Image);
    DrawBitmapToImage(Second, PANEL_SIZE, PANEL_SIZE, Image);
    EXPECT_TRUE(PictureIsUniform(Image, 588, 588, qRgb(0x66, 0x55, 0x44)));
}

// QImage copies share their pixels until one of them is changed through Qt's detaching calls. The
// image already has the picture's size, so writing straight into its memory without detaching
// would change Copy as well.
TEST(DrawingRedraw, LeavesASharedCopyOfTheOldPictureAlone) {
    TBitmap Bitmap;
    MakeUniformBitmap(Bitmap, 2, 2, {0x01, 0x02, 0x03});
    QImage Image = FilledImage(588, 588, qRgb(9, 9, 9));
    const QImage Copy = Image;
    DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Image);
    EXPECT_TRUE(PictureIsUniform(Image, 588, 588, qRgb(0x03, 0x02, 0x01)));
    EXPECT_TRUE(PictureIsUniform(Copy, 588, 588, qRgb(9, 9, 9)));
}

// One pixel enlarged to a client of 2147483647 a side needs close to 2^64 bytes. The failure must
// come out as EOutOfMemory, and before the caller's image is given up.
TEST(DrawingRedraw, PictureTooLargeToAllocateRaisesAndKeepsTheOldOne) {
    TBitmap Bitmap;
    MakeUniformBitmap(Bitmap, 1, 1, {0x01, 0x02, 0x03});
    QImage Image = FilledImage(3, 3, qRgb(9, 9, 9));
    EXPECT_THROW(DrawBitmapToImage(Bitmap, std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::max(), Image),
                 EOutOfMemory);
    EXPECT_TRUE(PictureIsUniform(Image, 3, 3, qRgb(9, 9, 9)));
}

// BufferBytes is what remains of the buffer while width and height keep their values, so the
// drawing has to make up the words beyond it.
struct TShortBufferCase {
    const char* Name;
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint32_t BufferBytes;
    TAxis X;
    TAxis Y;
    int PictureWidth;
    int PictureHeight;
};

void PrintTo(const TShortBufferCase& Case, std::ostream* Out) {
    *Out << Case.Width << " x " << Case.Height << " over " << Case.BufferBytes << " bytes";
}

class ShortBufferPicture : public ::testing::TestWithParam<TShortBufferCase> {};

TEST_P(ShortBufferPicture, MissingWordsRepeatTheLastWordRead) {
    const TShortBufferCase& Case = GetParam();
    TBitmap Bitmap;
    MakePatternBitmap(Bitmap, Case.Width, Case.Height);
    // The cut follows the pattern, because PutPixel would raise for pixels beyond a buffer that
    // was already short.
    Bitmap.SetSize(Case.BufferBytes);
    QImage Image;
    DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Image);
    EXPECT_TRUE(PictureOf(Bitmap, Image, Case.X, Case.Y, Case.PictureWidth, Case.PictureHeight));
}

// The cuts fall at different depths: 9 bytes are two words and one byte; 13 bytes end in the
// second block of the first row; 4 * 1177 * 5 + 6 is five whole rows, one word and two bytes,
// which splits the third cell row, made of rows 4 and 5. The last case ends 33000 words into the
// third of four wide rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortBufferPicture,
    ::testing::Values(TShortBufferCase{"Empty", 3, 3, 0, {196, 1}, {196, 1}, 588, 588},
                      TShortBufferCase{"CutInsideAWord", 4, 1, 9, {147, 1}, {588, 1}, 588, 588},
                      TShortBufferCase{"CutInsideAReducedBlock", 800, 2, 13, {1, 2}, {294, 1}, 400, 588},
                      TShortBufferCase{"CutInsideARow", 1177, 1000, 4 * 1177 * 5 + 6, {1, 3}, {1, 2}, 393, 500},
                      TShortBufferCase{"CutInsideAWideRowPastAStrip", 40000, 4, 4 * (40000 * 2 + 33000) + 2, {1, 69},
                                       {147, 1}, 580, 588}),
    [](const ::testing::TestParamInfo<TShortBufferCase>& Info) { return std::string(Info.param.Name); });

// The bitmap was white before the cut, so black shows that nothing is taken from the old contents;
// with no word read there is none to repeat, and the missing words count as 0.
TEST(DrawingShortBuffer, EmptyBufferPaintsBlack) {
    TBitmap Bitmap;
    MakeUniformBitmap(Bitmap, 3, 2, {0xFF, 0xFF, 0xFF});
    Bitmap.SetSize(0);
    QImage Image;
    DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Image);
    EXPECT_TRUE(PictureIsUniform(Image, 588, 588, qRgb(0, 0, 0)));
}

TEST(DrawingShortBuffer, CutOffWordEntersTheMeanWithItsRemainingBytes) {
    TBitmap Bitmap;
    MakeUniformBitmap(Bitmap, 800, 1, {0, 0, 0});
    PutPixel(Bitmap, 2, {10, 20, 30});
    // Byte 12 is the first byte of word 3 and the last byte that SetSize(13) keeps. It is written
    // while the buffer is still whole.
    Bitmap.BM_Raw_Memory.Memory()[12] = 13;
    Bitmap.SetSize(13);
    QImage Image;
    DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Image);
    ASSERT_EQ(Image.size(), QSize(400, 588));
    // Words 2 and 3 are {10, 20, 30} and {13, 20, 30}; every later word repeats the second.
    EXPECT_EQ(Hex(Image.pixel(1, 0)), Hex(qRgb(30, 20, 12)));
    // The cell of words 2 and 3 has blue (10 + 13 + 1) / 2 = 12. From cell 2 on, both words are
    // repeats of {13, 20, 30}, so the mean is that colour itself, down to the last cell and row.
    EXPECT_EQ(Hex(Image.pixel(2, 0)), Hex(qRgb(30, 20, 13)));
    EXPECT_EQ(Hex(Image.pixel(399, 587)), Hex(qRgb(30, 20, 13)));
}

// Far more pixels than any buffer holds: the words it cannot supply must not be read one by one.
TEST(DrawingShortBuffer, HugeSizesOverATinyBuffer) {
    // 2^31 pixels of 4 bytes come to 2^33, which is 0 in 32 bits, hence the empty buffer that the
    // assertion confirms.
    TBitmap Wide;
    Wide.SetWidth(std::uint32_t{1} << 31);
    Wide.SetHeight(1);
    ASSERT_EQ(Wide.BM_Raw_Memory.GetSize(), 0);
    QImage Image;
    DrawBitmapToImage(Wide, PANEL_SIZE, PANEL_SIZE, Image);
    EXPECT_TRUE(PictureIsUniform(Image, 588, 588, qRgb(0, 0, 0)));

    // (2^32 - 1) squared is 1 modulo 2^32, so the buffer holds 4 bytes, a single pixel, and each
    // further word repeats it.
    TBitmap Largest;
    Largest.SetWidth(0xFFFFFFFF);
    Largest.SetHeight(0xFFFFFFFF);
    ASSERT_EQ(Largest.BM_Raw_Memory.GetSize(), 4);
    PutPixel(Largest, 0, {0x10, 0x20, 0x30});
    DrawBitmapToImage(Largest, PANEL_SIZE, PANEL_SIZE, Image);
    EXPECT_TRUE(PictureIsUniform(Image, 588, 588, qRgb(0x30, 0x20, 0x10)));
    // Here one block covers the whole bitmap, nearly 2^64 words. Their byte sums do not fit 64
    // bits, so the mean cannot come from simply adding them all up.
    DrawBitmapToImage(Largest, 1, 1, Image);
    EXPECT_TRUE(PictureIsUniform(Image, 1, 1, qRgb(0x30, 0x20, 0x10)));
}

// A large reduction is drawn in bands of cell rows on several threads at once: each cell row must be painted once,
// with the words one thread alone gives, whatever the number of bands and wherever the buffer ends.
struct TBandCase {
    // Client serves for both axes. As 0 in BufferBytes stands for the whole buffer, an empty one
    // cannot be asked for here.
    const char* Name;
    std::uint32_t Width;
    std::uint32_t Height;
    std::int32_t Client;
    // The buffer's bytes; 0 for all of them.
    std::uint32_t BufferBytes = 0;
};

void PrintTo(const TBandCase& Case, std::ostream* Out) {
    *Out << Case.Width << " x " << Case.Height << " into " << Case.Client;
}

// Each cell's rounded mean of the words DrawnWordsReference gives, sharing no code with the reduction.
std::vector<std::uint32_t> ExpectedCellRow(const std::vector<std::uint32_t>& Words, const TAxisScale& X,
                                           const TAxisScale& Y, const std::uint32_t CellRow) {
    std::vector<std::uint32_t> Cells;
    for (std::uint32_t Cell = 0; Cell < X.Cells; ++Cell) {
        std::array<std::uint64_t, 3> Sums{};
        // First and End bound a half-open range of source pixels, so the count below is right for
        // a shortened last block too.
        for (std::uint64_t Row = Y.First(CellRow); Row < Y.End(CellRow); ++Row) {
            for (std::uint64_t Column = X.First(Cell); Column < X.End(Cell); ++Column) {
                const std::uint32_t Word = Words[static_cast<std::size_t>(Row * X.Source + Column)];
                for (std::uint32_t Byte = 0; Byte < 3; ++Byte) Sums[Byte] += Word >> (8 * Byte) & 0xFFu;
            }
        }
        const std::uint64_t Count = (X.End(Cell) - X.First(Cell)) * (Y.End(CellRow) - Y.First(CellRow));
        // The mean keeps the stored byte order and leaves bits 24 to 31 at 0, to match the masked
        // words the test collects; this is not yet a QRgb.
        std::uint32_t Mean = 0;
        for (std::uint32_t Byte = 0; Byte < 3; ++Byte)
            Mean |= static_cast<std::uint32_t>((Sums[Byte] + Count / 2) / Count) << (8 * Byte);
        Cells.push_back(Mean);
    }
    return Cells;
}

class DrawingInBands : public ::testing::TestWithParam<TBandCase> {};

TEST_P(DrawingInBands, EveryCellRowOnceWithTheWordsOfOneThread) {
    const TBandCase& Case = GetParam();
    TBitmap Bitmap;
    MakePatternBitmap(Bitmap, Case.Width, Case.Height);
    if (Case.BufferBytes != 0) Bitmap.SetSize(Case.BufferBytes);
    const TAxisScale X = ChooseScale(Case.Width, Case.Client);
    const TAxisScale Y = ChooseScale(Case.Height, Case.Client);
    const std::vector<std::uint32_t> Words = DrawnWordsReference(Bitmap);
    // One thread is held to the same expectation as several. Eight are more than the cell rows of
    // the cases with two or three, where some threads can have no row to paint.
    for (const unsigned Threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE("threads " + std::to_string(Threads));
        // Each cell row has a vector of its own, so bands may append at the same time without a
        // lock as long as no two paint the same row. The counters are atomic because they are
        // raised from several threads.
        std::vector<std::vector<std::uint32_t>> Rows(Y.Cells);
        std::vector<std::atomic<int>> Painted(Y.Cells);
        CellRowWords(
            Bitmap.BM_Raw_Memory, X, Y,
            [&](const std::uint32_t CellRow, const std::span<const std::uint32_t> Cells) {
                ++Painted[CellRow];
                // Bits 24-31 of a word mean nothing.
                for (const std::uint32_t Word : Cells) Rows[CellRow].push_back(Word & 0xFFFFFFu);
            },
            Threads);
        for (std::uint32_t CellRow = 0; CellRow < Y.Cells; ++CellRow) {
            ASSERT_EQ(Painted[CellRow].load(), 1) << "cell row " << CellRow;
            ASSERT_EQ(Rows[CellRow], ExpectedCellRow(Words, X, Y, CellRow)) << "cell row " << CellRow;
        }
    }
}

// Besides the ways of summing, the cases vary the number of cell rows: 700 into 2 gives two, a
// height of 3 gives three. The cut at 501 whole rows and 6 bytes falls in cell row 250 of 500, so
// rows before it are read from the buffer and those after it consist of the repeated word alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawingInBands,
    ::testing::Values(TBandCase{"PairsSideBySide800x600", 800, 600, PANEL_SIZE},
                      TBandCase{"RowsInTurn20x6467", 20, 6467, PANEL_SIZE},
                      TBandCase{"FewerCellRowsThanThreads40000x3", 40000, 3, PANEL_SIZE},
                      TBandCase{"TwoCellRows700x700", 700, 700, 2},
                      TBandCase{"BlocksTallerThan256Rows1x200000", 1, 200000, PANEL_SIZE},
                      TBandCase{"CutInsideARow1177x1000", 1177, 1000, PANEL_SIZE, 4 * 1177 * 501 + 6}),
    [](const ::testing::TestParamInfo<TBandCase>& Info) { return std::string(Info.param.Name); });

TEST(DrawingInBands, EachBandRunsOnceAndTheFirstOnTheCaller) {
    for (const unsigned Bands : {1u, 2u, 5u, MAX_DRAWING_THREADS}) {
        std::vector<std::atomic<int>> Runs(Bands);
        std::vector<std::thread::id> On(Bands);
        // The results are read straight after the call, so RunInBands must not return before its
        // last band has ended. Bands write to separate elements of On, which therefore needs no
        // lock.
        RunInBands(Bands, [&](const unsigned Band) {
            ++Runs[Band];
            On[Band] = std::this_thread::get_id();
        });
        for (unsigned Band = 0; Band < Bands; ++Band)
            EXPECT_EQ(Runs[Band].load(), 1) << Bands << " bands, band " << Band;
        EXPECT_EQ(On[0], std::this_thread::get_id()) << Bands << " bands";
    }
}

// A second caller while the threads are busy runs its bands itself, and both callers' bands all run.
TEST(DrawingInBands, TwoCallersAtOnceEachRunEveryBand) {
    constexpr unsigned BANDS = 4;
    constexpr int CALLS = 200;
    // The first four counters belong to this thread's calls and the other four to Other's, so a
    // band run for the wrong caller, twice or not at all leaves some counter away from 200.
    std::array<std::atomic<int>, 2 * BANDS> Runs{};
    const auto Caller = [&](const unsigned First) {
        for (int Call = 0; Call < CALLS; ++Call) RunInBands(BANDS, [&](const unsigned Band) { ++Runs[First + Band]; });
    };
    std::thread Other(Caller, BANDS);
    Caller(0);
    // Joined before the counters are read, as Other holds references to them and to the lambda's
    // captures.
    Other.join();
    for (const std::atomic<int>& Count : Runs) EXPECT_EQ(Count.load(), CALLS);
}

// One band a usable processor, each of at least MIN_BAND_BYTES of the buffer, at most MAX_DRAWING_THREADS.
TEST(DrawingInBands, ThreadsFollowTheUsableProcessorsAndTheBufferSize) {
    const unsigned Usable = UsableCpuCount();
    // For a buffer of 3 bands' bytes on 2 usable processors this gives 2; for an empty buffer it
    // gives 1, since the caller's own band remains.
    const auto Expected = [&](const std::uint64_t Bands) {
        const std::uint64_t AtLeastOne = std::max<std::uint64_t>(Bands, 1);
        return static_cast<unsigned>(std::min<std::uint64_t>({Usable, MAX_DRAWING_THREADS, AtLeastOne}));
    };
    for (const std::uint64_t Bands : {0ull, 1ull, 2ull, 3ull, 100ull}) {
        EXPECT_EQ(DrawingThreads(Bands * MIN_BAND_BYTES), Expected(Bands)) << Bands << " bands' bytes";
        // One byte short of another full band must not add a band: the size is divided rounding
        // down. With Bands at 0 this is a buffer too small for even one full band, which still
        // gets one thread.
        EXPECT_EQ(DrawingThreads(Bands * MIN_BAND_BYTES + MIN_BAND_BYTES - 1), Expected(Bands))
            << "just under " << Bands + 1 << " bands' bytes";
    }
#if defined(__linux__)
    // The calling thread is now limited to a single processor, to show that the count follows the
    // affinity mask at the time of the call and not the one read into Usable.
    cpu_set_t Before;
    ASSERT_EQ(sched_getaffinity(0, sizeof Before, &Before), 0);
    cpu_set_t One;
    CPU_ZERO(&One);
    // The processor is picked from those already allowed, because a fixed number such as 0 may lie
    // outside the mask and make the call below fail.
    for (int Cpu = 0; Cpu < CPU_SETSIZE; ++Cpu) {
        if (CPU_ISSET(Cpu, &Before)) {
            CPU_SET(Cpu, &One);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof One, &One), 0);
    const unsigned OnOne = DrawingThreads(std::uint64_t{1} << 31);
    // The old mask is put back before the result is judged, so later tests in this process have
    // their processors again whatever the outcome.
    ASSERT_EQ(sched_setaffinity(0, sizeof Before, &Before), 0);
    EXPECT_EQ(OnOne, 1u);
#endif
}

}  // namespace
