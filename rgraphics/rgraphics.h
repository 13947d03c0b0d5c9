#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "bmpheaders.h"
#include "pixels.h"
#include "tmemorystream.h"

class TReadFile;
class TStoredBytes;

inline constexpr std::uint8_t EC_NO_ERRORS = 0;
inline constexpr std::uint8_t EC_FILE_NOT_FOUND = 1;
inline constexpr std::uint8_t EC_NO_FILEHEADER = 2;
inline constexpr std::uint8_t EC_FILE_IS_NOT_A_BITMAP = 3;
inline constexpr std::uint8_t EC_COLOR_DEPTH_IS_NOT_24 = 4;
inline constexpr std::uint8_t EC_X_POS_GREATER_THEN_WIDTH = 5;
inline constexpr std::uint8_t EC_Y_POS_GREATER_THEN_HEIGHT = 6;

// The row length of 24-bit files written with whole fill pixels, 12 * ceil(W / 4); still read.
constexpr std::uint64_t LegacyRowLength(const std::uint64_t Width) { return (Width + 3) / 4 * 4 * PIXEL_24_BYTES; }

// Size of the pixel rows of a W x H picture as this system writes it, modulo 2^32.
constexpr std::uint32_t DataSize(const std::uint32_t Width, const std::uint32_t Height) {
    return static_cast<std::uint32_t>(StoredRowLength(Width) * Height);
}

// The one rule for what a file or buffer that ends early gives: each unit read in turn (a stored pixel, a pixel
// word) takes the bytes the source still holds at its place and keeps the previous unit's bytes for the rest,
// so past the end every unit repeats the last one read; before the first unit those bytes are 0. Each caller
// applies it in its own order: the load and the drawing in buffer order, top row first; the save in the order
// it writes, bottom row first.
template <std::size_t Size>
class TUnitRepeatedPastEnd {
public:
    // The next unit, from the bytes the source holds from its place on: all it needs, some, or none.
    void Next(const std::span<const std::uint8_t> Supplied) {
        std::copy_n(Supplied.begin(), std::min(Size, Supplied.size()), FBytes.begin());
    }
    const std::array<std::uint8_t, Size>& Bytes() const { return FBytes; }

private:
    std::array<std::uint8_t, Size> FBytes{};
};

// A 24-bit uncompressed BMP image held as packed pixel words, rows top-down.
class TBitmap {
public:
    TBitmap();
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    void SetWidth(std::uint32_t BM_Width);
    std::uint32_t GetWidth() const { return FWidth; }
    void SetHeight(std::uint32_t BM_Height);
    std::uint32_t GetHeight() const { return FHeight; }
    void SetSize(std::uint32_t BM_Size);
    std::uint32_t GetSize() const { return FSize; }
    // Pixel (X, Y), top row 0. Outside the picture: Error_Code := EC_X_/EC_Y_POS_GREATER_THEN_...,
    // nothing changes and GetPixel returns 0.
    void SetPixel(std::uint32_t X, std::uint32_t Y, std::uint32_t Color);
    std::uint32_t GetPixel(std::uint32_t X, std::uint32_t Y);

    // False with Error_Code set for a missing or unacceptable file; runtime errors raise.
    bool LoadFromFile(const std::string& FileName);
    // LoadFromFile, then Inspect given the file the load read, still open: what Inspect reads is the file loaded,
    // even where its name has come to stand for another since. Called once the file has been read, whether it was
    // taken or refused; not where there was no file or the load raised.
    using TOpenFileUse = std::function<void(const TReadFile&)>;
    bool LoadFromFile(const std::string& FileName, const TOpenFileUse& Inspect);
    // The parser behind LoadFromFile, for bytes already in memory: the same result, Error_Code and errors.
    bool LoadFromMemory(std::span<const std::uint8_t> BM_File);
    // LoadFromFile without the pixels, for a report of the file's headers: the result, Error_Code, the headers,
    // BM_FileSize, the width and the height are what LoadFromFile gives, and so are the errors it raises but those
    // of reading the pixels, while only the headers are read and the pixel buffer is left empty (GetSize() 0).
    bool LoadHeadersFromFile(const std::string& FileName);
    // The same for the bytes a stream gives until it ends. Read fills the start of the span it is given and returns
    // how many bytes it put there, 0 at the end. The headers are kept, the rest only counted; a stream longer than
    // a file the load takes raises ERangeError as soon as it has given that many bytes.
    using TStreamRead = std::function<std::size_t(std::span<std::uint8_t>)>;
    bool LoadHeadersFromStream(const TStreamRead& Read);
    bool SaveToFile(const std::string& FileName);

private:
    // What a load makes of the pixels: converts them into the buffer, or only reads the headers.
    enum class TPixelsRead { Converted, Skipped };
    bool LoadFile(const std::string& FileName, TPixelsRead PixelsRead, const TOpenFileUse& Inspect);
    bool LoadFrom(TStoredBytes& BM_File, TPixelsRead PixelsRead);

    std::uint32_t FWidth = 0;
    std::uint32_t FHeight = 0;
    std::uint32_t FSize = 0;

public:
    TMemoryStream BM_Raw_Memory;
    std::uint8_t Error_Code = EC_NO_ERRORS;
    TBitmapFileHeader BitmapFileHeader;
    TBitmapInfoHeader BitmapInfoHeader;
    std::int64_t BM_FileSize = 0;
};
