#include "rgraphics.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "errors.h"
#include "pixelrows.h"
#include "storedbytes.h"
#include "sysutils.h"

namespace {

// The save's piece: a few writes for a large file, and a buffer that stays in the cache while it fills.
constexpr std::int64_t SAVE_PIECE = std::int64_t{1} << 20;

// A little-endian field of the headers at Bytes, the start of the file.
template <typename TField>
void ReadField(const std::uint8_t* const Bytes, const TField& Field, typename TField::Header& Header) {
    std::make_unsigned_t<typename TField::Value> Value = 0;
    for (std::size_t Byte = TField::WIDTH; Byte-- > 0;)
        Value = static_cast<decltype(Value)>(Value << 8 | Bytes[Field.Offset + Byte]);
    Field.In(Header) = static_cast<typename TField::Value>(Value);
}

template <typename TField>
void WriteField(std::uint8_t* const Out, const TField& Field, const typename TField::Header& Header) {
    auto Value = static_cast<std::make_unsigned_t<typename TField::Value>>(Field.In(Header));
    for (std::size_t Byte = 0; Byte < TField::WIDTH; ++Byte, Value = static_cast<decltype(Value)>(Value >> 8))
        Out[Field.Offset + Byte] = static_cast<std::uint8_t>(Value);
}

template <typename THeader, typename TFields>
THeader ParseHeader(const std::uint8_t* const Bytes, const TFields& Fields) {
    THeader Header;
    ForEachHeaderField(Fields, [&](const auto& Field) { ReadField(Bytes, Field, Header); });
    return Header;
}

// The magic is written as its two letters, the bytes 'B' and 'M', which are also its little-endian value.
void WriteHeaders(std::uint8_t* const Out, const TBitmapFileHeader2& FileHeader, const TBitmapInfoHeader& Info) {
    static_assert(BITMAP_MAGIC == ('M' << 8 | 'B'));
    const TBitmapFileHeader File{BITMAP_MAGIC, FileHeader.bfSize, FileHeader.bfReserved, FileHeader.bfOffBits};
    ForEachHeaderField(FILE_HEADER_FIELDS, [&](const auto& Field) { WriteField(Out, Field, File); });
    ForEachHeaderField(INFO_HEADER_FIELDS, [&](const auto& Field) { WriteField(Out, Field, Info); });
}

// Converts Width stored pixels at Stored into pixel words at Words, reading no byte after those pixels.
using TRowConverter = void (*)(const std::uint8_t* Stored, std::uint8_t* Words, std::uint32_t Width);

// A stored pixel format the load takes.
struct TPixelFormat {
    std::uint16_t BitCount = 0;
    std::uint32_t BytesPerPixel = 0;
    TRowConverter ConvertRow = nullptr;
};

// The bit count of the files the save writes; those it once wrote with rows of whole fill pixels have it too.
constexpr std::uint16_t WRITTEN_BIT_COUNT = 24;

// The uncompressed formats the load takes. Another one is a line here with its converter; its pixel must fit a
// word, as the short end carries the last pixel read in one.
constexpr TPixelFormat PIXEL_FORMATS[] = {{WRITTEN_BIT_COUNT, PIXEL_24_BYTES, ConvertStoredRow24}};
constexpr std::size_t MAX_PIXEL_BYTES = 4;
static_assert(std::ranges::all_of(PIXEL_FORMATS, [](const TPixelFormat& Format) {
    return Format.BytesPerPixel > 0 && Format.BytesPerPixel <= MAX_PIXEL_BYTES;
}));

// The format of a file with this info header, or nothing where the load refuses it: only uncompressed rows of a
// listed bit count behind an info header at least as long as the one read are taken. Only uncompressed rows are
// stored pixels, and only an info header of at least 40 bytes has the fields read here where they are read (a
// shorter one puts its own there).
const TPixelFormat* PixelFormatOf(const TBitmapInfoHeader& Info) {
    if (Info.biCompression != 0 || Info.biSize < INFO_HEADER_SIZE) return nullptr;
    const auto Found = std::ranges::find(PIXEL_FORMATS, Info.biBitCount, &TPixelFormat::BitCount);
    return Found != std::end(PIXEL_FORMATS) ? Found : nullptr;
}

// The code a file is refused with, or EC_NO_ERRORS for one this reader takes: bfType here, biBitCount,
// biCompression and biSize in PixelFormatOf decide it. The other fields (bfSize, bfReserved, biPlanes, the
// resolutions and colour counts) are kept for the report and the save but deliberately not checked, and neither is
// bfOffBits against the headers' end (RowLayoutOf): writers get them wrong, and the pixels do not depend on them.
std::uint8_t RejectionOf(const TBitmapFileHeader& FileHeader, const TPixelFormat* const Format) {
    if (FileHeader.bfType != BITMAP_MAGIC) return EC_FILE_IS_NOT_A_BITMAP;
    if (Format == nullptr) return EC_COLOR_DEPTH_IS_NOT_24;
    return EC_NO_ERRORS;
}

// Where the pixel rows of an accepted file lie, and how they become words.
struct TRowLayout {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    bool TopDown = false;
    std::uint64_t FirstRow = 0;   // bfOffBits
    std::uint64_t RowLength = 0;  // bytes from one stored row to the next
    std::uint32_t BytesPerPixel = 0;
    TRowConverter ConvertRow = nullptr;

    std::uint64_t OffsetOfStoredRow(const std::uint32_t StoredRow) const {
        return FirstRow + std::uint64_t{StoredRow} * RowLength;
    }
    // The file stores rows bottom-up unless biHeight is negative; the buffer holds them top-down.
    std::uint32_t BufferRowOf(const std::uint32_t StoredRow) const { return TopDown ? StoredRow : Height - 1 - StoredRow; }
    std::uint64_t PixelBytes() const { return std::uint64_t{Width} * BytesPerPixel; }
    // Stored rows come in file order, so those a file holds whole are the first ones.
    std::uint32_t WholeRowsIn(const std::uint64_t FileSize) const {
        if (FileSize < FirstRow + PixelBytes()) return 0;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(Height, (FileSize - FirstRow - PixelBytes()) / RowLength + 1));
    }
};

// The one place that decides the geometry of a file of an accepted Format: bfOffBits, biWidth, biHeight and, for
// rows once written with whole fill pixels, biSizeImage say where its rows lie. Nothing for a file that holds no
// picture; ERangeError for one whose pixel buffer would reach 2^31 bytes.
std::optional<TRowLayout> RowLayoutOf(const TBitmapFileHeader& FileHeader, const TBitmapInfoHeader& Info,
                                      const TPixelFormat& Format) {
    if (Info.biWidth <= 0 || Info.biHeight == 0) return std::nullopt;
    if (Info.biHeight == std::numeric_limits<std::int32_t>::min()) throw ERangeError();
    TRowLayout Layout;
    Layout.Width = static_cast<std::uint32_t>(Info.biWidth);
    Layout.TopDown = Info.biHeight < 0;
    Layout.Height = static_cast<std::uint32_t>(Layout.TopDown ? -Info.biHeight : Info.biHeight);
    if (std::uint64_t{Layout.Width} * Layout.Height * 4 > std::uint64_t{TMemoryStream::MAX_SIZE}) throw ERangeError();
    Layout.FirstRow = FileHeader.bfOffBits;
    Layout.BytesPerPixel = Format.BytesPerPixel;
    Layout.ConvertRow = Format.ConvertRow;
    Layout.RowLength = PaddedRowLength(Layout.PixelBytes());
    // Files once written with rows of whole 3-byte fill pixels say so through biSizeImage.
    if (Format.BitCount == WRITTEN_BIT_COUNT) {
        const std::uint64_t Legacy = LegacyRowLength(Layout.Width);
        if (Legacy != Layout.RowLength && Legacy * Layout.Height == Info.biSizeImage) Layout.RowLength = Legacy;
    }
    return Layout;
}

// Count stored pixels from Offset on, all inside the file, into words, a piece at a time.
void ConvertPixels(TStoredBytes& Bytes, const TRowLayout& Layout, const std::uint64_t Offset, const std::size_t Count,
                   std::uint8_t* const Words) {
    const std::size_t PixelSize = Layout.BytesPerPixel;
    const std::size_t PiecePixels = Bytes.PieceSize() / PixelSize;
    for (std::size_t X = 0; X < Count; X += PiecePixels) {
        const std::size_t Pixels = std::min(PiecePixels, Count - X);
        Layout.ConvertRow(Bytes.From(Offset + X * PixelSize, Pixels * PixelSize).data(), Words + X * 4,
                          static_cast<std::uint32_t>(Pixels));
    }
}

std::uint8_t* BufferRow(std::uint8_t* const Pixels, const TRowLayout& Layout, const std::uint32_t StoredRow) {
    return Pixels + std::size_t{Layout.BufferRowOf(StoredRow)} * Layout.Width * 4;
}

// Tells the buffer which of its rows the stored rows First .. First + Count - 1 are about to fill.
void WillFillRows(TMemoryStream& Buffer, const TRowLayout& Layout, const std::uint32_t First, const std::uint32_t Count) {
    const std::uint32_t Top = Layout.TopDown ? First : Layout.Height - First - Count;
    const std::int64_t RowBytes = std::int64_t{Layout.Width} * 4;
    Buffer.WillWrite(Top * RowBytes, Count * RowBytes);
}

// Converts the stored rows First to End, all whole in the file, in file order: as many rows as one piece
// of the file holds at a time.
void ConvertWholeRows(TStoredBytes& Bytes, const TRowLayout& Layout, const std::uint32_t First, const std::uint32_t End,
                      TMemoryStream& Buffer) {
    std::uint8_t* const Pixels = Buffer.Memory();
    const auto RowPixelBytes = static_cast<std::size_t>(Layout.PixelBytes());
    for (std::uint32_t Row = First; Row < End;) {
        const std::uint64_t Offset = Layout.OffsetOfStoredRow(Row);
        if (RowPixelBytes > Bytes.PieceSize()) {
            WillFillRows(Buffer, Layout, Row, 1);
            ConvertPixels(Bytes, Layout, Offset, Layout.Width, BufferRow(Pixels, Layout, Row++));
            continue;
        }
        const std::span<const std::uint8_t> Piece = Bytes.From(Offset, RowPixelBytes);
        const auto Rows = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(End - Row, (Piece.size() - RowPixelBytes) / Layout.RowLength + 1));
        WillFillRows(Buffer, Layout, Row, Rows);
        for (std::uint32_t Done = 0; Done < Rows; ++Done, ++Row)
            Layout.ConvertRow(Piece.data() + std::size_t{Done} * Layout.RowLength, BufferRow(Pixels, Layout, Row), Layout.Width);
    }
}

// The rows of a file that ends before its last stored row is complete, their pixels carried in buffer order as
// TUnitRepeatedPastEnd says. Only the first row not whole (stored row Cut) holds bytes of the file; the rows after it in
// the file lie wholly past its end. In a bottom-up file these come first in the buffer, so they are 0, as is
// what comes before the cut row; in a top-down file they repeat the last pixel read.
void FillShortEnd(TStoredBytes& Bytes, const TRowLayout& Layout, const std::uint32_t Cut, std::uint8_t* const Pixels) {
    const std::size_t Width = Layout.Width;
    const std::size_t PixelSize = Layout.BytesPerPixel;
    std::uint8_t* const Words = BufferRow(Pixels, Layout, Cut);
    TUnitRepeatedPastEnd<MAX_PIXEL_BYTES> Pixel;
    const auto Read = [&](const std::uint64_t At, const std::size_t Count) {
        Pixel.Next(Bytes.From(At, Count).first(Count));
    };
    // In buffer order a top-down file's last whole row comes just before the cut row.
    if (Layout.TopDown && Cut > 0) Read(Layout.OffsetOfStoredRow(Cut - 1) + (Width - 1) * PixelSize, PixelSize);
    const std::uint64_t Offset = Layout.OffsetOfStoredRow(Cut);
    const std::uint64_t Left = Offset < Bytes.Size() ? Bytes.Size() - Offset : 0;  // less than the row's pixels
    const auto Whole = static_cast<std::size_t>(Left / PixelSize);
    ConvertPixels(Bytes, Layout, Offset, Whole, Words);
    if (Whole > 0) Read(Offset + (Whole - 1) * PixelSize, PixelSize);
    const auto Partial = static_cast<std::size_t>(Left % PixelSize);
    if (Partial > 0) Read(Offset + Whole * PixelSize, Partial);
    // The cut pixel and every pixel after it in buffer order.
    std::uint8_t Carried[4];
    Layout.ConvertRow(Pixel.Bytes().data(), Carried, 1);
    FillWords(Words + Whole * 4, Width - Whole, LoadWord(Carried));
    const std::size_t After = std::size_t{Layout.Height - 1 - Cut} * Width;
    if (Layout.TopDown) {
        FillWords(Words + Width * 4, After, LoadWord(Carried));
    } else {
        FillWords(Pixels, After, 0);
    }
}

void ConvertRows(TStoredBytes& Bytes, const TRowLayout& Layout, TMemoryStream& Buffer) {
    const std::uint32_t Whole = Layout.WholeRowsIn(Bytes.Size());
    ConvertWholeRows(Bytes, Layout, 0, Whole, Buffer);
    Buffer.EndWrites();
    if (Whole < Layout.Height) FillShortEnd(Bytes, Layout, Whole, Buffer.Memory());
}

// Rows Rows - 1 down to 0, all held by the buffer: as many to a piece as fit, or a piece of pixels at a time.
void StoreWholeRows(const std::uint8_t* const Words, const std::uint32_t Width, const std::uint32_t Rows,
                    const std::uint64_t RowLength, TPieceWriter& Out) {
    if (RowLength <= Out.Capacity()) {
        const auto PerPiece = static_cast<std::uint32_t>(std::min<std::uint64_t>(Out.Capacity() / RowLength, Rows));
        for (std::uint32_t Row = Rows; Row > 0;) {
            const std::uint32_t Count = std::min(Row, PerPiece);
            StoreRowsWithFill24(Words, Width, Row, Row - Count, RowLength,
                          Out.Next(static_cast<std::size_t>(Count * RowLength)));
            Row -= Count;
        }
        return;
    }
    const std::size_t PiecePixels = Out.Capacity() / 3;
    for (std::uint32_t Row = Rows; Row-- > 0;) {
        const std::uint8_t* const RowWords = Words + std::size_t{Row} * Width * 4;
        for (std::size_t X = 0; X < Width; X += PiecePixels) {
            const auto Count = static_cast<std::uint32_t>(std::min<std::size_t>(PiecePixels, Width - X));
            StoreRowPixels24(RowWords + X * 4, Out.Next(std::size_t{Count} * 3), Count);
        }
        Out.Zeros(RowLength - std::uint64_t{Width} * 3);
    }
}

// Writes the stored rows, bottom row of the picture first, reading the buffer in that order with the words it
// cannot supply filled in as TUnitRepeatedPastEnd says: the rows it lacks wholly come before any word is read, so they
// are 0, and only the row it cuts short repeats a word.
void StoreRows(const TMemoryStream& Buffer, const std::uint32_t Width, const std::uint32_t Height,
               const std::uint64_t RowLength, TPieceWriter& Out) {
    // Rows without columns hold no words, so the buffer is not read at all, whatever its size.
    if (Width == 0) return;
    const std::span<const std::uint8_t> Words(Buffer.Memory(), static_cast<std::size_t>(Buffer.GetSize()));
    const std::uint64_t WordRowBytes = std::uint64_t{Width} * 4;
    const auto Whole = static_cast<std::uint32_t>(std::min<std::uint64_t>(Height, Words.size() / WordRowBytes));
    if (Whole < Height) {
        Out.Zeros((Height - 1 - Whole) * RowLength);
        TUnitRepeatedPastEnd<4> Word;
        const std::uint64_t Start = Whole * WordRowBytes;
        const std::size_t PiecePixels = Out.Capacity() / 3;
        for (std::size_t X = 0; X < Width; X += PiecePixels) {
            const std::size_t Count = std::min<std::size_t>(PiecePixels, Width - X);
            std::uint8_t* const Stored = Out.Next(Count * 3);
            for (std::size_t Pixel = 0; Pixel < Count; ++Pixel) {
                const std::uint64_t At = Start + (X + Pixel) * 4;
                Word.Next(At < Words.size() ? Words.subspan(static_cast<std::size_t>(At))
                                            : std::span<const std::uint8_t>());
                StorePixel(Word.Bytes().data(), Stored + Pixel * 3);
            }
        }
        Out.Zeros(RowLength - std::uint64_t{Width} * 3);
    }
    StoreWholeRows(Buffer.Memory(), Width, Whole, RowLength, Out);
}

// The buffer offset of pixel (X, Y), or nothing when the buffer cannot hold its word.
std::optional<std::size_t> WordOffset(const TMemoryStream& Buffer, const std::uint32_t Width, const std::uint32_t X,
                                      const std::uint32_t Y) {
    const std::uint64_t Offset = (std::uint64_t{Y} * Width + X) * 4;
    if (Offset + 4 > static_cast<std::uint64_t>(Buffer.GetSize())) return std::nullopt;
    return static_cast<std::size_t>(Offset);
}

}  // namespace

TBitmap::TBitmap() {
    SetHeight(0);
    SetWidth(0);
    SetSize(0);
}

TBitmap::~TBitmap() = default;

void TBitmap::SetWidth(const std::uint32_t BM_Width) {
    SetSize(FHeight * BM_Width * 4);
    FWidth = BM_Width;
}

void TBitmap::SetHeight(const std::uint32_t BM_Height) {
    SetSize(BM_Height * FWidth * 4);
    FHeight = BM_Height;
}

void TBitmap::SetSize(const std::uint32_t BM_Size) {
    BM_Raw_Memory.SetSize(BM_Size);
    FSize = BM_Size;
}

void TBitmap::SetPixel(const std::uint32_t X, const std::uint32_t Y, const std::uint32_t Color) {
    if (X >= FWidth) {
        Error_Code = EC_X_POS_GREATER_THEN_WIDTH;
    } else if (Y >= FHeight) {
        Error_Code = EC_Y_POS_GREATER_THEN_HEIGHT;
    } else if (const auto Offset = WordOffset(BM_Raw_Memory, FWidth, X, Y)) {
        StoreWord(BM_Raw_Memory.Memory() + *Offset, Color);
    }
}

std::uint32_t TBitmap::GetPixel(const std::uint32_t X, const std::uint32_t Y) {
    if (X >= FWidth) {
        Error_Code = EC_X_POS_GREATER_THEN_WIDTH;
    } else if (Y >= FHeight) {
        Error_Code = EC_Y_POS_GREATER_THEN_HEIGHT;
    } else if (const auto Offset = WordOffset(BM_Raw_Memory, FWidth, X, Y)) {
        return LoadWord(BM_Raw_Memory.Memory() + *Offset);
    }
    return 0;
}

bool TBitmap::LoadFromFile(const std::string& FileName) { return LoadFile(FileName, TPixelsRead::Converted, {}); }

bool TBitmap::LoadFromFile(const std::string& FileName, const TOpenFileUse& Inspect) {
    return LoadFile(FileName, TPixelsRead::Converted, Inspect);
}

bool TBitmap::LoadHeadersFromFile(const std::string& FileName) { return LoadFile(FileName, TPixelsRead::Skipped, {}); }

bool TBitmap::LoadFile(const std::string& FileName, const TPixelsRead PixelsRead, const TOpenFileUse& Inspect) {
    // A name the system cannot spell is not missing: it names a file that cannot be opened.
    if (!FileName.empty() && !ToPath(FileName)) throw EFOpenError(FileName, "the name is not valid UTF-8");
    if (!FileExists(FileName)) {
        Error_Code = EC_FILE_NOT_FOUND;
        return false;
    }
    const TReadFile File(FileName);
    RefuseBeyondStreamLimit(File.Size());
    // Without the pixels, no byte past the headers is read.
    TBytesInFile Bytes(File, PixelsRead == TPixelsRead::Converted ? TBytesInFile::READ_PIECE : HEADERS_SIZE);
    const bool Loaded = LoadFrom(Bytes, PixelsRead);
    if (Inspect) Inspect(File);
    return Loaded;
}

bool TBitmap::LoadHeadersFromStream(const TStreamRead& Read) {
    TCountedStream Bytes(Read);
    return LoadFrom(Bytes, TPixelsRead::Skipped);
}

bool TBitmap::LoadFromMemory(const std::span<const std::uint8_t> BM_File) {
    TBytesInMemory Bytes(BM_File);
    return LoadFrom(Bytes, TPixelsRead::Converted);
}

bool TBitmap::LoadFrom(TStoredBytes& BM_File, const TPixelsRead PixelsRead) {
    const auto FileSize = static_cast<std::int64_t>(BM_File.Size());
    if (BM_File.Size() < HEADERS_SIZE) {
        BM_FileSize = FileSize;
        Error_Code = EC_NO_FILEHEADER;
        return false;
    }
    const std::uint8_t* const Headers = BM_File.From(0, HEADERS_SIZE).data();
    const auto FileHeader = ParseHeader<TBitmapFileHeader>(Headers, FILE_HEADER_FIELDS);
    const auto InfoHeader = ParseHeader<TBitmapInfoHeader>(Headers, INFO_HEADER_FIELDS);
    // Nothing changes before the outcome is known, so an error raised on the way leaves the bitmap as it was.
    const auto Take = [&](TMemoryStream&& Pixels, const std::uint32_t Width, const std::uint32_t Height) {
        BM_Raw_Memory = std::move(Pixels);
        FWidth = Width;
        FHeight = Height;
        FSize = static_cast<std::uint32_t>(BM_Raw_Memory.GetSize());
        BitmapFileHeader = FileHeader;
        BitmapInfoHeader = InfoHeader;
        BM_FileSize = FileSize;
    };
    const TPixelFormat* const Format = PixelFormatOf(InfoHeader);
    if (const std::uint8_t Rejection = RejectionOf(FileHeader, Format); Rejection != EC_NO_ERRORS) {
        // A refused file leaves no picture, but its headers stay for the report to show why.
        Take(TMemoryStream(), 0, 0);
        Error_Code = Rejection;
        return false;
    }
    const std::optional<TRowLayout> Layout = RowLayoutOf(FileHeader, InfoHeader, *Format);
    const std::uint32_t Width = Layout ? Layout->Width : 0;
    const std::uint32_t Height = Layout ? Layout->Height : 0;
    // Filled aside and swapped in, so an allocation failure leaves the old picture whole. Without the pixels the
    // buffer is still had, untouched, and let go: a picture the load could not hold is refused alike.
    TMemoryStream Pixels;
    Pixels.SetSize(std::int64_t{Width} * Height * 4);
    if (PixelsRead == TPixelsRead::Skipped) Pixels.Clear();
    if (Layout && PixelsRead == TPixelsRead::Converted) ConvertRows(BM_File, *Layout, Pixels);
    Take(std::move(Pixels), Width, Height);
    return true;
}

bool TBitmap::SaveToFile(const std::string& FileName) {
    const std::uint64_t RowLength = StoredRowLength(FWidth);
    const std::uint64_t DataBytes = RowLength * FHeight;
    if (HEADERS_SIZE + DataBytes > std::uint64_t{TMemoryStream::MAX_SIZE}) throw ERangeError();
    const auto BMP24_Size = static_cast<std::uint32_t>(DataBytes);

    TBitmapFileHeader2 FileHeader;
    FileHeader.bfSize     = static_cast<std::uint32_t>(BMP24_Size + HEADERS_SIZE);
    FileHeader.bfReserved = 0;
    FileHeader.bfOffBits  = static_cast<std::uint32_t>(HEADERS_SIZE);

    // biClrUsed and biClrImportant stay as the last file read left them.
    BitmapInfoHeader.biSize          = static_cast<std::uint32_t>(INFO_HEADER_SIZE);
    BitmapInfoHeader.biWidth         = static_cast<std::int32_t>(FWidth);
    BitmapInfoHeader.biHeight        = static_cast<std::int32_t>(FHeight);
    BitmapInfoHeader.biPlanes        = 1;
    BitmapInfoHeader.biBitCount      = WRITTEN_BIT_COUNT;
    BitmapInfoHeader.biCompression   = 0;
    BitmapInfoHeader.biSizeImage     = BMP24_Size;
    BitmapInfoHeader.biXPelsPerMeter = 0;
    BitmapInfoHeader.biYPelsPerMeter = 0;

    // The file goes out a piece at a time through a buffer had before the file is touched.
    TMemoryStream Piece;
    Piece.SetSize(std::min<std::int64_t>(FileHeader.bfSize, SAVE_PIECE));
    ReplaceWholeFile(FileName, FileHeader.bfSize, [&](TFileSink& Sink) {
        TPieceWriter Out(Sink, Piece);
        WriteHeaders(Out.Next(HEADERS_SIZE), FileHeader, BitmapInfoHeader);
        StoreRows(BM_Raw_Memory, FWidth, FHeight, RowLength, Out);
        Out.Flush();
    });
    return true;
}
