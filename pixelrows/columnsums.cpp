#include <algorithm>
#include <array>
#include <utility>

#include "cpufeatures.h"
#include "kernelchoice.h"
#include "pixelrows.h"
#include "pixels.h"

#if BMPV_X86_VECTORS
#include <immintrin.h>
#endif

// The drawing's column sums, which it adds up into the sums of its cells, and the cells' means.

namespace {

void SumColumnGroupsPlain(const std::uint8_t* const Words, const std::uint64_t Stride, const std::uint64_t Rows,
                          const std::size_t Groups, const std::uint32_t Group, std::uint64_t* const Sums) {
    std::fill(Sums, Sums + Groups, std::uint64_t{0});
    const std::uint8_t* Row = Words;
    for (std::uint64_t Done = 0; Done < Rows; ++Done, Row += Stride) {
        for (std::size_t Index = 0; Index < Groups; ++Index) {
            for (std::uint32_t Column = 0; Column < Group; ++Column)
                Sums[Index] += SpreadWord(LoadWord(Row + (Index * Group + Column) * 4));
        }
    }
}

// The exact division of pixelrows.h through a 32.32 fixed-point reciprocal.
void LaneMeansPlain(const std::uint64_t* const Sums, const std::size_t Count, const std::uint32_t Words,
                    std::uint32_t* const Means) {
    const std::uint64_t Reciprocal = (std::uint64_t{1} << 32) / Words + 1;
    const std::uint64_t Half = Words / 2;
    for (std::size_t Cell = 0; Cell < Count; ++Cell) {
        std::uint32_t Mean = 0;
        for (int Byte = 0; Byte < 4; ++Byte)
            Mean |= static_cast<std::uint32_t>((Lane(Sums[Cell], Byte) + Half) * Reciprocal >> 32) << (8 * Byte);
        Means[Cell] = Mean;
    }
}

#if BMPV_X86_VECTORS
// Four cells a step, by the exact division of pixelrows.h in single precision; a dividend below 256 x Words fits
// 16 bits.
BMPV_TARGET_AVX2 __m256i QuotientsAvx2(const __m128i Dividends, const __m256 Inverse) {
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(Dividends)), Inverse));
}

BMPV_TARGET_AVX2 void LaneMeansAvx2(const std::uint64_t* const Sums, const std::size_t Count,
                                    const std::uint32_t Words, std::uint32_t* const Means) {
    const __m256 Inverse = _mm256_set1_ps(static_cast<float>(1.0 / Words * (1.0 + 0x1p-20)));
    const __m256i Half = _mm256_set1_epi16(static_cast<short>(Words / 2));
    // After the packs each 128-bit half holds cells 0, 2 and 1, 3 twice over.
    const __m256i Order = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
    std::size_t Cell = 0;
    for (; Cell + 4 <= Count; Cell += 4) {
        const __m256i Dividends =
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Sums + Cell)), Half);
        const __m256i Packed = _mm256_packus_epi32(QuotientsAvx2(_mm256_castsi256_si128(Dividends), Inverse),
                                                   QuotientsAvx2(_mm256_extracti128_si256(Dividends, 1), Inverse));
        const __m256i Bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(Packed, Packed), Order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Means + Cell), _mm256_castsi256_si128(Bytes));
    }
    LaneMeansPlain(Sums + Cell, Count - Cell, Words, Means + Cell);
}

// GCC 12's AVX-512 intrinsics pass an undefined register as the unused mask source, which its own uninitialised
// value warning takes for a fault (fixed in later releases).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// A 512-bit register: eight groups' sums, and sixteen words.
struct TAvx512 {
    using TRegister = __m512i;
    static constexpr std::size_t BYTES = 64;
    BMPV_TARGET_AVX512 static void Widen(const std::uint8_t* const Bytes, __m512i* const Sums) {
        Sums[0] = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Bytes)));
        Sums[1] = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Bytes + 32)));
    }
    BMPV_TARGET_AVX512 static __m512i Pairs(const std::uint8_t* const Bytes) {
        // Bytes 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15 of each 128-bit lane.
        const __m512i Beside = _mm512_setr4_epi32(0x05010400, 0x07030602, 0x0D090C08, 0x0F0B0E0A);
        const __m512i In = _mm512_loadu_si512(Bytes);
        return _mm512_maddubs_epi16(_mm512_shuffle_epi8(In, Beside), _mm512_set1_epi8(1));
    }
    // Each 128-bit lane adds its own pairs, which leaves the fours in the order 0, 4, 1, 5, 2, 6, 3, 7.
    BMPV_TARGET_AVX512 static __m512i Quads(const __m512i First, const __m512i Next) {
        const __m512i Fours = _mm512_add_epi16(_mm512_unpacklo_epi64(First, Next), _mm512_unpackhi_epi64(First, Next));
        return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), Fours);
    }
    BMPV_TARGET_AVX512 static __m512i Add16(const __m512i A, const __m512i B) { return _mm512_add_epi16(A, B); }
    BMPV_TARGET_AVX512 static __m512i LoadSums(const std::uint64_t* const Sums) { return _mm512_loadu_si512(Sums); }
    BMPV_TARGET_AVX512 static void StoreSums(std::uint64_t* const Sums, const __m512i In) {
        _mm512_storeu_si512(Sums, In);
    }
};

// A 256-bit register: four groups' sums, and eight words.
struct TAvx2 {
    using TRegister = __m256i;
    static constexpr std::size_t BYTES = 32;
    // The words of BYTES bytes widened to 16-bit lanes, in their order, as two registers of sums.
    BMPV_TARGET_AVX2 static void Widen(const std::uint8_t* const Bytes, __m256i* const Sums) {
        Sums[0] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes)));
        Sums[1] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + 16)));
    }
    // The sums of each two neighbouring words of BYTES bytes: a shuffle puts each byte beside its neighbour's,
    // and a multiply-add by ones adds them into 16-bit lanes.
    BMPV_TARGET_AVX2 static __m256i Pairs(const std::uint8_t* const Bytes) {
        const __m256i Beside = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                                0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
        const __m256i In = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Bytes));
        return _mm256_maddubs_epi16(_mm256_shuffle_epi8(In, Beside), _mm256_set1_epi8(1));
    }
    // The sums of each four neighbouring words, from the pair sums of eight words and of the next eight. Each
    // 128-bit lane adds its own pairs, which leaves the fours in the order 0, 2, 1, 3.
    BMPV_TARGET_AVX2 static __m256i Quads(const __m256i First, const __m256i Next) {
        const __m256i Fours = _mm256_add_epi16(_mm256_unpacklo_epi64(First, Next), _mm256_unpackhi_epi64(First, Next));
        return _mm256_permute4x64_epi64(Fours, 0xD8);
    }
    BMPV_TARGET_AVX2 static __m256i Add16(const __m256i A, const __m256i B) { return _mm256_add_epi16(A, B); }
    BMPV_TARGET_AVX2 static __m256i LoadSums(const std::uint64_t* const Sums) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Sums));
    }
    BMPV_TARGET_AVX2 static void StoreSums(std::uint64_t* const Sums, const __m256i In) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Sums), In);
    }
};

// A 128-bit register: two groups' sums, and four words.
struct TSse {
    using TRegister = __m128i;
    static constexpr std::size_t BYTES = 16;
    BMPV_TARGET_SSSE3 static void Widen(const std::uint8_t* const Bytes, __m128i* const Sums) {
        const __m128i In = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes));
        Sums[0] = _mm_unpacklo_epi8(In, _mm_setzero_si128());
        Sums[1] = _mm_unpackhi_epi8(In, _mm_setzero_si128());
    }
    BMPV_TARGET_SSSE3 static __m128i Pairs(const std::uint8_t* const Bytes) {
        const __m128i Beside = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
        const __m128i In = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes));
        return _mm_maddubs_epi16(_mm_shuffle_epi8(In, Beside), _mm_set1_epi8(1));
    }
    BMPV_TARGET_SSSE3 static __m128i Quads(const __m128i First, const __m128i Next) {
        return _mm_add_epi16(_mm_unpacklo_epi64(First, Next), _mm_unpackhi_epi64(First, Next));
    }
    BMPV_TARGET_SSSE3 static __m128i Add16(const __m128i A, const __m128i B) { return _mm_add_epi16(A, B); }
    BMPV_TARGET_SSSE3 static __m128i LoadSums(const std::uint64_t* const Sums) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sums));
    }
    BMPV_TARGET_SSSE3 static void StoreSums(std::uint64_t* const Sums, const __m128i In) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Sums), In);
    }
};

namespace avx512 {
using TVector = TAvx512;
#define BMPV_VECTOR_TARGET BMPV_TARGET_AVX512
#include "columnsums_vectors.inc"
#undef BMPV_VECTOR_TARGET
}  // namespace avx512

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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

void SumColumnGroups(const std::uint8_t* const Words, const std::uint64_t Stride, const std::uint64_t Rows,
                     const std::size_t Groups, const std::uint32_t Group, std::uint64_t* const Sums) {
    using TKernel = decltype(&SumColumnGroupsPlain);
    static const TKernel Sum = ChosenKernel<TKernel>({
#if BMPV_X86_VECTORS
        avx512::SumColumnGroupsWithVectors, avx2::SumColumnGroupsWithVectors, sse::SumColumnGroupsWithVectors,
#else
        nullptr, nullptr, nullptr,
#endif
        SumColumnGroupsPlain});
    Sum(Words, Stride, Rows, Groups, Group, Sums);
}

void LaneMeans(const std::uint64_t* const Sums, const std::size_t Count, const std::uint32_t Words,
               std::uint32_t* const Means) {
    using TKernel = decltype(&LaneMeansPlain);
    static const TKernel Mean = ChosenKernel<TKernel>({
#if BMPV_X86_VECTORS
        nullptr, LaneMeansAvx2,
#else
        nullptr, nullptr,
#endif
        nullptr, LaneMeansPlain});
    Mean(Sums, Count, Words, Means);
}
