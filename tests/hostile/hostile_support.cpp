/*
 * Builds small 24-bit files in memory and reads back what a loaded bitmap holds, so that tests can
 * set the word computed by WordOf against the one WordAt finds in the buffer.
 */
#include "hostile_support.h"

#include "bmp_bytes.h"

std::vector<std::uint8_t> HeaderClaiming(const std::int32_t Width, const std::int32_t Height,
                                         const std::vector<std::uint8_t>& Pixels) {
    TBmpHeaderFields Header;
    // The size follows the pixels really given, not the claimed picture: 3 pixel bytes give 57
    // whatever the width and height say.
    Header.bfSize = static_cast<std::uint32_t>(54 + Pixels.size());
    Header.biWidth = Width;
    Header.biHeight = Height;
    std::vector<std::uint8_t> Bytes = HeaderBytes(Header);
    Bytes.insert(Bytes.end(), Pixels.begin(), Pixels.end());
    return Bytes;
}

std::vector<std::uint8_t> SmallPicture(const std::int32_t Width, const std::int32_t Height) {
    // Rows are rounded up to a multiple of 4 bytes: a width of 5 needs 15 and takes 16.
    const std::size_t RowLength = (3 * static_cast<std::size_t>(Width) + 3) / 4 * 4;
    std::vector<std::uint8_t> Pixels;
    for (std::int32_t Row = 0; Row < Height; ++Row) {
        for (std::int32_t Byte = 0; Byte < 3 * Width; ++Byte)
            Pixels.push_back(static_cast<std::uint8_t>(Row * 61 + Byte * 7 + 5));
        Pixels.resize(static_cast<std::size_t>(Row + 1) * RowLength, 0);
    }
    return HeaderClaiming(Width, Height, Pixels);
}

std::uint32_t WordOf(const std::uint8_t B0, const std::uint8_t B1, const std::uint8_t B2) {
    // The top byte is the rounded-down mean: 0x10, 0x20, 0x30 give 0x20302010.
    return std::uint32_t{B0} | std::uint32_t{B1} << 8 | std::uint32_t{B2} << 16 | (B0 + B1 + B2) / 3u << 24;
}

// Index is not checked and must be below width * height.
std::uint32_t WordAt(const TBitmap& Bitmap, const std::uint64_t Index) {
    const std::uint8_t* const Bytes = Bitmap.BM_Raw_Memory.Memory() + Index * 4;
    return std::uint32_t{Bytes[0]} | std::uint32_t{Bytes[1]} << 8 | std::uint32_t{Bytes[2]} << 16 |
           std::uint32_t{Bytes[3]} << 24;
}

std::vector<std::uint8_t> BufferOf(const TBitmap& Bitmap) {
    const std::uint8_t* const Bytes = Bitmap.BM_Raw_Memory.Memory();
    return {Bytes, Bytes + Bitmap.BM_Raw_Memory.GetSize()};
}
