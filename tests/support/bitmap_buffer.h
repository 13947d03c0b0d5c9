#pragma once

#include <cstdint>
#include <vector>

#include "bmp_bytes.h"
#include "rgraphics.h"

// The bitmap's pixel buffer byte for byte.
inline std::vector<std::uint8_t> BufferOf(const TBitmap& Bitmap) {
    const std::uint8_t* const Bytes = Bitmap.BM_Raw_Memory.Memory();
    return {Bytes, Bytes + Bitmap.BM_Raw_Memory.GetSize()};
}

// Word Index of the buffer, which must hold it.
inline std::uint32_t WordAt(const TBitmap& Bitmap, const std::uint64_t Index) {
    return LittleEndianAt(Bitmap.BM_Raw_Memory.Memory(), static_cast<std::size_t>(Index * 4), 4);
}

// Every whole word the buffer holds, in buffer order.
inline std::vector<std::uint32_t> WordsOf(const TBitmap& Bitmap) {
    std::vector<std::uint32_t> Words(static_cast<std::size_t>(Bitmap.BM_Raw_Memory.GetSize()) / 4);
    for (std::size_t Index = 0; Index < Words.size(); ++Index) Words[Index] = WordAt(Bitmap, Index);
    return Words;
}
