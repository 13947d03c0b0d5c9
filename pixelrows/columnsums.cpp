#include <algorithm>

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
    std::fill(Columns, Columns + Count, std::uint64_t{0});
    const std::uint8_t* Row = Words;
    for (std::uint64_t Done = 0; Done < Rows; ++Done, Row += Stride) {
        for (std::size_t Column = 0; Column < Count; ++Column) Columns[Column] += SpreadWord(LoadWord(Row + Column * 4));
    }
}

#if BMPV_X86_VECTORS
// A 256-bit register: four columns' sums, and sixteen columns of words a step.
struct TAvx2 {
    static constexpr std::size_t BYTES = 32;
    struct TPair {
        __m256i Low;
        __m256i High;
    };
    BMPV_TARGET_AVX2 static __m256i Zero() { return _mm256_setzero_si256(); }
    // The words of BYTES bytes widened to 16-bit lanes, in their order, as two registers of sums.
    BMPV_TARGET_AVX2 static TPair Widen(const std::uint8_t* const Bytes) {
        return {_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes))),
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + 16)))};
    }
    BMPV_TARGET_AVX2 static __m256i Add16(const __m256i A, const __m256i B) { return _mm256_add_epi16(A, B); }
    BMPV_TARGET_AVX2 static __m256i LoadSums(const std::uint64_t* const Sums) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Sums));
    }
    BMPV_TARGET_AVX2 static void StoreSums(std::uint64_t* const Sums, const __m256i In) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Sums), In);
    }
};

// A 128-bit register: two columns' sums, and eight columns of words a step.
struct TSse {
    static constexpr std::size_t BYTES = 16;
    struct TPair {
        __m128i Low;
        __m128i High;
    };
    BMPV_TARGET_SSSE3 static __m128i Zero() { return _mm_setzero_si128(); }
    BMPV_TARGET_SSSE3 static TPair Widen(const std::uint8_t* const Bytes) {
        const __m128i In = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes));
        return {_mm_unpacklo_epi8(In, Zero()), _mm_unpackhi_epi8(In, Zero())};
    }
    BMPV_TARGET_SSSE3 static __m128i Add16(const __m128i A, const __m128i B) { return _mm_add_epi16(A, B); }
    BMPV_TARGET_SSSE3 static __m128i LoadSums(const std::uint64_t* const Sums) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sums));
    }
    BMPV_TARGET_SSSE3 static void StoreSums(std::uint64_t* const Sums, const __m128i In) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Sums), In);
    }
};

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
