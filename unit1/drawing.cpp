#include "drawing.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "errors.h"

namespace {

// One axis: the source is cut into Cells runs of Block pixels (the last may be shorter), and each run
// becomes Factor picture pixels.
struct TAxisScale {
    std::uint32_t Source = 0;
    std::uint32_t Block = 1;
    std::uint32_t Factor = 0;
    std::uint32_t Cells = 0;

    std::uint32_t Picture() const { return Cells * Factor; }
    std::uint64_t First(const std::uint32_t Cell) const { return std::uint64_t{Cell} * Block; }
    std::uint64_t End(const std::uint32_t Cell) const { return std::min(First(Cell) + Block, std::uint64_t{Source}); }
};

constexpr std::uint32_t CeilDiv(const std::uint32_t Dividend, const std::uint32_t Divisor) {
    return Dividend / Divisor + (Dividend % Divisor != 0 ? 1u : 0u);
}

TAxisScale ChooseScale(const std::uint32_t Source, const std::int32_t ClientSize) {
    if (Source == 0 || ClientSize < 1) {
        return {};
    }
    const auto Client = static_cast<std::uint32_t>(ClientSize);
    if (Source <= Client) {
        return {Source, 1, Client / Source, Source};
    }
    const std::uint32_t Block = CeilDiv(Source, Client);
    return {Source, Block, 1, CeilDiv(Source, Block)};
}

// Least significant byte first, whatever the host's byte order.
std::uint32_t LoadWord(const std::uint8_t* const Bytes) {
    return std::uint32_t{Bytes[0]} | std::uint32_t{Bytes[1]} << 8 | std::uint32_t{Bytes[2]} << 16 |
           std::uint32_t{Bytes[3]} << 24;
}

// The pixel words in buffer order. Words past the buffer's end are what a sequential stream read leaves
// behind: the last word read, with whatever bytes of a cut-off final word the buffer still holds.
class TWordSource {
public:
    explicit TWordSource(const TMemoryStream& Buffer)
        : FData(Buffer.Memory()), FWords(static_cast<std::uint64_t>(std::max(Buffer.GetSize(), 0)) / 4) {
        const auto Size = static_cast<std::uint64_t>(std::max(Buffer.GetSize(), 0));
        FFallback = FWords > 0 ? LoadWord(At(FWords - 1)) : 0;
        for (std::uint64_t Byte = FWords * 4; Byte < Size; ++Byte) {
            const auto Shift = static_cast<std::uint32_t>(8 * (Byte % 4));
            FFallback = (FFallback & ~(0xFFu << Shift)) | std::uint32_t{FData[Byte]} << Shift;
        }
    }

    std::uint64_t Supplied() const { return FWords; }
    std::uint32_t Fallback() const { return FFallback; }
    // How many of the Count words from Index on the buffer supplies.
    std::uint64_t SuppliedOf(const std::uint64_t Index, const std::uint64_t Count) const {
        return Index < FWords ? std::min(FWords - Index, Count) : 0;
    }
    // Index below Supplied().
    const std::uint8_t* At(const std::uint64_t Index) const { return FData + Index * 4; }

private:
    const std::uint8_t* FData;
    std::uint64_t FWords;
    std::uint32_t FFallback = 0;
};

QRgb ToQRgb(const TPixel_24RGB Pixel) {
    const auto Colour = static_cast<std::uint32_t>(COLOR24RGB_TO_TCOLOR(Pixel));
    return qRgb(static_cast<int>(Colour & 0xFFu), static_cast<int>(Colour >> 8 & 0xFFu),
                static_cast<int>(Colour >> 16 & 0xFFu));
}

QRgb WordColour(const std::uint32_t Word) { return ToQRgb(COLOR_32ABGR_TO_COLOR24RGB(Word)); }

// Channel sums of the supplied words of one cell; the cell's other words all equal the fallback word.
struct TCellSum {
    std::uint64_t Byte0 = 0;
    std::uint64_t Byte1 = 0;
    std::uint64_t Byte2 = 0;
    std::uint64_t Supplied = 0;
};

constexpr std::int64_t FloorDiv(const std::int64_t Dividend, const std::int64_t Divisor) {
    const std::int64_t Quotient = Dividend / Divisor;
    return Quotient * Divisor > Dividend ? Quotient - 1 : Quotient;
}

// (sum + Total / 2) / Total over Total words, of which all but Supplied equal Fallback.
std::uint8_t RoundedMean(const std::uint64_t Sum, const std::uint64_t Supplied, const std::uint64_t Total,
                         const std::uint8_t Fallback) {
    if (Supplied == Total) {
        return static_cast<std::uint8_t>((Sum + Total / 2) / Total);
    }
    // Measured from the fallback the supplied words stay small, however many words are missing: fewer
    // than 2^29 words fit the buffer, so |Deviation| < 2^37, and past 2^40 words it cannot move the mean.
    const auto Deviation = static_cast<std::int64_t>(Sum) - static_cast<std::int64_t>(Supplied * Fallback);
    constexpr std::uint64_t NoEffect = std::uint64_t{1} << 40;
    if (Total >= NoEffect) {
        return Fallback;
    }
    const auto Count = static_cast<std::int64_t>(Total);
    return static_cast<std::uint8_t>(Fallback + FloorDiv(Deviation + Count / 2, Count));
}

QRgb MeanColour(const TCellSum& Sum, const std::uint64_t Total, const TPixel_24RGB Fallback) {
    return ToQRgb({RoundedMean(Sum.Byte0, Sum.Supplied, Total, Fallback.RED),
                   RoundedMean(Sum.Byte1, Sum.Supplied, Total, Fallback.GREEN),
                   RoundedMean(Sum.Byte2, Sum.Supplied, Total, Fallback.BLUE)});
}

// Colours of the cells of one source row, where every cell is a single word.
void SingleWordColours(const TWordSource& Words, const std::uint64_t RowStart, const QRgb Fallback,
                       std::span<QRgb> Colours) {
    const std::uint64_t Supplied = Words.SuppliedOf(RowStart, Colours.size());
    const std::uint8_t* const First = Words.At(RowStart);
    for (std::size_t Cell = 0; Cell < Supplied; ++Cell) Colours[Cell] = WordColour(LoadWord(First + Cell * 4));
    std::fill(Colours.begin() + static_cast<std::ptrdiff_t>(Supplied), Colours.end(), Fallback);
}

// Which words of the rows Top to Bottom the buffer supplies: FullRows whole rows, then Partial words of the
// next row.
struct TSupply {
    std::uint64_t FullRows;
    std::uint64_t Partial;

    std::uint64_t Columns(const std::uint64_t Width) const { return FullRows > 0 ? Width : Partial; }
    std::uint64_t In(const std::uint64_t Left, const std::uint64_t Right) const {
        return FullRows * (Right - Left) + (std::clamp(Partial, Left, Right) - Left);
    }
};

TSupply SupplyOf(const TWordSource& Words, const std::uint64_t Width, const std::uint64_t Top,
                 const std::uint64_t Bottom) {
    const std::uint64_t SuppliedRows = Words.Supplied() / Width;
    const std::uint64_t FullRows = std::clamp(SuppliedRows, Top, Bottom) - Top;
    const std::uint64_t Next = Top + FullRows;
    return {FullRows, Next < Bottom ? Words.SuppliedOf(Next * Width, Width) : 0};
}

// Sums the blocks of one cell row column by column, a strip of columns at a time so that the scratch
// memory stays small however wide the bitmap is; the column loop is the one the compiler vectorises.
class TBlockMeans {
public:
    TBlockMeans(const TWordSource& Words, const TAxisScale& X, const TAxisScale& Y)
        : FWords(Words), FX(X), FY(Y), FFallback(COLOR_32ABGR_TO_COLOR24RGB(Words.Fallback())), FSums(X.Cells),
          FBytes02(StripColumns), FBytes1(StripColumns) {}

    void Colours(const std::uint32_t CellRow, const std::span<QRgb> Colours) {
        const std::uint64_t Top = FY.First(CellRow);
        const std::uint64_t Bottom = FY.End(CellRow);
        const TSupply Supply = SupplyOf(FWords, FX.Source, Top, Bottom);
        std::fill(FSums.begin(), FSums.end(), TCellSum{});
        const std::uint64_t Columns = Supply.Columns(FX.Source);
        for (std::uint64_t Left = 0; Left < Columns; Left += StripColumns) {
            AddStrip(Left, std::min(Left + StripColumns, Columns), Top, Bottom);
        }
        for (std::uint32_t Cell = 0; Cell < FX.Cells; ++Cell) {
            TCellSum& Sum = FSums[Cell];
            Sum.Supplied = Supply.In(FX.First(Cell), FX.End(Cell));
            Colours[Cell] = MeanColour(Sum, (FX.End(Cell) - FX.First(Cell)) * (Bottom - Top), FFallback);
        }
    }

private:
    static constexpr std::size_t StripColumns = 4096;
    static constexpr std::uint32_t LaneRows = 256;  // byte 0 and byte 2 share a 32-bit lane: 256 x 255 fits 16 bits

    void AddStrip(const std::uint64_t Left, const std::uint64_t Right, const std::uint64_t Top,
                  const std::uint64_t Bottom) {
        std::uint32_t Pending = 0;
        for (std::uint64_t Row = Top; Row < Bottom; ++Row) {
            const std::uint64_t Start = Row * FX.Source + Left;
            const std::uint64_t Supplied = FWords.SuppliedOf(Start, Right - Left);
            if (Supplied == 0) {
                break;  // the buffer ends here, so no later row has words either
            }
            AddColumns(FWords.At(Start), Supplied);
            if (++Pending == LaneRows) {
                Flush(Left, Right);
                Pending = 0;
            }
        }
        Flush(Left, Right);
    }

    void AddColumns(const std::uint8_t* const Words, const std::uint64_t Count) {
        std::uint32_t* const Bytes02 = FBytes02.data();
        std::uint32_t* const Bytes1 = FBytes1.data();
        for (std::size_t Column = 0; Column < Count; ++Column) {
            const TPixel_24RGB Pixel = COLOR_32ABGR_TO_COLOR24RGB(LoadWord(Words + Column * 4));
            Bytes02[Column] += std::uint32_t{Pixel.RED} | std::uint32_t{Pixel.BLUE} << 16;
            Bytes1[Column] += Pixel.GREEN;
        }
    }

    // Moves the strip's column sums into the sums of the cells they belong to.
    void Flush(const std::uint64_t Left, const std::uint64_t Right) {
        for (auto Cell = static_cast<std::uint32_t>(Left / FX.Block); Cell < FX.Cells && FX.First(Cell) < Right;
             ++Cell) {
            const std::size_t From = static_cast<std::size_t>(std::max(FX.First(Cell), Left) - Left);
            const std::size_t To = static_cast<std::size_t>(std::min(FX.End(Cell), Right) - Left);
            std::uint64_t Byte0 = 0;
            std::uint64_t Byte1 = 0;
            std::uint64_t Byte2 = 0;
            for (std::size_t Column = From; Column < To; ++Column) {
                Byte0 += FBytes02[Column] & 0xFFFFu;
                Byte2 += FBytes02[Column] >> 16;
                Byte1 += FBytes1[Column];
            }
            FSums[Cell].Byte0 += Byte0;
            FSums[Cell].Byte1 += Byte1;
            FSums[Cell].Byte2 += Byte2;
        }
        std::fill(FBytes02.begin(), FBytes02.end(), 0u);
        std::fill(FBytes1.begin(), FBytes1.end(), 0u);
    }

    const TWordSource& FWords;
    const TAxisScale& FX;
    const TAxisScale& FY;
    const TPixel_24RGB FFallback;
    std::vector<TCellSum> FSums;
    std::vector<std::uint32_t> FBytes02;
    std::vector<std::uint32_t> FBytes1;
};

QRgb* ScanLine(QImage& Image, const std::uint64_t Row) {
    return reinterpret_cast<QRgb*>(Image.scanLine(static_cast<int>(Row)));
}

// Each cell colour becomes a block of X.Factor x Y.Factor picture pixels.
void PaintCellRow(QImage& Image, const std::uint32_t CellRow, const std::span<const QRgb> Colours,
                  const TAxisScale& X, const TAxisScale& Y) {
    const std::uint64_t FirstLine = std::uint64_t{CellRow} * Y.Factor;
    QRgb* const Line = ScanLine(Image, FirstLine);
    for (std::size_t Cell = 0; Cell < Colours.size(); ++Cell) {
        std::fill_n(Line + Cell * X.Factor, X.Factor, Colours[Cell]);
    }
    for (std::uint32_t Copy = 1; Copy < Y.Factor; ++Copy) {
        std::memcpy(ScanLine(Image, FirstLine + Copy), Line, std::size_t{X.Picture()} * sizeof(QRgb));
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

void DrawBitmapToImage(const TBitmap& Bitmap, const std::int32_t ClientWidth, const std::int32_t ClientHeight,
                       QImage& Image) {
    const TAxisScale X = ChooseScale(Bitmap.GetWidth(), ClientWidth);
    const TAxisScale Y = ChooseScale(Bitmap.GetHeight(), ClientHeight);
    if (X.Cells == 0 || Y.Cells == 0) {
        Image = QImage();
        return;
    }
    PrepareImage(Image, X.Picture(), Y.Picture());

    const TWordSource Words(Bitmap.BM_Raw_Memory);
    std::vector<QRgb> Colours(X.Cells);
    if (X.Block == 1 && Y.Block == 1) {
        const QRgb Fallback = WordColour(Words.Fallback());
        for (std::uint32_t Row = 0; Row < Y.Cells; ++Row) {
            SingleWordColours(Words, std::uint64_t{Row} * X.Source, Fallback, Colours);
            PaintCellRow(Image, Row, Colours, X, Y);
        }
        return;
    }
    TBlockMeans Means(Words, X, Y);
    for (std::uint32_t CellRow = 0; CellRow < Y.Cells; ++CellRow) {
        Means.Colours(CellRow, Colours);
        PaintCellRow(Image, CellRow, Colours, X, Y);
    }
}
