#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// The stored pixel and the packed pixel word, the conversions between them, and how a word lies in the pixel
// buffer: what the model, the pixel-row kernels and the drawing share.

// The stored pixel, byte for byte as in the file. The field names do not follow the format:
// a standard file keeps blue in RED and red in BLUE.
struct TPixel_24RGB {
    std::uint8_t RED = 0;
    std::uint8_t GREEN = 0;
    std::uint8_t BLUE = 0;
};

struct TPixel_32ABGR {
    std::uint8_t ALPHA = 0;
    std::uint8_t BLUE = 0;
    std::uint8_t GREEN = 0;
    std::uint8_t RED = 0;
};

// 0x00BBGGRR, its low byte shown as red.
using TGraphicsColor = std::int32_t;

// Stored bytes 0, 1, 2 in bits 0-23 of the packed pixel word, their mean (rounded down) in 24-31.
constexpr std::uint32_t COLOR24RGB_TO_COLOR_32ABGR(const TPixel_24RGB Pixel_BMP) {
    TPixel_32ABGR Pixel;
    Pixel.RED = Pixel_BMP.RED;
    Pixel.GREEN = Pixel_BMP.GREEN;
    Pixel.BLUE = Pixel_BMP.BLUE;
    Pixel.ALPHA = static_cast<std::uint8_t>((unsigned{Pixel.RED} + Pixel.GREEN + Pixel.BLUE) / 3);
    return std::uint32_t{Pixel.RED} | std::uint32_t{Pixel.GREEN} << 8 | std::uint32_t{Pixel.BLUE} << 16 |
           std::uint32_t{Pixel.ALPHA} << 24;
}

constexpr TPixel_24RGB COLOR_32ABGR_TO_COLOR24RGB(const std::uint32_t Pixel_Color) {
    return TPixel_24RGB{static_cast<std::uint8_t>(Pixel_Color), static_cast<std::uint8_t>(Pixel_Color >> 8),
                        static_cast<std::uint8_t>(Pixel_Color >> 16)};
}

// Stored byte 2 (red in a standard file) becomes the low byte, shown as red.
constexpr TGraphicsColor COLOR24RGB_TO_TCOLOR(const TPixel_24RGB Pixel_Color) {
    return static_cast<TGraphicsColor>(std::uint32_t{Pixel_Color.RED} << 16 | std::uint32_t{Pixel_Color.GREEN} << 8 |
                                       std::uint32_t{Pixel_Color.BLUE});
}

// Bytes of a stored 24-bit pixel, a TPixel_24RGB.
inline constexpr std::uint32_t PIXEL_24_BYTES = 3;

// Bytes of a stored row whose pixels take PixelBytes: rounded up to a multiple of 4.
constexpr std::uint64_t PaddedRowLength(const std::uint64_t PixelBytes) { return (PixelBytes + 3) / 4 * 4; }

// Bytes of one stored row of W 24-bit pixels: 3 W rounded up to a multiple of 4.
constexpr std::uint64_t StoredRowLength(const std::uint64_t Width) { return PaddedRowLength(PIXEL_24_BYTES * Width); }

// Pixel words lie in the buffer least significant byte first, whatever the host's byte order.
// On a little-endian host that is the host's own order, and one move does.
inline std::uint32_t LoadWord(const std::uint8_t* const Bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t Word;
        std::memcpy(&Word, Bytes, 4);
        return Word;
    }
    return std::uint32_t{Bytes[0]} | std::uint32_t{Bytes[1]} << 8 | std::uint32_t{Bytes[2]} << 16 |
           std::uint32_t{Bytes[3]} << 24;
}

inline void StoreWord(std::uint8_t* const Bytes, const std::uint32_t Word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(Bytes, &Word, 4);
        return;
    }
    Bytes[0] = static_cast<std::uint8_t>(Word);
    Bytes[1] = static_cast<std::uint8_t>(Word >> 8);
    Bytes[2] = static_cast<std::uint8_t>(Word >> 16);
    Bytes[3] = static_cast<std::uint8_t>(Word >> 24);
}

// One stored pixel from the word at Word, and back.
inline void ConvertStoredPixel(const std::uint8_t* const Stored, std::uint8_t* const Word) {
    StoreWord(Word, COLOR24RGB_TO_COLOR_32ABGR(TPixel_24RGB{Stored[0], Stored[1], Stored[2]}));
}

inline void StorePixel(const std::uint8_t* const Word, std::uint8_t* const Stored) {
    const TPixel_24RGB Pixel = COLOR_32ABGR_TO_COLOR24RGB(LoadWord(Word));
    Stored[0] = Pixel.RED;
    Stored[1] = Pixel.GREEN;
    Stored[2] = Pixel.BLUE;
}
