#include <cstring>

#include "cpufeatures.h"
#include "pixelrows.h"
#include "pixels.h"

// The drawing's column sums, which it adds up into the means of its cells.

namespace {

void SumColumnsPlain(const std::uint8_t* const Words, const std::uint64_t Stride, const std::uint64_t Rows,
                     const std::size_t Count, const TColumnSums Columns) {
    for (std::size_t Column = 0; Column < Count; ++Column) {
        TByteSums Sum;
        const std::uint8_t* Word = Words + Column * 4;
        for (std::uint64_t Row = 0; Row < Rows; ++Row, Word += Stride) Sum.Add(LoadWord(Word));
        Columns.Even[Column] = Sum.Even;
        Columns.Odd[Column] = Sum.Odd;
    }
}

#if BMPV_X86_VECTORS
// One loop for every vector width, written with the compilers' vector types so that each instruction set's
// function below compiles it for its own registers: each 16-bit lane of a load holds two bytes of a word, so a
// mask keeps its even byte and a shift its odd one, and the sums stay in registers while the rows go by. In a
// little-endian store the lanes of one word are then its column's two sums. Two loads a step, so that two
// independent halves keep the core busy while the memory streams.
template <std::size_t VectorBytes>
[[gnu::always_inline]] inline std::size_t SumColumnsIn(const std::uint8_t* const Words, const std::uint64_t Stride,
                                                      const std::uint64_t Rows, const std::size_t Count,
                                                      const TColumnSums Columns) {
    typedef std::uint16_t TLanes __attribute__((vector_size(VectorBytes)));
    constexpr std::size_t LOAD_COLUMNS = VectorBytes / 4;
    std::size_t Column = 0;
    for (; Column + 2 * LOAD_COLUMNS <= Count; Column += 2 * LOAD_COLUMNS) {
        TLanes Even0{}, Odd0{}, Even1{}, Odd1{};
        const std::uint8_t* Row = Words + Column * 4;
        for (std::uint64_t Done = 0; Done < Rows; ++Done, Row += Stride) {
            TLanes In0, In1;
            std::memcpy(&In0, Row, VectorBytes);
            std::memcpy(&In1, Row + VectorBytes, VectorBytes);
            Even0 += In0 & 0xFF;
            Odd0 += In0 >> 8;
            Even1 += In1 & 0xFF;
            Odd1 += In1 >> 8;
        }
        std::memcpy(Columns.Even + Column, &Even0, VectorBytes);
        std::memcpy(Columns.Even + Column + LOAD_COLUMNS, &Even1, VectorBytes);
        std::memcpy(Columns.Odd + Column, &Odd0, VectorBytes);
        std::memcpy(Columns.Odd + Column + LOAD_COLUMNS, &Odd1, VectorBytes);
    }
    return Column;
}

// Sixteen columns a step.
BMPV_TARGET_AVX2 std::size_t SumColumnsAvx2(const std::uint8_t* const Words, const std::uint64_t Stride,
                                            const std::uint64_t Rows, const std::size_t Count,
                                            const TColumnSums Columns) {
    static_assert(2 * 32 / 4 == COLUMN_SUM_STEP);
    return SumColumnsIn<32>(Words, Stride, Rows, Count, Columns);
}

// Eight columns a step.
BMPV_TARGET_SSSE3 std::size_t SumColumnsSse(const std::uint8_t* const Words, const std::uint64_t Stride,
                                            const std::uint64_t Rows, const std::size_t Count,
                                            const TColumnSums Columns) {
    return SumColumnsIn<16>(Words, Stride, Rows, Count, Columns);
}
#endif

}  // namespace

void SumColumns(const std::uint8_t* const Words, const std::uint64_t Stride, const std::uint64_t Rows,
                const std::size_t Count, const TColumnSums Columns) {
    std::size_t Done = 0;
#if BMPV_X86_VECTORS
    if (CpuHasAvx2()) {
        Done = SumColumnsAvx2(Words, Stride, Rows, Count, Columns);
    } else if (CpuHasSsse3()) {
        Done = SumColumnsSse(Words, Stride, Rows, Count, Columns);
    }
#endif
    SumColumnsPlain(Words + Done * 4, Stride, Rows, Count - Done, {Columns.Even + Done, Columns.Odd + Done});
}
