#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

// The published BMP layout as the check reads it: the info header versions, the bit counts and the compressions,
// each with what it implies for the rest of the file.

namespace BmpLayout {

inline constexpr std::uint64_t FILE_HEADER = 14;

enum class TFamily { Os2, Windows };

// An info header version by its size, the first field of the header.
struct THeaderVersion {
    std::uint32_t Size;
    std::string_view Name;
    TFamily Family;
};

inline constexpr std::array<THeaderVersion, 8> HEADER_VERSIONS{{
    {12, "OS/2 1.x (BITMAPCOREHEADER)", TFamily::Os2},
    {16, "OS/2 2.x, shortened", TFamily::Os2},
    {40, "BITMAPINFOHEADER", TFamily::Windows},
    {52, "BITMAPV2INFOHEADER", TFamily::Windows},
    {56, "BITMAPV3INFOHEADER", TFamily::Windows},
    {64, "OS/2 2.x (BITMAPCOREHEADER2)", TFamily::Os2},
    {108, "BITMAPV4HEADER", TFamily::Windows},
    {124, "BITMAPV5HEADER", TFamily::Windows},
}};

// The OS/2 1.x header holds 16-bit sizes and a colour table of 3-byte entries; every other one the 40-byte
// header's fields, as far as it reaches, and 4-byte entries.
inline constexpr std::uint32_t CORE_HEADER = 12;
inline constexpr std::uint32_t INFO_HEADER = 40;
// From this size on the masks are fields of the header: red, green and blue at 40, alpha at 52.
inline constexpr std::uint32_t MASKS_IN_HEADER = 52;
inline constexpr std::uint32_t ALPHA_MASK_IN_HEADER = 56;
// A V5 header's profile: its kind at 56 and, at 112 and 116, where its data lies from the header's start.
inline constexpr std::uint32_t V5_HEADER = 124;
inline constexpr std::uint32_t CS_TYPE_AT = 56;
inline constexpr std::uint32_t PROFILE_DATA_AT = 112;
inline constexpr std::uint32_t PROFILE_SIZE_AT = 116;
inline constexpr std::uint32_t LINKED_PROFILE = 0x4C494E4B;    // 'LINK'
inline constexpr std::uint32_t EMBEDDED_PROFILE = 0x4D424544;  // 'MBED'

// Bit counts the format defines: 0 only for JPEG and PNG, 2 from Windows CE, 64 for 16-bit channels.
inline constexpr std::array<std::uint16_t, 9> BIT_COUNTS{0, 1, 2, 4, 8, 16, 24, 32, 64};
inline constexpr std::uint16_t LARGEST_INDEXED = 8;
// A colour table beside direct colours only helps a display of at most 256 colours.
inline constexpr std::uint32_t LARGEST_OPTIMISING_TABLE = 256;

enum class TStream { Rows, Rle, Whole };  // how the pixel data is laid out

// A compression by its value within a header family, and the bit counts it takes.
struct TCompression {
    std::uint32_t Value;
    TFamily Family;
    std::string_view Name;
    std::array<std::uint16_t, 2> BitCounts;  // 0xFFFF: any stored bit count but 0
    TStream Stream;
    std::uint32_t MaskBytes;  // masks after a 40-byte header
    bool TopDownAllowed;
};

inline constexpr std::uint16_t ANY_BIT_COUNT = 0xFFFF;
inline constexpr std::uint16_t NO_BIT_COUNT = 0xFFFE;

inline constexpr std::array<TCompression, 12> COMPRESSIONS{{
    {0, TFamily::Windows, "BI_RGB", {ANY_BIT_COUNT, NO_BIT_COUNT}, TStream::Rows, 0, true},
    {1, TFamily::Windows, "BI_RLE8", {8, NO_BIT_COUNT}, TStream::Rle, 0, false},
    {2, TFamily::Windows, "BI_RLE4", {4, NO_BIT_COUNT}, TStream::Rle, 0, false},
    {3, TFamily::Windows, "BI_BITFIELDS", {16, 32}, TStream::Rows, 12, true},
    {4, TFamily::Windows, "BI_JPEG", {0, NO_BIT_COUNT}, TStream::Whole, 0, false},
    {5, TFamily::Windows, "BI_PNG", {0, NO_BIT_COUNT}, TStream::Whole, 0, false},
    {6, TFamily::Windows, "BI_ALPHABITFIELDS", {16, 32}, TStream::Rows, 16, true},
    {0, TFamily::Os2, "none", {ANY_BIT_COUNT, NO_BIT_COUNT}, TStream::Rows, 0, true},
    {1, TFamily::Os2, "RLE8", {8, NO_BIT_COUNT}, TStream::Rle, 0, false},
    {2, TFamily::Os2, "RLE4", {4, NO_BIT_COUNT}, TStream::Rle, 0, false},
    {3, TFamily::Os2, "Huffman 1D", {1, NO_BIT_COUNT}, TStream::Whole, 0, false},
    {4, TFamily::Os2, "RLE24", {24, NO_BIT_COUNT}, TStream::Rle, 0, false},
}};

// Where uncompressed rows lie: the stored row's length (for 24 bits, rows of whole 3-byte fill pixels where
// biSizeImage says so, as this program once wrote them), and where the last row's pixels and its padding end.
struct TRowsExtent {
    std::uint64_t Rows = 0;
    std::uint64_t RowLength = 0;
    bool Legacy = false;
    std::uint64_t PixelsEnd = 0;  // a file this long holds every pixel; the last row's padding may be left off
    std::uint64_t End = 0;

    std::uint64_t WholeRowsIn(const std::uint64_t FileSize, const std::uint64_t OffBits) const {
        return FileSize >= OffBits ? std::min(Rows, (FileSize - OffBits) / RowLength) : 0;
    }
};

inline TRowsExtent RowsExtentOf(const std::uint64_t OffBits, const std::uint64_t Width, const std::uint64_t Rows,
                                const std::uint32_t BitCount, const std::uint32_t SizeImage) {
    TRowsExtent Extent;
    Extent.Rows = Rows;
    Extent.RowLength = (Width * BitCount + 31) / 32 * 4;
    const std::uint64_t Legacy = (Width + 3) / 4 * 12;
    if (BitCount == 24 && Legacy != Extent.RowLength && Legacy * Rows == SizeImage) {
        Extent.RowLength = Legacy;
        Extent.Legacy = true;
    }
    Extent.End = OffBits + Extent.RowLength * Rows;
    Extent.PixelsEnd = Rows == 0 ? OffBits : Extent.End - Extent.RowLength + (Width * BitCount + 7) / 8;
    return Extent;
}

}  // namespace BmpLayout
