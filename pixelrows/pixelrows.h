#pragma once

#include <cstddef>
#include <cstdint>

// The loops over pixel rows that the load, the save and the drawing spend their time in, each kept with every
// instruction set's version beside its plain one. Each function takes the widest vectors the processor and
// BMPV_VECTORS allow (cpufeatures.h) and plain code for the rest, and gives the same bytes whichever it takes;
// the format and the drawing call them a row at a time and hold no vector code of their own.

// Width stored 24-bit pixels at Stored into pixel words at Words, reading no byte after those pixels.
void ConvertStoredRow24(const std::uint8_t* Stored, std::uint8_t* Words, std::uint32_t Width);

// Width pixel words at Words into stored 24-bit pixels at Stored, from the right end of the row to its left,
// writing no byte outside those pixels.
void StoreRowPixels24(const std::uint8_t* Words, std::uint8_t* Stored, std::uint32_t Width);

// Rows First - 1 down to Last of a buffer of pixel words Width to a row, each as a stored row of RowLength bytes:
// its 24-bit pixels, then zero fill bytes. The rows go to Out one after another, the buffer's lower rows first, as
// a file stores them.
void StoreRowsWithFill24(const std::uint8_t* Words, std::uint32_t Width, std::uint32_t First, std::uint32_t Last,
                         std::uint64_t RowLength, std::uint8_t* Out);

// One pixel word over Count places from Words on.
void FillWords(std::uint8_t* Words, std::size_t Count, std::uint32_t Word);

// Sums of bytes 0, 1 and 2 of some pixel words, two to a 32-bit half: Even holds bytes 0 and 2 in its low and high
// 16-bit lanes, Odd bytes 1 and 3. A lane holds 257 x 255 without carrying, so up to LANE_ROWS words may be summed
// so; byte 3 is summed only because it costs nothing, and never used.
struct TByteSums {
    std::uint32_t Even = 0;
    std::uint32_t Odd = 0;

    void Add(const std::uint32_t Word) {
        Even += Word & 0x00FF00FFu;
        Odd += Word >> 8 & 0x00FF00FFu;
    }
    void Add(const TByteSums Sums) {
        Even += Sums.Even;
        Odd += Sums.Odd;
    }
    std::uint32_t Byte0() const { return Even & 0xFFFFu; }
    std::uint32_t Byte1() const { return Odd & 0xFFFFu; }
    std::uint32_t Byte2() const { return Even >> 16; }
};

// The most words summed in lanes: the rows of a column sum, and the words of a cell its column sums add up to.
inline constexpr std::uint64_t LANE_ROWS = 256;

// The two halves of the sums of a run of columns, column C's in Even[C] and Odd[C].
struct TColumnSums {
    std::uint32_t* Even;
    std::uint32_t* Odd;
};

// The columns one step of the widest column sums takes.
inline constexpr std::size_t COLUMN_SUM_STEP = 2 * 32 / 4;

// The sums of Count columns of words down Rows rows, Stride bytes apart, at most LANE_ROWS rows so that no lane
// carries, into Columns.
void SumColumns(const std::uint8_t* Words, std::uint64_t Stride, std::uint64_t Rows, std::size_t Count,
                TColumnSums Columns);
