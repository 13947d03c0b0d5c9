#pragma once

#include <cstddef>
#include <cstdint>

// The loops over pixel rows that the load, the save and the drawing spend their time in, each kept with every
// instruction set's version beside its plain one. Each function takes the widest vectors the processor and
// BMPV_VECTORS allow (cpufeatures.h), chosen once on its first call (kernelchoice.h), and plain code for the rest,
// and gives the same bytes whichever it takes; the format and the drawing call them a row or a strip at a time
// and hold no vector code of their own.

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

// A column's sum keeps the sums of its words' bytes 0, 1, 2 and 3 in the four 16-bit lanes of 64 bits, which
// hold 257 x 255 without carrying; byte 3 is summed only because it costs nothing, and never used.
constexpr std::uint64_t SpreadWord(const std::uint32_t Word) {
    return std::uint64_t{Word & 0xFFu} | std::uint64_t{Word & 0xFF00u} << 8 | std::uint64_t{Word & 0xFF0000u} << 16;
}

constexpr std::uint64_t Lane(const std::uint64_t Sum, const int Byte) { return Sum >> (16 * Byte) & 0xFFFFu; }

// The most words summed in lanes: the rows of a column sum, and the words of a cell its column sums add up to.
inline constexpr std::uint64_t LANE_ROWS = 256;

// The neighbouring columns a group sum may add up, each a divisor of the next.
inline constexpr std::uint32_t COLUMN_GROUPS[] = {1, 2, 4};

// Puts into Sums the lane sums of Groups groups of Group neighbouring columns of words (1, 2 or 4 columns) down
// Rows rows, Stride bytes apart: Sums[g] sums columns g x Group to g x Group + Group - 1. Rows x Group is at most
// LANE_ROWS, so that no lane carries.
void SumColumnGroups(const std::uint8_t* Words, std::uint64_t Stride, std::uint64_t Rows, std::size_t Groups,
                     std::uint32_t Group, std::uint64_t* Sums);

// A cell's mean, (Sum + Count / 2) / Count for each byte, is divided the same way on every path, exactly: the
// dividend times a reciprocal R a little above 1 / Count, truncated. The dividend is below 256 x Count, as Sum is
// at most 255 x Count. R, and with it the product after its own rounding, lies above the true quotient, so
// truncation never falls short of a whole quotient; and the product exceeds the quotient by less than
// 256 x Count x (R - 1 / Count), while a quotient that is not whole lies at least 1 / Count below the next whole
// number. So truncation gives the floor whenever R exceeds 1 / Count by less than 1 / (256 x Count) of itself.
// The lane means' plain code takes R in 32.32 fixed point (excess at most 2^-32, Count at most 4096), their AVX2
// code in single precision (R raised by 2^-20, excess under 2^-19 with the roundings, Count at most 256), and
// the general cells' in double precision (R raised by 2^-50, excess under 2^-49, Count below 2^40).

// Puts into Means the rounded means of Count cells of Words words each, 1 to LANE_ROWS, from the cells' lane
// sums at Sums: byte b of a mean word is the mean of byte b of the cell's words, half up.
void LaneMeans(const std::uint64_t* Sums, std::size_t Count, std::uint32_t Words, std::uint32_t* Means);
