#include "cpufeatures.h"
#include "pixelrows.h"
#include "pixels.h"

#if BMPV_X86_VECTORS
#include <immintrin.h>
#endif

// The drawing's column sums, which it adds up into the means of its cells.

namespace {

void SumColumnsPlain(const std::uint8_t* const Words, const std::uint64_t Stride, const std::uint64_t Rows,
                     const std::size_t Count, std::uint64_t* const Columns) {
    for (std::size_t Column = 0; Column < Count; ++Column) {
        std::uint64_t Sum = 0;
        const std::uint8_t* Word = Words + Column * 4;
        for (std::uint64_t Row = 0; Row < Rows; ++Row, Word += Stride) Sum += SpreadWord(LoadWord(Word));
        Columns[Column] = Sum;
    }
}

#if BMPV_X86_VECTORS
// A 256-bit register: sixteen columns a step.
struct TAvx2 {
    static constexpr std::size_t BYTES = 32;
    BMPV_TARGET_AVX2 static __m256i Zero() { return _mm256_setzero_si256(); }
    BMPV_TARGET_AVX2 static __m256i Load(const std::uint8_t* const Bytes) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Bytes));
    }
    // Widening unpacks work within each 128-bit half: the low one takes bytes 0-7 of each half, the high 8-15.
    BMPV_TARGET_AVX2 static __m256i WidenLow(const __m256i In) { return _mm256_unpacklo_epi8(In, Zero()); }
    BMPV_TARGET_AVX2 static __m256i WidenHigh(const __m256i In) { return _mm256_unpackhi_epi8(In, Zero()); }
    BMPV_TARGET_AVX2 static __m256i Add16(const __m256i A, const __m256i B) { return _mm256_add_epi16(A, B); }
    // So Low and High hold the columns 0, 1, 4, 5 and 2, 3, 6, 7 of their eight, put back in order here.
    BMPV_TARGET_AVX2 static void StoreColumns(std::uint64_t* const Columns, const __m256i Low, const __m256i High) {
        auto* const Out = reinterpret_cast<__m256i*>(Columns);
        _mm256_storeu_si256(Out, _mm256_permute2x128_si256(Low, High, 0x20));
        _mm256_storeu_si256(Out + 1, _mm256_permute2x128_si256(Low, High, 0x31));
    }
};

// A 128-bit register: eight columns a step.
struct TSse {
    static constexpr std::size_t BYTES = 16;
    BMPV_TARGET_SSSE3 static __m128i Zero() { return _mm_setzero_si128(); }
    BMPV_TARGET_SSSE3 static __m128i Load(const std::uint8_t* const Bytes) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes));
    }
    BMPV_TARGET_SSSE3 static __m128i WidenLow(const __m128i In) { return _mm_unpacklo_epi8(In, Zero()); }
    BMPV_TARGET_SSSE3 static __m128i WidenHigh(const __m128i In) { return _mm_unpackhi_epi8(In, Zero()); }
    BMPV_TARGET_SSSE3 static __m128i Add16(const __m128i A, const __m128i B) { return _mm_add_epi16(A, B); }
    BMPV_TARGET_SSSE3 static void StoreColumns(std::uint64_t* const Columns, const __m128i Low, const __m128i High) {
        auto* const Out = reinterpret_cast<__m128i*>(Columns);
        _mm_storeu_si128(Out, Low);
        _mm_storeu_si128(Out + 1, High);
    }
};
static_assert(2 * TAvx2::BYTES / 4 == COLUMN_SUM_STEP);

namespace avx2 {
using TVector = TAvx2;
#define BMPV_VECTOR_TARGET BMPV_TARGET_AVX2
#include "columnsums_vectors.inc"
#undef BMPV_VECTOR_TARGET
}  // namespace avx2

namespace sse {
using TVector = TSse;
#define BMPV_VECTOR_TARGET BMPV_TARGET_SSSE3
#include "columnsums_vectors.inc"
#undef BMPV_VECTOR_TARGET
}  // namespace sse
#endif

}  // namespace

TSumColumns ColumnSummer() {
#if BMPV_X86_VECTORS
    if (CpuHasAvx2()) return avx2::SumColumnsWithVectors;
    if (CpuHasSsse3()) return sse::SumColumnsWithVectors;
#endif
    return SumColumnsPlain;
}
