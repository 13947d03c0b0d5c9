#include "drawing.h"

#include <algorithm>
#include <array>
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

// Exact division through the reciprocal, for dividends below 2^40 whose quotient is below 2^8: each cell
// divides three channel sums, and most cells of a picture share their count.
class TDivisor {
public:
    explicit TDivisor(const std::uint64_t Divisor)
        : FDivisor(Divisor), FInverse(1.0 / static_cast<double>(Divisor)) {}

    std::uint64_t Divisor() const { return FDivisor; }
    std::uint64_t Divide(const std::uint64_t Dividend) const {
        // Signed conversions are single instructions; the values lie far below 2^63.
        auto Quotient = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(static_cast<double>(static_cast<std::int64_t>(Dividend)) * FInverse));
        // The product errs by less than 2^-44, while a fraction is at least 1 / Divisor: only a whole quotient
        // can come out one too small.
        if ((Quotient + 1) * FDivisor <= Dividend) {
            ++Quotient;
        }
        return Quotient;
    }

private:
    std::uint64_t FDivisor;
    double FInverse;
};

// Division by a count of at most 4096 through a 32-bit reciprocal, exact for every dividend below
// 256 x Count: there Dividend x (Reciprocal x Count - 2^32) < 2^32.
class TSmallDivisor {
public:
    explicit TSmallDivisor(const std::uint32_t Divisor) : FReciprocal((std::uint64_t{1} << 32) / Divisor + 1) {}

    std::uint32_t Divide(const std::uint32_t Dividend) const {
        return static_cast<std::uint32_t>(Dividend * FReciprocal >> 32);
    }

private:
    std::uint64_t FReciprocal;
};

// (sum + Total / 2) / Total over Total words, of which all but Supplied equal Fallback. Total is the
// divisor's count.
std::uint8_t RoundedMean(const std::uint64_t Sum, const std::uint64_t Supplied, const TDivisor& Total,
                         const std::uint8_t Fallback) {
    const std::uint64_t Count = Total.Divisor();
    if (Supplied == Count) {
        return static_cast<std::uint8_t>(Total.Divide(Sum + Count / 2));
    }
    // Measured from the fallback the supplied words stay small, however many words are missing: fewer
    // than 2^29 words fit the buffer, so |Deviation| < 2^37, and past 2^40 words it cannot move the mean.
    const auto Deviation = static_cast<std::int64_t>(Sum) - static_cast<std::int64_t>(Supplied * Fallback);
    constexpr std::uint64_t NoEffect = std::uint64_t{1} << 40;
    if (Count >= NoEffect) {
        return Fallback;
    }
    const auto SignedCount = static_cast<std::int64_t>(Count);
    return static_cast<std::uint8_t>(Fallback + FloorDiv(Deviation + SignedCount / 2, SignedCount));
}

QRgb MeanColour(const TCellSum& Sum, const TDivisor& Total, const TPixel_24RGB Fallback) {
    return ToQRgb({RoundedMean(Sum.Byte0, Sum.Supplied, Total, Fallback.RED),
                   RoundedMean(Sum.Byte1, Sum.Supplied, Total, Fallback.GREEN),
                   RoundedMean(Sum.Byte2, Sum.Supplied, Total, Fallback.BLUE)});
}

// Colours of the cells of one source row, where every cell is a single word.
void SingleWordColours(const TWordSource& Words, const std::uint64_t RowStart, const QRgb Fallback,
                       std::span<QRgb> Colours) {
    const std::uint64_t Supplied = Words.SuppliedOf(RowStart, Colours.size());
    for (std::size_t Cell = 0; Cell < Supplied; ++Cell) Colours[Cell] = WordColour(LoadWord(Words.At(RowStart + Cell)));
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

// Sums of byte 0 and byte 2 share a 32-bit lane, in its low and high half: 256 x 255 still fits 16 bits.
constexpr std::uint64_t LaneRows = 256;
constexpr std::size_t ChunkColumns = 16;

void AddWord(const std::uint8_t* const Word, std::uint32_t& Bytes02, std::uint32_t& Bytes1) {
    const TPixel_24RGB Pixel = COLOR_32ABGR_TO_COLOR24RGB(LoadWord(Word));
    Bytes02 += std::uint32_t{Pixel.RED} | std::uint32_t{Pixel.BLUE} << 16;
    Bytes1 += Pixel.GREEN;
}

// Lane sums of ChunkColumns columns down Rows rows, Stride bytes apart. The fixed width lets the sums stay in
// registers while the rows go by.
void SumChunk(const std::uint8_t* Words, const std::uint64_t Stride, const std::uint64_t Rows,
              std::uint32_t* const Bytes02Out, std::uint32_t* const Bytes1Out) {
    std::array<std::uint32_t, ChunkColumns> Bytes02{};
    std::array<std::uint32_t, ChunkColumns> Bytes1{};
    for (std::uint64_t Row = 0; Row < Rows; ++Row, Words += Stride) {
        for (std::size_t Column = 0; Column < ChunkColumns; ++Column) {
            AddWord(Words + Column * 4, Bytes02[Column], Bytes1[Column]);
        }
    }
    std::copy(Bytes02.begin(), Bytes02.end(), Bytes02Out);
    std::copy(Bytes1.begin(), Bytes1.end(), Bytes1Out);
}

// The same for fewer columns, at the right edge of a strip or in a row that the buffer cuts short.
void SumColumns(const std::uint8_t* Words, const std::uint64_t Stride, const std::uint64_t Rows,
                const std::size_t Count, std::uint32_t* const Bytes02, std::uint32_t* const Bytes1) {
    std::fill_n(Bytes02, Count, 0u);
    std::fill_n(Bytes1, Count, 0u);
    for (std::uint64_t Row = 0; Row < Rows; ++Row, Words += Stride) {
        for (std::size_t Column = 0; Column < Count; ++Column) {
            AddWord(Words + Column * 4, Bytes02[Column], Bytes1[Column]);
        }
    }
}

// Sums the blocks of one cell row: a few columns at a time down the rows, then each cell's columns. A strip of
// columns is done at a time, so the scratch memory stays small however wide the bitmap is.
class TBlockMeans {
public:
    TBlockMeans(const TWordSource& Words, const TAxisScale& X, const TAxisScale& Y)
        : FWords(Words), FX(X), FY(Y), FFallback(COLOR_32ABGR_TO_COLOR24RGB(Words.Fallback())), FSums(X.Cells),
          FBytes02(StripColumns), FBytes1(StripColumns) {}

    void Colours(const std::uint32_t CellRow, const std::span<QRgb> Colours) {
        const std::uint64_t Top = FY.First(CellRow);
        const std::uint64_t Bottom = FY.End(CellRow);
        const TSupply Supply = SupplyOf(FWords, FX.Source, Top, Bottom);
        if (Supply.FullRows == Bottom - Top && (Bottom - Top) * FX.Block <= LaneRows) {
            LaneColours(Top, Bottom, Colours);
            return;
        }
        std::fill(FSums.begin(), FSums.end(), TCellSum{});
        const std::uint64_t Columns = Supply.Columns(FX.Source);
        for (std::uint64_t Left = 0; Left < Columns; Left += StripColumns) {
            SumStrip(Left, std::min(Left + StripColumns, Columns), Top, Supply);
        }
        for (std::uint32_t Cell = 0; Cell < FX.Cells; ++Cell) {
            TCellSum& Sum = FSums[Cell];
            Sum.Supplied = Supply.In(FX.First(Cell), FX.End(Cell));
            const std::uint64_t Total = (FX.End(Cell) - FX.First(Cell)) * (Bottom - Top);
            Colours[Cell] = MeanColour(Sum, DivisorFor(Total), FFallback);
        }
    }

private:
    static constexpr std::size_t StripColumns = 4096;

    // The common case: every word of the cell row supplied, and a whole cell's sums still fit the 16-bit
    // halves of the column sums, so cells add them up as they are. Strips hold whole cells.
    void LaneColours(const std::uint64_t Top, const std::uint64_t Bottom, const std::span<QRgb> Colours) {
        const std::uint64_t StripWidth = StripColumns / FX.Block * FX.Block;
        for (std::uint64_t Left = 0; Left < FX.Source; Left += StripWidth) {
            const auto Count = static_cast<std::size_t>(std::min<std::uint64_t>(StripWidth, FX.Source - Left));
            SumRows(Left, Count, Top, Bottom);
            const auto FirstCell = static_cast<std::size_t>(Left / FX.Block);
            const std::size_t Cells = (Count + FX.Block - 1) / FX.Block;
            LaneCellColours(Count, static_cast<std::uint32_t>(Bottom - Top), Colours.subspan(FirstCell, Cells));
        }
    }

    // The colours of the cells of one strip, from its column sums over Rows rows.
    void LaneCellColours(const std::size_t Count, const std::uint32_t Rows, const std::span<QRgb> Colours) const {
        const TSmallDivisor Whole(FX.Block * Rows);
        std::size_t Column = 0;
        for (QRgb& Colour : Colours) {
            const std::size_t End = std::min(Column + FX.Block, Count);
            const auto Total = static_cast<std::uint32_t>((End - Column) * Rows);
            std::uint32_t Bytes02 = 0;
            std::uint32_t Bytes1 = 0;
            for (; Column < End; ++Column) {
                Bytes02 += FBytes02[Column];
                Bytes1 += FBytes1[Column];
            }
            const TSmallDivisor Divisor = Total == FX.Block * Rows ? Whole : TSmallDivisor(Total);
            const std::uint32_t Half = Total / 2;
            Colour = ToQRgb({static_cast<std::uint8_t>(Divisor.Divide((Bytes02 & 0xFFFFu) + Half)),
                             static_cast<std::uint8_t>(Divisor.Divide(Bytes1 + Half)),
                             static_cast<std::uint8_t>(Divisor.Divide((Bytes02 >> 16) + Half))});
        }
    }

    const TDivisor& DivisorFor(const std::uint64_t Total) {
        if (FDivisor.Divisor() != Total) {
            FDivisor = TDivisor(Total);
        }
        return FDivisor;
    }

    void SumStrip(const std::uint64_t Left, const std::uint64_t Right, const std::uint64_t Top, const TSupply& Supply) {
        const auto Width = static_cast<std::size_t>(Right - Left);
        const std::uint64_t FullEnd = Top + Supply.FullRows;
        for (std::uint64_t First = Top; First < FullEnd; First += LaneRows) {
            SumRows(Left, Width, First, std::min(First + LaneRows, FullEnd));
            AddToCells(Left, Width);
        }
        if (Supply.Partial > Left) {
            const auto Count = static_cast<std::size_t>(std::min(Supply.Partial, Right) - Left);
            SumRows(Left, Count, FullEnd, FullEnd + 1);
            AddToCells(Left, Count);
        }
    }

    // Column sums of Count columns from Left over the rows First to End, every word supplied.
    void SumRows(const std::uint64_t Left, const std::size_t Count, const std::uint64_t First,
                 const std::uint64_t End) {
        const std::uint64_t Stride = std::uint64_t{FX.Source} * 4;
        const std::uint8_t* const Words = FWords.At(First * FX.Source + Left);
        std::size_t Chunk = 0;
        for (; Chunk + ChunkColumns <= Count; Chunk += ChunkColumns) {
            SumChunk(Words + Chunk * 4, Stride, End - First, &FBytes02[Chunk], &FBytes1[Chunk]);
        }
        if (Chunk < Count) {
            SumColumns(Words + Chunk * 4, Stride, End - First, Count - Chunk, &FBytes02[Chunk], &FBytes1[Chunk]);
        }
    }

    void AddToCells(const std::uint64_t Left, const std::size_t Count) {
        const std::uint64_t Right = Left + Count;
        for (auto Cell = static_cast<std::uint32_t>(Left / FX.Block); Cell < FX.Cells && FX.First(Cell) < Right;
             ++Cell) {
            const auto From = static_cast<std::size_t>(std::max(FX.First(Cell), Left) - Left);
            const auto To = static_cast<std::size_t>(std::min(FX.End(Cell), Right) - Left);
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
    }

    const TWordSource& FWords;
    const TAxisScale& FX;
    const TAxisScale& FY;
    const TPixel_24RGB FFallback;
    std::vector<TCellSum> FSums;
    std::vector<std::uint32_t> FBytes02;
    std::vector<std::uint32_t> FBytes1;
    TDivisor FDivisor{1};
};

QRgb* ScanLine(QImage& Image, const std::uint64_t Row) {
    return reinterpret_cast<QRgb*>(Image.scanLine(static_cast<int>(Row)));
}

// Each cell colour becomes a block of X.Factor x Y.Factor picture pixels.
void PaintCellRow(QImage& Image, const std::uint32_t CellRow, const std::span<const QRgb> Colours,
                  const TAxisScale& X, const TAxisScale& Y) {
    const std::uint64_t FirstLine = std::uint64_t{CellRow} * Y.Factor;
    QRgb* const Line = ScanLine(Image, FirstLine);
    if (X.Factor == 1) {
        std::copy(Colours.begin(), Colours.end(), Line);
    } else {
        for (std::size_t Cell = 0; Cell < Colours.size(); ++Cell) {
            std::fill_n(Line + Cell * X.Factor, X.Factor, Colours[Cell]);
        }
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
