/*
 * Predicts from a file's size and header fields whether a load gives an error code, a range error
 * or a picture size. The checks run in order and the first that applies decides.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "bmp_bytes.h"
#include "rgraphics.h"

// What a load should end in, worked out from the header bytes alone.
struct TExpectedLoad {
    std::uint8_t Code = EC_NO_ERRORS;  // EC_NO_ERRORS: accepted (or refused by size, see RangeError)
    bool RangeError = false;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
};

inline TExpectedLoad ExpectedLoadOf(const std::span<const std::uint8_t> File) {
    TExpectedLoad Expected;
    if (File.size() < HEADER_BYTES) {
        Expected.Code = EC_NO_FILEHEADER;
    } else if (File[0] != 'B' || File[1] != 'M') {
        Expected.Code = EC_FILE_IS_NOT_A_BITMAP;
    } else if (U16At(File, 28) != 24 || U32At(File, 30) != 0 || U32At(File, 14) < 40) {
        Expected.Code = EC_COLOR_DEPTH_IS_NOT_24;
    } else {
        const auto Width = static_cast<std::int32_t>(U32At(File, 18));
        const auto Height = static_cast<std::int32_t>(U32At(File, 22));
        // Such a picture counts as accepted, with Width and Height left at 0.
        if (Width <= 0 || Height == 0) return Expected;
        // Widened first, as -2147483648 has no positive counterpart in 32 bits.
        const std::uint64_t Rows = static_cast<std::uint64_t>(std::llabs(std::int64_t{Height}));
        // Four bytes per pixel: 100 x -50 needs 20000. Even the largest product, (2^31 - 1) * 2^31
        // * 4, fits 64 bits.
        if (static_cast<std::uint64_t>(Width) * Rows * 4 > std::uint64_t{TMemoryStream::MAX_SIZE}) {
            Expected.RangeError = true;
        } else {
            Expected.Width = static_cast<std::uint32_t>(Width);
            Expected.Height = static_cast<std::uint32_t>(Rows);
        }
    }
    return Expected;
}
