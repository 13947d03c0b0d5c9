#include "pixelrows.h"

#include "cpufeatures.h"
#include "pixels.h"

#if BMPV_X86_VECTORS
#include <immintrin.h>
#endif

// The drawing's column sums, which it adds up into the means of its cells.

namespace {

std::uint64_t SpreadWord(const std::uint32_t Word) {
    return std::uint64_t{Word & 0xFFu} | std::uint64_t{Word & 0xFF00u} << 8 | std::uint64_t{Word & 0xFF0000u} << 16;
}

// Column sums of Count columns down Rows rows, Stride bytes apart.
void SumColumnsPlain(const std::uint8_t* const Words, const std::uint64_t Stride, const std::uint64_t Rows,
                     const std::size_t Count, std::uint64_t* const Columns) {
    for (std::size_t Column = 0; Column < Count; ++Column) {
        std::uint64_t Sum = 0;
        const std::uint8_t* Word = Words + Column * 4;
        for (std::uint64_t Row = 0; Row < Rows; ++Row, Word += Stride) Sum += SpreadWord(LoadWord(Word));
        Columns[Column] = Sum;
    }
}

// Columns a step of the vector sums takes: two loads of words, of 32 bytes with AVX2 and 16 with SSE.
constexpr std::size_t AVX2_STEP_COLUMNS = 2 * 32 / 4;
constexpr std::size_t SSE_STEP_COLUMNS = 2 * 16 / 4;
static_assert(AVX2_STEP_COLUMNS == COLUMN_SUM_STEP);

#if BMPV_X86_VECTORS
// Sixteen columns a step, their sums kept in registers while the rows go by. Each word widened byte for byte
// to 16 bits is its column's four lanes; the in-lane unpacks leave the columns of each 256-bit half in the
// order 0, 1, 4, 5 | 2, 3, 6, 7, put back when the sums are stored.
BMPV_TARGET_AVX2 std::size_t SumColumnsAvx2(const std::uint8_t* const Words, const std::uint64_t Stride,
                                            const std::uint64_t Rows, const std::size_t Count,
                                            std::uint64_t* const Columns) {
    const __m256i Zero = _mm256_setzero_si256();
    std::size_t Column = 0;
    for (; Column + AVX2_STEP_COLUMNS <= Count; Column += AVX2_STEP_COLUMNS) {
        __m256i Sum0 = Zero;
        __m256i Sum1 = Zero;
        __m256i Sum2 = Zero;
        __m256i Sum3 = Zero;
        const std::uint8_t* Row = Words + Column * 4;
        for (std::uint64_t Done = 0; Done < Rows; ++Done, Row += Stride) {
            const __m256i In0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row));
            const __m256i In1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row + 32));
            Sum0 = _mm256_add_epi16(Sum0, _mm256_unpacklo_epi8(In0, Zero));
            Sum1 = _mm256_add_epi16(Sum1, _mm256_unpackhi_epi8(In0, Zero));
            Sum2 = _mm256_add_epi16(Sum2, _mm256_unpacklo_epi8(In1, Zero));
            Sum3 = _mm256_add_epi16(Sum3, _mm256_unpackhi_epi8(In1, Zero));
        }
        auto* const Out = reinterpret_cast<__m256i*>(Columns + Column);
        _mm256_storeu_si256(Out, _mm256_permute2x128_si256(Sum0, Sum1, 0x20));
        _mm256_storeu_si256(Out + 1, _mm256_permute2x128_si256(Sum0, Sum1, 0x31));
        _mm256_storeu_si256(Out + 2, _mm256_permute2x128_si256(Sum2, Sum3, 0x20));
        _mm256_storeu_si256(Out + 3, _mm256_permute2x128_si256(Sum2, Sum3, 0x31));
    }
    return Column;
}

// The same eight columns a step with SSE. A copy, not a template with the AVX2 code: each is compiled for its own
// instruction set, and the compilers inline intrinsics only into a function of that set.
BMPV_TARGET_SSSE3 std::size_t SumColumnsSse(const std::uint8_t* const Words, const std::uint64_t Stride,
                                            const std::uint64_t Rows, const std::size_t Count,
                                            std::uint64_t* const Columns) {
    const __m128i Zero = _mm_setzero_si128();
    std::size_t Column = 0;
    for (; Column + SSE_STEP_COLUMNS <= Count; Column += SSE_STEP_COLUMNS) {
        __m128i Sum0 = Zero;
        __m128i Sum1 = Zero;
        __m128i Sum2 = Zero;
        __m128i Sum3 = Zero;
        const std::uint8_t* Row = Words + Column * 4;
        for (std::uint64_t Done = 0; Done < Rows; ++Done, Row += Stride) {
            const __m128i In0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row));
            const __m128i In1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + 16));
            Sum0 = _mm_add_epi16(Sum0, _mm_unpacklo_epi8(In0, Zero));
            Sum1 = _mm_add_epi16(Sum1, _mm_unpackhi_epi8(In0, Zero));
            Sum2 = _mm_add_epi16(Sum2, _mm_unpacklo_epi8(In1, Zero));
            Sum3 = _mm_add_epi16(Sum3, _mm_unpackhi_epi8(In1, Zero));
        }
        auto* const Out = reinterpret_cast<__m128i*>(Columns + Column);
        _mm_storeu_si128(Out, Sum0);
        _mm_storeu_si128(Out + 1, Sum1);
        _mm_storeu_si128(Out + 2, Sum2);
        _mm_storeu_si128(Out + 3, Sum3);
    }
    return Column;
}
#endif

}  // namespace

void SumColumns(const std::uint8_t* const Words, const std::uint64_t Stride, const std::uint64_t Rows,
                const std::size_t Count, std::uint64_t* const Columns) {
    std::size_t Done = 0;
#if BMPV_X86_VECTORS
    if (CpuHasAvx2()) {
        Done = SumColumnsAvx2(Words, Stride, Rows, Count, Columns);
    } else if (CpuHasSsse3()) {
        Done = SumColumnsSse(Words, Stride, Rows, Count, Columns);
    }
#endif
    SumColumnsPlain(Words + Done * 4, Stride, Rows, Count - Done, Columns + Done);
}
