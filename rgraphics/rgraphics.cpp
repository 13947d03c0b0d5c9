#include "rgraphics.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "cpufeatures.h"
#include "errors.h"
#include "sysutils.h"

#if BMPV_X86_VECTORS
#include <immintrin.h>
#endif

// A file's bytes for a load: in memory, or read from the file a piece at a time.
class TStoredBytes {
public:
    virtual ~TStoredBytes() = default;
    virtual std::uint64_t Size() const = 0;
    // The most that From may be asked for at once.
    virtual std::size_t PieceSize() const = 0;
    // The bytes from Offset on: at least Count of them, all inside the file, and any more at hand.
    // Valid until the next call.
    virtual std::span<const std::uint8_t> From(std::uint64_t Offset, std::size_t Count) = 0;
};

namespace {

// The save's piece: a few writes for a large file, and a buffer that stays in the cache while it fills.
constexpr std::int64_t SAVE_PIECE = std::int64_t{1} << 20;

std::uint16_t GetU16(const std::uint8_t* Bytes) {
    return static_cast<std::uint16_t>(Bytes[0] | Bytes[1] << 8);
}

std::uint32_t GetU32(const std::uint8_t* Bytes) {
    return std::uint32_t{Bytes[0]} | std::uint32_t{Bytes[1]} << 8 | std::uint32_t{Bytes[2]} << 16 |
           std::uint32_t{Bytes[3]} << 24;
}

std::int32_t GetI32(const std::uint8_t* Bytes) { return static_cast<std::int32_t>(GetU32(Bytes)); }

void PutU16(std::uint8_t*& Out, const std::uint16_t Value) {
    *Out++ = static_cast<std::uint8_t>(Value);
    *Out++ = static_cast<std::uint8_t>(Value >> 8);
}

void PutU32(std::uint8_t*& Out, const std::uint32_t Value) {
    for (int Shift = 0; Shift < 32; Shift += 8) *Out++ = static_cast<std::uint8_t>(Value >> Shift);
}

void PutI32(std::uint8_t*& Out, const std::int32_t Value) { PutU32(Out, static_cast<std::uint32_t>(Value)); }

// Pixel words lie in the buffer least significant byte first, whatever the host's byte order.
// On a little-endian host that is the host's own order, and one move does.
std::uint32_t LoadWord(const std::uint8_t* Bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t Word;
        std::memcpy(&Word, Bytes, 4);
        return Word;
    }
    return GetU32(Bytes);
}

void StoreWord(std::uint8_t* Bytes, const std::uint32_t Word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(Bytes, &Word, 4);
        return;
    }
    Bytes[0] = static_cast<std::uint8_t>(Word);
    Bytes[1] = static_cast<std::uint8_t>(Word >> 8);
    Bytes[2] = static_cast<std::uint8_t>(Word >> 16);
    Bytes[3] = static_cast<std::uint8_t>(Word >> 24);
}

TBitmapFileHeader ParseFileHeader(const std::uint8_t* Bytes) {
    TBitmapFileHeader Header;
    Header.bfType     = GetU16(Bytes + 0);
    Header.bfSize     = GetU32(Bytes + 2);
    Header.bfReserved = GetU32(Bytes + 6);
    Header.bfOffBits  = GetU32(Bytes + 10);
    return Header;
}

TBitmapInfoHeader ParseInfoHeader(const std::uint8_t* Bytes) {
    TBitmapInfoHeader Header;
    Header.biSize          = GetU32(Bytes + 0);
    Header.biWidth         = GetI32(Bytes + 4);
    Header.biHeight        = GetI32(Bytes + 8);
    Header.biPlanes        = GetU16(Bytes + 12);
    Header.biBitCount      = GetU16(Bytes + 14);
    Header.biCompression   = GetU32(Bytes + 16);
    Header.biSizeImage     = GetU32(Bytes + 20);
    Header.biXPelsPerMeter = GetI32(Bytes + 24);
    Header.biYPelsPerMeter = GetI32(Bytes + 28);
    Header.biClrUsed       = GetU32(Bytes + 32);
    Header.biClrImportant  = GetU32(Bytes + 36);
    return Header;
}

void WriteHeaders(std::uint8_t* Out, const TBitmapFileHeader2& FileHeader, const TBitmapInfoHeader& Info) {
    *Out++ = 'B';
    *Out++ = 'M';
    PutU32(Out, FileHeader.bfSize);
    PutU32(Out, FileHeader.bfReserved);
    PutU32(Out, FileHeader.bfOffBits);
    PutU32(Out, Info.biSize);
    PutI32(Out, Info.biWidth);
    PutI32(Out, Info.biHeight);
    PutU16(Out, Info.biPlanes);
    PutU16(Out, Info.biBitCount);
    PutU32(Out, Info.biCompression);
    PutU32(Out, Info.biSizeImage);
    PutI32(Out, Info.biXPelsPerMeter);
    PutI32(Out, Info.biYPelsPerMeter);
    PutU32(Out, Info.biClrUsed);
    PutU32(Out, Info.biClrImportant);
}

#if BMPV_X86_VECTORS
// The bytes of one SSSE3 load or store, and of one 128-bit lane of AVX2.
constexpr std::uint32_t VECTOR_BYTES = 16;
// The stored pixels a load starting at one reaches into: a step of the row converters may start only where the
// row holds that many pixels from its last load on, so that no load reads past the row's pixels.
constexpr std::uint32_t PIXELS_UNDER_LOAD = (VECTOR_BYTES + 2) / 3;

// Four stored pixels into four words: a shuffle spreads their 12 bytes, two multiply-adds sum each word's
// bytes, and (sum * 21846) >> 16 equals sum / 3 for every sum up to 765. Reads 16 bytes.
BMPV_TARGET_SSSE3 inline void ConvertFourPixels(const std::uint8_t* const Stored, std::uint8_t* const Words) {
    const __m128i Spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i Bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Stored)), Spread);
    const __m128i Sum = _mm_madd_epi16(_mm_maddubs_epi16(Bytes, _mm_set1_epi8(1)), _mm_set1_epi16(1));
    const __m128i Mean = _mm_mulhi_epu16(Sum, _mm_set1_epi16(21846));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Words), _mm_or_si128(Bytes, _mm_slli_epi32(Mean, 24)));
}

// Eight pixels a step, so that two independent halves keep the core busy while the memory streams.
// Returns how many pixels it converted.
BMPV_TARGET_SSSE3 std::uint32_t ConvertStoredRowSsse3(const std::uint8_t* const Stored, std::uint8_t* const Words,
                                                          const std::uint32_t Width) {
    constexpr std::uint32_t LAST_LOAD = 4;  // the pixel the second half's load starts at
    std::uint32_t X = 0;
    for (; X + LAST_LOAD + PIXELS_UNDER_LOAD <= Width; X += 8) {
        ConvertFourPixels(Stored + std::size_t{X} * 3, Words + std::size_t{X} * 4);
        ConvertFourPixels(Stored + std::size_t{X} * 3 + 12, Words + std::size_t{X} * 4 + 16);
    }
    return X;
}

// The same eight pixels a step with AVX2, each 128-bit lane taking four, sixteen pixels a step. A copy, not a
// template with the SSSE3 code: each is compiled for its own instruction set, and the compilers inline
// intrinsics only into a function of that set.
BMPV_TARGET_AVX2 inline void ConvertEightPixels(const std::uint8_t* const Stored, std::uint8_t* const Words) {
    const __m256i Spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i Raw = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Stored))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(Stored + 12)), 1);
    const __m256i Bytes = _mm256_shuffle_epi8(Raw, Spread);
    const __m256i Sum = _mm256_madd_epi16(_mm256_maddubs_epi16(Bytes, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
    const __m256i Mean = _mm256_mulhi_epu16(Sum, _mm256_set1_epi16(21846));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Words), _mm256_or_si256(Bytes, _mm256_slli_epi32(Mean, 24)));
}

BMPV_TARGET_AVX2 std::uint32_t ConvertStoredRowAvx2(const std::uint8_t* const Stored, std::uint8_t* const Words,
                                                    const std::uint32_t Width) {
    constexpr std::uint32_t LAST_LOAD = 12;  // the pixel the second half's upper lane is loaded from
    std::uint32_t X = 0;
    for (; X + LAST_LOAD + PIXELS_UNDER_LOAD <= Width; X += 16) {
        ConvertEightPixels(Stored + std::size_t{X} * 3, Words + std::size_t{X} * 4);
        ConvertEightPixels(Stored + std::size_t{X} * 3 + 24, Words + std::size_t{X} * 4 + 32);
    }
    return X;
}

// Four pixel words a step into 12 stored bytes, from the right end of the row to its left: the save reads the
// buffer's rows last to first, and a buffer read backwards throughout streams faster than one whose rows go
// backwards but are each read forwards. The 16-byte store's first 4 bytes are rewritten by the next step or
// the caller. Returns the first pixel it converted.
BMPV_TARGET_SSSE3 std::uint32_t StoreRowPixelsSsse3(const std::uint8_t* const Words, std::uint8_t* const Stored,
                                                        const std::uint32_t Width) {
    constexpr std::uint32_t GROUP = 4;
    // Where the store starts before the group's pixels, and the pixels of the row that must lie before the group
    // so that it never writes before the row.
    constexpr std::uint32_t LEAD = VECTOR_BYTES - 3 * GROUP;
    constexpr std::uint32_t PIXELS_BEFORE = (LEAD + 2) / 3;
    const __m128i Pack = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14);
    std::uint32_t X = Width;
    for (; X >= GROUP + PIXELS_BEFORE; X -= GROUP) {
        const __m128i In = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Words + std::size_t{X - GROUP} * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Stored + std::size_t{X - GROUP} * 3 - LEAD),
                         _mm_shuffle_epi8(In, Pack));
    }
    return X;
}
#endif

// A row of 24-bit pixels: the widest vectors the processor has, then narrower ones and single pixels for what
// remains of the row.
void ConvertStoredRow(const std::uint8_t* Stored, std::uint8_t* Words, const std::uint32_t Width) {
    std::uint32_t X = 0;
#if BMPV_X86_VECTORS
    if (CpuHasAvx2()) X = ConvertStoredRowAvx2(Stored, Words, Width);
    if (CpuHasSsse3()) X += ConvertStoredRowSsse3(Stored + std::size_t{X} * 3, Words + std::size_t{X} * 4, Width - X);
#endif
    for (Stored += std::size_t{X} * 3, Words += std::size_t{X} * 4; X < Width; ++X, Stored += 3, Words += 4)
        StoreWord(Words, COLOR24RGB_TO_COLOR_32ABGR(TPixel_24RGB{Stored[0], Stored[1], Stored[2]}));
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
constexpr TPixelFormat PIXEL_FORMATS[] = {{WRITTEN_BIT_COUNT, PIXEL_24_BYTES, ConvertStoredRow}};
constexpr std::size_t MAX_PIXEL_BYTES = 4;
static_assert(std::ranges::all_of(PIXEL_FORMATS, [](const TPixelFormat& Format) {
    return Format.BytesPerPixel > 0 && Format.BytesPerPixel <= MAX_PIXEL_BYTES;
}));

// The format of a file with this info header, or nothing where the load refuses it: only uncompressed rows of a
// listed bit count behind an info header at least as long as the one read are taken.
const TPixelFormat* PixelFormatOf(const TBitmapInfoHeader& Info) {
    if (Info.biCompression != 0 || Info.biSize < INFO_HEADER_SIZE) return nullptr;
    const auto Found = std::ranges::find(PIXEL_FORMATS, Info.biBitCount, &TPixelFormat::BitCount);
    return Found != std::end(PIXEL_FORMATS) ? Found : nullptr;
}

// The code a file is refused with, or EC_NO_ERRORS for one this reader takes.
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

// The one place that decides the geometry of a file of an accepted Format. Nothing for a file that holds no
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

// A file or stream of this many bytes is more than a memory stream could hold: the load refuses it before it looks
// at its bytes, as it could not take it whole.
void RefuseBeyondStreamLimit(const std::uint64_t Size) {
    if (Size > std::uint64_t{TMemoryStream::MAX_SIZE}) throw ERangeError();
}

// A stream's first bytes, as many as the headers take, and the count of all it gave.
class TCountedStream final : public TStoredBytes {
public:
    explicit TCountedStream(const TBitmap::TStreamRead& Read) {
        // Large enough that counting costs little beside reading; it is not kept.
        constexpr std::size_t CHUNK = std::size_t{1} << 16;
        const auto Rest = std::make_unique_for_overwrite<std::uint8_t[]>(CHUNK);
        std::size_t Got = 1;
        while (FKept < FHeaders.size() && (Got = Read(std::span(FHeaders).subspan(FKept))) > 0) FKept += Got;
        FSize = FKept;
        // A stream that ended is not asked again.
        if (Got == 0) return;
        while (const std::size_t Counted = Read({Rest.get(), CHUNK})) {
            FSize += Counted;
            RefuseBeyondStreamLimit(FSize);
        }
    }
    std::uint64_t Size() const override { return FSize; }
    std::size_t PieceSize() const override { return FKept; }
    std::span<const std::uint8_t> From(const std::uint64_t Offset, const std::size_t Count) override {
        if (Offset + Count > FKept) throw std::logic_error("only the headers of a counted stream are kept");
        return std::span<const std::uint8_t>(FHeaders).subspan(static_cast<std::size_t>(Offset), FKept - Offset);
    }

private:
    std::array<std::uint8_t, HEADERS_SIZE> FHeaders{};
    std::size_t FKept = 0;
    std::uint64_t FSize = 0;
};

// One word over Count places: a few stores, then copies of what is already filled, doubling each time.
void FillWords(std::uint8_t* const Words, const std::size_t Count, const std::uint32_t Word) {
    // Short fills make no copy call, and the copies start at 256 bytes, where a call costs little beside them.
    constexpr std::size_t SEED_WORDS = 64;
    const std::size_t Seed = std::min(Count, SEED_WORDS);
    for (std::size_t X = 0; X < Seed; ++X) StoreWord(Words + X * 4, Word);
    for (std::size_t Done = Seed; Done < Count;) {
        const std::size_t Chunk = std::min(Done, Count - Done);
        std::memcpy(Words + Done * 4, Words, Chunk * 4);
        Done += Chunk;
    }
}

class TBytesInMemory final : public TStoredBytes {
public:
    explicit TBytesInMemory(const std::span<const std::uint8_t> File) : FFile(File) {}
    std::uint64_t Size() const override { return FFile.size(); }
    std::size_t PieceSize() const override { return FFile.size(); }
    std::span<const std::uint8_t> From(const std::uint64_t Offset, std::size_t) override {
        return FFile.subspan(static_cast<std::size_t>(Offset));
    }

private:
    std::span<const std::uint8_t> FFile;
};

// Reads a window of the file at a time into a buffer that stays in the cache while its rows are converted,
// so the load keeps no copy of the whole file.
class TBytesInFile final : public TStoredBytes {
public:
    // Large pictures load faster through 1 MiB than through 64 or 256 KiB, and no slower than through the whole file.
    static constexpr std::uint64_t READ_PIECE = std::uint64_t{1} << 20;

    explicit TBytesInFile(const TReadFile& File, const std::uint64_t Window = READ_PIECE)
        : FFile(File), FCapacity(static_cast<std::size_t>(std::min(File.Size(), Window))),
          FWindow(std::make_unique_for_overwrite<std::uint8_t[]>(FCapacity)) {}
    std::uint64_t Size() const override { return FFile.Size(); }
    std::size_t PieceSize() const override { return FCapacity; }
    std::span<const std::uint8_t> From(const std::uint64_t Offset, const std::size_t Count) override {
        if (Offset < FStart || Offset + Count > FStart + FLength) {
            FStart = Offset;
            FLength = static_cast<std::size_t>(std::min<std::uint64_t>(FCapacity, Size() - Offset));
            FFile.ReadExactlyAt(FWindow.get(), FLength, Offset);
        }
        return {FWindow.get() + (Offset - FStart), static_cast<std::size_t>(FStart + FLength - Offset)};
    }

private:
    const TReadFile& FFile;
    std::size_t FCapacity;
    std::unique_ptr<std::uint8_t[]> FWindow;
    std::uint64_t FStart = 0;
    std::size_t FLength = 0;
};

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

// Converts the stored rows First to End, all whole in the file, in file order: as many rows as one piece
// of the file holds at a time.
void ConvertWholeRows(TStoredBytes& Bytes, const TRowLayout& Layout, const std::uint32_t First, const std::uint32_t End,
                      std::uint8_t* const Pixels) {
    const auto RowPixelBytes = static_cast<std::size_t>(Layout.PixelBytes());
    for (std::uint32_t Row = First; Row < End;) {
        const std::uint64_t Offset = Layout.OffsetOfStoredRow(Row);
        if (RowPixelBytes > Bytes.PieceSize()) {
            ConvertPixels(Bytes, Layout, Offset, Layout.Width, BufferRow(Pixels, Layout, Row++));
            continue;
        }
        const std::span<const std::uint8_t> Piece = Bytes.From(Offset, RowPixelBytes);
        const auto Rows = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(End - Row, (Piece.size() - RowPixelBytes) / Layout.RowLength + 1));
        for (std::uint32_t Done = 0; Done < Rows; ++Done, ++Row)
            Layout.ConvertRow(Piece.data() + std::size_t{Done} * Layout.RowLength, BufferRow(Pixels, Layout, Row), Layout.Width);
    }
}

// The rows of a file that ends before its last stored row is complete, their pixels carried in buffer order as
// TCarriedUnit says. Only the first row not whole (stored row Cut) holds bytes of the file; the rows after it in
// the file lie wholly past its end. In a bottom-up file these come first in the buffer, so they are 0, as is
// what comes before the cut row; in a top-down file they repeat the last pixel read.
void FillShortEnd(TStoredBytes& Bytes, const TRowLayout& Layout, const std::uint32_t Cut, std::uint8_t* const Pixels) {
    const std::size_t Width = Layout.Width;
    const std::size_t PixelSize = Layout.BytesPerPixel;
    std::uint8_t* const Words = BufferRow(Pixels, Layout, Cut);
    TCarriedUnit<MAX_PIXEL_BYTES> Pixel;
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

void ConvertRows(TStoredBytes& Bytes, const TRowLayout& Layout, std::uint8_t* const Pixels) {
    const std::uint32_t Whole = Layout.WholeRowsIn(Bytes.Size());
    ConvertWholeRows(Bytes, Layout, 0, Whole, Pixels);
    if (Whole < Layout.Height) FillShortEnd(Bytes, Layout, Whole, Pixels);
}

void StorePixel(const std::uint8_t* const Word, std::uint8_t* const Stored) {
    const TPixel_24RGB Pixel = COLOR_32ABGR_TO_COLOR24RGB(LoadWord(Word));
    Stored[0] = Pixel.RED;
    Stored[1] = Pixel.GREEN;
    Stored[2] = Pixel.BLUE;
}

void StoreRowPixels(const std::uint8_t* const Words, std::uint8_t* const Stored, const std::uint32_t Width) {
    std::uint32_t Done = Width;
#if BMPV_X86_VECTORS
    if (CpuHasSsse3()) Done = StoreRowPixelsSsse3(Words, Stored, Width);
#endif
    for (std::uint32_t X = Done; X-- > 0;) StorePixel(Words + std::size_t{X} * 4, Stored + std::size_t{X} * 3);
}

// A pixel's 3 stored bytes and a zero, in one store; the zero lands where the next pixel or the fill goes.
void StorePixelAndZero(const std::uint8_t* const Word, std::uint8_t* const Stored) {
    const TPixel_24RGB Pixel = COLOR_32ABGR_TO_COLOR24RGB(LoadWord(Word));
    StoreWord(Stored, std::uint32_t{Pixel.RED} | std::uint32_t{Pixel.GREEN} << 8 | std::uint32_t{Pixel.BLUE} << 16);
}

// Gathers a file's bytes in a buffer that stays in the cache, and hands them to the sink a buffer at a time.
class TPieceWriter {
public:
    TPieceWriter(TFileSink& Sink, TMemoryStream& Buffer)
        : FSink(Sink), FBuffer(Buffer.Memory()), FCapacity(static_cast<std::size_t>(Buffer.GetSize())) {}
    std::size_t Capacity() const { return FCapacity; }
    // Room for the next Count bytes, at most the capacity, to be filled before the next call.
    std::uint8_t* Next(const std::size_t Count) {
        if (FUsed + Count > FCapacity) Flush();
        std::uint8_t* const Room = FBuffer + FUsed;
        FUsed += Count;
        return Room;
    }
    void Zeros(std::uint64_t Count) {
        for (; Count > 0;) {
            const auto Piece = static_cast<std::size_t>(std::min<std::uint64_t>(Count, FCapacity));
            std::memset(Next(Piece), 0, Piece);
            Count -= Piece;
        }
    }
    void Flush() {
        if (FUsed > 0) FSink.Write({FBuffer, FUsed});
        FUsed = 0;
    }

private:
    TFileSink& FSink;
    std::uint8_t* FBuffer;
    std::size_t FCapacity;
    std::size_t FUsed = 0;
};

// Rows First - 1 down to Last of a buffer that holds them, each followed by its zero fill bytes, into Out. The
// fill is at most 3 bytes, so each row's last 4 are cleared first and the pixels go over all but the fill.
// A FixedWidth other than 0 is the width as a constant, so that the narrowest rows, which cost more in loop
// overhead than in pixels, lose both loops.
template <std::uint32_t FixedWidth>
void StoreRowsOf(const std::uint8_t* const Words, const std::uint32_t GivenWidth, const std::uint32_t First,
                 const std::uint32_t Last, const std::uint64_t GivenRowLength, std::uint8_t* Out) {
    // Narrower rows are done here pixel by pixel: for them a call into the vector path costs more than it saves.
    constexpr std::uint32_t NARROW = 16;
    const std::uint32_t Width = FixedWidth != 0 ? FixedWidth : GivenWidth;
    const std::uint64_t RowLength = FixedWidth != 0 ? StoredRowLength(FixedWidth) : GivenRowLength;
    const std::size_t WordRowBytes = std::size_t{Width} * 4;
    // Without fill the last pixel's zero would land in the next row.
    const std::uint32_t LastZeroed = RowLength > std::uint64_t{Width} * 3 ? Width : Width - 1;
    for (std::uint32_t Row = First; Row-- > Last; Out += RowLength) {
        const std::uint8_t* const RowWords = Words + Row * WordRowBytes;
        StoreWord(Out + RowLength - 4, 0);
        if (Width >= NARROW) {
            StoreRowPixels(RowWords, Out, Width);
            continue;
        }
        std::uint32_t X = 0;
        for (; X < LastZeroed; ++X) StorePixelAndZero(RowWords + std::size_t{X} * 4, Out + std::size_t{X} * 3);
        if (X < Width) StorePixel(RowWords + std::size_t{X} * 4, Out + std::size_t{X} * 3);
    }
}

void StoreRowsInto(const std::uint8_t* const Words, const std::uint32_t Width, const std::uint32_t First,
                   const std::uint32_t Last, const std::uint64_t RowLength, std::uint8_t* const Out) {
    switch (Width) {
        case 1: return StoreRowsOf<1>(Words, Width, First, Last, RowLength, Out);
        case 2: return StoreRowsOf<2>(Words, Width, First, Last, RowLength, Out);
        case 3: return StoreRowsOf<3>(Words, Width, First, Last, RowLength, Out);
        default: return StoreRowsOf<0>(Words, Width, First, Last, RowLength, Out);
    }
}

// Rows Rows - 1 down to 0, all held by the buffer: as many to a piece as fit, or a piece of pixels at a time.
void StoreWholeRows(const std::uint8_t* const Words, const std::uint32_t Width, const std::uint32_t Rows,
                    const std::uint64_t RowLength, TPieceWriter& Out) {
    if (RowLength <= Out.Capacity()) {
        const auto PerPiece = static_cast<std::uint32_t>(std::min<std::uint64_t>(Out.Capacity() / RowLength, Rows));
        for (std::uint32_t Row = Rows; Row > 0;) {
            const std::uint32_t Count = std::min(Row, PerPiece);
            StoreRowsInto(Words, Width, Row, Row - Count, RowLength,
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
            StoreRowPixels(RowWords + X * 4, Out.Next(std::size_t{Count} * 3), Count);
        }
        Out.Zeros(RowLength - std::uint64_t{Width} * 3);
    }
}

// Writes the stored rows, bottom row of the picture first, reading the buffer in that order with the words it
// cannot supply carried as TCarriedUnit says: the rows it lacks wholly come before any word is read, so they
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
        TCarriedUnit<4> Word;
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

bool TBitmap::LoadFromFile(const std::string& FileName) { return LoadFile(FileName, TPixelsRead::Converted); }

bool TBitmap::LoadHeadersFromFile(const std::string& FileName) { return LoadFile(FileName, TPixelsRead::Skipped); }

bool TBitmap::LoadFile(const std::string& FileName, const TPixelsRead PixelsRead) {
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
    return LoadFrom(Bytes, PixelsRead);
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
    const TBitmapFileHeader FileHeader = ParseFileHeader(Headers);
    const TBitmapInfoHeader InfoHeader = ParseInfoHeader(Headers + FILE_HEADER_SIZE);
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
    if (Layout && PixelsRead == TPixelsRead::Converted) ConvertRows(BM_File, *Layout, Pixels.Memory());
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
