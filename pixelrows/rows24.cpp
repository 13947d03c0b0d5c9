#include "pixelrows.h"

#include <algorithm>
#include <cstring>

#include "cpufeatures.h"
#include "kernelchoice.h"
#include "pixels.h"

#if BMPV_X86_VECTORS
#include <immintrin.h>
#endif

// Stored 24-bit rows into pixel words for the load, and back for the save.

namespace {

// A row's vector work: converts or stores the pixels it can and returns the end of the run of pixels it leaves
// to the plain code (a converter's first pixel left, a store's first pixel done).
using TRowKernel = std::uint32_t (*)(const std::uint8_t* From, std::uint8_t* To, std::uint32_t Width);

#if BMPV_X86_VECTORS
// The bytes of one SSSE3 load or store, and of one 128-bit lane of AVX2.
constexpr std::uint32_t VECTOR_BYTES = 16;
// The stored pixels a load starting at one reaches into: a step of the row converters may start only where the
// row holds that many pixels from its last load on, so that no load reads past the row's pixels.
constexpr std::uint32_t PIXELS_UNDER_LOAD = (VECTOR_BYTES + 2) / 3;

// Stored pixels into words, four to each 128-bit lane: a shuffle spreads their 12 bytes, two multiply-adds sum
// each word's bytes, and (sum * 21846) >> 16 equals sum / 3 for every sum up to 765.
struct TRowsSsse3 {
    using TRegister = __m128i;
    static constexpr std::uint32_t PIXELS = 4;
    // The register's pixels; reads 16 bytes.
    BMPV_TARGET_SSSE3 static __m128i Load(const std::uint8_t* const Stored) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Stored));
    }
    BMPV_TARGET_SSSE3 static void Convert(const __m128i Raw, std::uint8_t* const Words) {
        const __m128i Spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        const __m128i Bytes = _mm_shuffle_epi8(Raw, Spread);
        const __m128i Sum = _mm_madd_epi16(_mm_maddubs_epi16(Bytes, _mm_set1_epi8(1)), _mm_set1_epi16(1));
        const __m128i Mean = _mm_mulhi_epu16(Sum, _mm_set1_epi16(21846));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Words), _mm_or_si128(Bytes, _mm_slli_epi32(Mean, 24)));
    }
};

struct TRowsAvx2 {
    using TRegister = __m256i;
    static constexpr std::uint32_t PIXELS = 8;
    // Four pixels in each lane, the upper lane's loaded from pixel 4 on; reads 28 bytes.
    BMPV_TARGET_AVX2 static __m256i Load(const std::uint8_t* const Stored) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Stored))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(Stored + 12)), 1);
    }
    BMPV_TARGET_AVX2 static void Convert(const __m256i Raw, std::uint8_t* const Words) {
        const __m256i Spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                                0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        const __m256i Bytes = _mm256_shuffle_epi8(Raw, Spread);
        const __m256i Sum =
            _mm256_madd_epi16(_mm256_maddubs_epi16(Bytes, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
        const __m256i Mean = _mm256_mulhi_epu16(Sum, _mm256_set1_epi16(21846));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Words), _mm256_or_si256(Bytes, _mm256_slli_epi32(Mean, 24)));
    }
};

namespace ssse3 {
using TRows = TRowsSsse3;
#define BMPV_VECTOR_TARGET BMPV_TARGET_SSSE3
#include "rows24_vectors.inc"
#undef BMPV_VECTOR_TARGET
}  // namespace ssse3

namespace avx2 {
using TRows = TRowsAvx2;
#define BMPV_VECTOR_TARGET BMPV_TARGET_AVX2
#include "rows24_vectors.inc"
#undef BMPV_VECTOR_TARGET
}  // namespace avx2

// AVX2 for the most of a row, SSSE3 for most of the rest.
BMPV_TARGET_AVX2 std::uint32_t ConvertStoredRowAvx2(const std::uint8_t* const Stored, std::uint8_t* const Words,
                                                    const std::uint32_t Width) {
    const std::uint32_t X = avx2::ConvertStoredRowWithVectors(Stored, Words, Width);
    return X + ssse3::ConvertStoredRowWithVectors(Stored + std::size_t{X} * 3, Words + std::size_t{X} * 4, Width - X);
}

// Four pixel words a step into 12 stored bytes, from the right end of the row to its left: the save reads the
// buffer's rows last to first, and a buffer read backwards throughout streams faster than one whose rows go
// backwards but are each read forwards. The 16-byte store's first 4 bytes are rewritten by the next step or
// the caller. Returns the first pixel it converted.
BMPV_TARGET_SSSE3 std::uint32_t StoreRowPixelsSsse3(const std::uint8_t* const Words, std::uint8_t* const Stored,
                                                        const std::uint32_t Width) {
    constexpr std::uint32_t GROUP = 4;
    // Where the store starts before the group's pixels, and the pixels of the row that must lie before the group
    // so that it never writes before the row.
    constexpr std::uint32_t LEAD = VECTOR_BYTES - 3 * GROUP;
    constexpr std::uint32_t PIXELS_BEFORE = (LEAD + 2) / 3;
    const __m128i Pack = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14);
    std::uint32_t X = Width;
    for (; X >= GROUP + PIXELS_BEFORE; X -= GROUP) {
        const __m128i In = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Words + std::size_t{X - GROUP} * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Stored + std::size_t{X - GROUP} * 3 - LEAD),
                         _mm_shuffle_epi8(In, Pack));
    }
    return X;
}
#endif

// The plain code's share of a row's vector work: no pixel converted, every pixel left to store.
std::uint32_t NoPixels(const std::uint8_t*, std::uint8_t*, std::uint32_t) { return 0; }
std::uint32_t AllPixelsLeft(const std::uint8_t*, std::uint8_t*, const std::uint32_t Width) { return Width; }

}  // namespace

// The widest vectors the processor has, then narrower ones and single pixels for what remains of the row.
void ConvertStoredRow24(const std::uint8_t* Stored, std::uint8_t* Words, const std::uint32_t Width) {
    static const TRowKernel Convert = ChosenKernel<TRowKernel>({
#if BMPV_X86_VECTORS
        nullptr, ConvertStoredRowAvx2, ssse3::ConvertStoredRowWithVectors,
#else
        nullptr, nullptr, nullptr,
#endif
        NoPixels});
    std::uint32_t X = Convert(Stored, Words, Width);
    for (Stored += std::size_t{X} * 3, Words += std::size_t{X} * 4; X < Width; ++X, Stored += 3, Words += 4)
        ConvertStoredPixel(Stored, Words);
}

void StoreRowPixels24(const std::uint8_t* const Words, std::uint8_t* const Stored, const std::uint32_t Width) {
    static const TRowKernel Store = ChosenKernel<TRowKernel>({
#if BMPV_X86_VECTORS
        nullptr, StoreRowPixelsSsse3, StoreRowPixelsSsse3,
#else
        nullptr, nullptr, nullptr,
#endif
        AllPixelsLeft});
    for (std::uint32_t X = Store(Words, Stored, Width); X-- > 0;)
        StorePixel(Words + std::size_t{X} * 4, Stored + std::size_t{X} * 3);
}

namespace {

// A pixel's 3 stored bytes and a zero, in one store; the zero lands where the next pixel or the fill goes.
void StorePixelAndZero(const std::uint8_t* const Word, std::uint8_t* const Stored) {
    const TPixel_24RGB Pixel = COLOR_32ABGR_TO_COLOR24RGB(LoadWord(Word));
    StoreWord(Stored, std::uint32_t{Pixel.RED} | std::uint32_t{Pixel.GREEN} << 8 | std::uint32_t{Pixel.BLUE} << 16);
}

// The fill is at most 3 bytes, so each row's last 4 are cleared first and the pixels go over all but the fill.
// A FixedWidth other than 0 is the width as a constant, so that the narrowest rows, which cost more in loop
// overhead than in pixels, lose both loops.
template <std::uint32_t FixedWidth>
void StoreRowsOf(const std::uint8_t* const Words, const std::uint32_t GivenWidth, const std::uint32_t First,
                 const std::uint32_t Last, const std::uint64_t GivenRowLength, std::uint8_t* Out) {
    // Narrower rows are done here pixel by pixel: for them a call into the vector path costs more than it saves.
    constexpr std::uint32_t NARROW = 16;
    const std::uint32_t Width = FixedWidth != 0 ? FixedWidth : GivenWidth;
    const std::uint64_t RowLength = FixedWidth != 0 ? StoredRowLength(FixedWidth) : GivenRowLength;
    const std::size_t WordRowBytes = std::size_t{Width} * 4;
    // Without fill the last pixel's zero would land in the next row.
    const std::uint32_t LastZeroed = RowLength > std::uint64_t{Width} * 3 ? Width : Width - 1;
    for (std::uint32_t Row = First; Row-- > Last; Out += RowLength) {
        const std::uint8_t* const RowWords = Words + Row * WordRowBytes;
        StoreWord(Out + RowLength - 4, 0);
        if (Width >= NARROW) {
            StoreRowPixels24(RowWords, Out, Width);
            continue;
        }
        std::uint32_t X = 0;
        for (; X < LastZeroed; ++X) StorePixelAndZero(RowWords + std::size_t{X} * 4, Out + std::size_t{X} * 3);
        if (X < Width) StorePixel(RowWords + std::size_t{X} * 4, Out + std::size_t{X} * 3);
    }
}

}  // namespace

void StoreRowsWithFill24(const std::uint8_t* const Words, const std::uint32_t Width, const std::uint32_t First,
                         const std::uint32_t Last, const std::uint64_t RowLength, std::uint8_t* const Out) {
    switch (Width) {
        case 1: return StoreRowsOf<1>(Words, Width, First, Last, RowLength, Out);
        case 2: return StoreRowsOf<2>(Words, Width, First, Last, RowLength, Out);
        case 3: return StoreRowsOf<3>(Words, Width, First, Last, RowLength, Out);
        default: return StoreRowsOf<0>(Words, Width, First, Last, RowLength, Out);
    }
}

// A few stores, then copies of what is already filled, doubling each time.
void FillWords(std::uint8_t* const Words, const std::size_t Count, const std::uint32_t Word) {
    // Short fills make no copy call, and the copies start at 256 bytes, where a call costs little beside them.
    constexpr std::size_t SEED_WORDS = 64;
    const std::size_t Seed = std::min(Count, SEED_WORDS);
    for (std::size_t X = 0; X < Seed; ++X) StoreWord(Words + X * 4, Word);
    for (std::size_t Done = Seed; Done < Count;) {
        const std::size_t Chunk = std::min(Done, Count - Done);
        std::memcpy(Words + Done * 4, Words, Chunk * 4);
        Done += Chunk;
    }
}
