#pragma once

// Where a file or a pixel buffer ends before the picture does, every byte it cannot supply keeps the value the
// same byte had in the pixel or word read before it, and is 0 before the first. The load, the save and the
// drawing each apply that in their own order and in their own fast way; the references here apply it
// literally, one byte at a time, and share no code with them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bmp_builder.h"
#include "rgraphics.h"

// The words a load makes of a 24-bit File of Width x Height (negative: top-down) whose rows of 4-byte
// multiples start right after the headers: pixel by pixel in buffer order, top row first, each taking what bytes the
// file still has at its place.
inline std::vector<std::uint32_t> LoadedWordsReference(const std::vector<std::uint8_t>& File, const int Width,
                                                       const int Height) {
    const bool TopDown = Height < 0;
    const int Rows = TopDown ? -Height : Height;
    const auto RowLength = static_cast<std::size_t>(RowBytes(static_cast<std::uint64_t>(Width)));
    std::uint8_t Pixel[3] = {0, 0, 0};
    std::vector<std::uint32_t> Words;
    for (int Row = 0; Row < Rows; ++Row) {
        const std::size_t StoredRow = static_cast<std::size_t>(TopDown ? Row : Rows - 1 - Row);
        for (int X = 0; X < Width; ++X) {
            const std::size_t At = HEADER_BYTES + StoredRow * RowLength + static_cast<std::size_t>(X) * 3;
            for (std::size_t Byte = 0; Byte < 3; ++Byte)
                if (At + Byte < File.size()) Pixel[Byte] = File[At + Byte];
            Words.push_back(ExpectedWord(Pixel[0], Pixel[1], Pixel[2]));
        }
    }
    return Words;
}

// The same rule for a file that holds one pixel, the first of its first stored row, whatever size it claims.
struct TOnePixelFile {
    std::uint32_t Height;
    bool TopDown;
    std::uint32_t Pixel;  // the word that pixel makes

    std::uint32_t RowWithThePixel() const { return TopDown ? 0 : Height - 1; }
    // Every word of buffer row Row: the rows the load comes to before the pixel's hold 0, and every word
    // from the pixel on repeats it.
    std::uint32_t WordInRow(const std::uint32_t Row) const { return Row < RowWithThePixel() ? 0 : Pixel; }
};

// Reads word Index of the bitmap's buffer over Word: the bytes the buffer holds replace Word's, the rest stay.
inline void ReadWordOver(const TBitmap& Bitmap, const std::uint64_t Index, std::uint8_t (&Word)[4]) {
    const auto Size = static_cast<std::uint64_t>(Bitmap.BM_Raw_Memory.GetSize());
    for (std::uint64_t Byte = 0; Byte < 4; ++Byte)
        if (Index * 4 + Byte < Size) Word[Byte] = Bitmap.BM_Raw_Memory.Memory()[Index * 4 + Byte];
}

// The stored rows a save writes: word by word in the order the rows are written, bottom row first, each
// word's first 3 bytes, each row followed by its zero fill.
inline std::vector<std::uint8_t> SavedRowsReference(const TBitmap& Bitmap) {
    const std::size_t Width = Bitmap.GetWidth();
    const auto Fill = static_cast<std::size_t>(RowBytes(Width) - 3 * Width);
    std::uint8_t Word[4] = {0, 0, 0, 0};
    std::vector<std::uint8_t> Rows;
    for (std::size_t Row = Bitmap.GetHeight(); Row-- > 0;) {
        for (std::size_t X = 0; X < Width; ++X) {
            ReadWordOver(Bitmap, Row * Width + X, Word);
            Rows.insert(Rows.end(), Word, Word + 3);
        }
        Rows.insert(Rows.end(), Fill, 0);
    }
    return Rows;
}

// The words the drawing takes: every word of the picture in buffer order, top row first.
inline std::vector<std::uint32_t> DrawnWordsReference(const TBitmap& Bitmap) {
    const std::uint64_t Count = std::uint64_t{Bitmap.GetWidth()} * Bitmap.GetHeight();
    std::vector<std::uint32_t> Words;
    Words.reserve(static_cast<std::size_t>(Count));
    std::uint8_t Word[4] = {0, 0, 0, 0};
    for (std::uint64_t Index = 0; Index < Count; ++Index) {
        ReadWordOver(Bitmap, Index, Word);
        Words.push_back(U32At(Word, 0));
    }
    return Words;
}
