#include "drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "errors.h"
#include "reduction.h"
#include "scale.h"

// The picture: the scale of each axis, the colours of the cells a cell row at a time, and each colour painted
// as a block of picture pixels.

namespace {

// The picture's lines, taken once on the calling thread: the bands of a drawing paint their own lines at once, and
// QImage::scanLine may detach the image's data on each call.
class TPictureLines {
public:
    explicit TPictureLines(QImage& Image)
        : FBits(Image.bits()), FBytesPerLine(static_cast<std::size_t>(Image.bytesPerLine())) {}

    QRgb* Line(const std::uint64_t Row) const {
        return reinterpret_cast<QRgb*>(FBits + static_cast<std::size_t>(Row) * FBytesPerLine);
    }

private:
    uchar* FBits;
    std::size_t FBytesPerLine;
};

// A pixel word's colour on the screen: stored byte 2, red in a standard file, shown as red.
QRgb ScreenColor(const std::uint32_t Word) {
    const auto Color = static_cast<std::uint32_t>(COLOR24RGB_TO_TCOLOR(COLOR_32ABGR_TO_COLOR24RGB(Word)));
    return qRgb(static_cast<int>(Color & 0xFFu), static_cast<int>(Color >> 8 & 0xFFu),
                static_cast<int>(Color >> 16 & 0xFFu));
}

// Each cell's colour becomes a block of X.Factor x Y.Factor picture pixels.
void PaintCellRow(const TPictureLines& Image, const std::uint32_t CellRow, const std::span<const std::uint32_t> Words,
                  const TAxisScale& X, const TAxisScale& Y) {
    const std::uint64_t FirstLine = std::uint64_t{CellRow} * Y.Factor;
    QRgb* const Line = Image.Line(FirstLine);
    if (X.Factor == 1) {
        std::transform(Words.begin(), Words.end(), Line, ScreenColor);
    } else {
        for (std::size_t Cell = 0; Cell < Words.size(); ++Cell) {
            std::fill_n(Line + Cell * X.Factor, X.Factor, ScreenColor(Words[Cell]));
        }
    }
    for (std::uint32_t Copy = 1; Copy < Y.Factor; ++Copy) {
        std::memcpy(Image.Line(FirstLine + Copy), Line, std::size_t{X.Picture()} * sizeof(QRgb));
    }
}

void PrepareImage(QImage& Image, const std::uint32_t Width, const std::uint32_t Height) {
    const QSize Size(static_cast<int>(Width), static_cast<int>(Height));
    if (Image.size() == Size && Image.format() == QImage::Format_RGB32) {
        return;
    }
    QImage Resized(Size, QImage::Format_RGB32);
    if (Resized.isNull()) {
        throw EOutOfMemory();
    }
    Image = std::move(Resized);
}

}  // namespace

namespace {

// The drawing for the client size, each of its blocks then Enlargement times as wide and as high.
void DrawEnlarged(const TBitmap& Bitmap, const std::int32_t ClientWidth, const std::int32_t ClientHeight,
                  const std::uint32_t Enlargement, QImage& Image) {
    TAxisScale X = ChooseScale(Bitmap.GetWidth(), ClientWidth);
    TAxisScale Y = ChooseScale(Bitmap.GetHeight(), ClientHeight);
    X.Factor *= Enlargement;
    Y.Factor *= Enlargement;
    if (X.Cells == 0 || Y.Cells == 0) {
        Image = QImage();
        return;
    }
    PrepareImage(Image, X.Picture(), Y.Picture());
    const TPictureLines Lines(Image);
    CellRowWords(Bitmap.BM_Raw_Memory, X, Y, [&](const std::uint32_t CellRow, const std::span<const std::uint32_t> Words) {
        PaintCellRow(Lines, CellRow, Words, X, Y);
    });
}

}  // namespace

void DrawBitmapToImage(const TBitmap& Bitmap, const std::int32_t ClientWidth, const std::int32_t ClientHeight,
                       QImage& Image) {
    DrawEnlarged(Bitmap, ClientWidth, ClientHeight, 1, Image);
}

void DrawBitmapForScreen(const TBitmap& Bitmap, const std::int32_t ClientWidth, const std::int32_t ClientHeight,
                         const double Ratio, QImage& Image) {
    const TScreenScale Scale = ScaleForScreen(ClientWidth, ClientHeight, Ratio);
    DrawEnlarged(Bitmap, Scale.ClientWidth, Scale.ClientHeight, Scale.Block, Image);
    Image.setDevicePixelRatio(Ratio);
}
