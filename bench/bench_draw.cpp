// Drawing into the panel's 588 x 588 client area: ours against QImage::scaled, the per-pixel setPixel loop and one
// streaming read of the bitmap's buffer; bitmaps up to the largest a stream holds, made in memory, against the read.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "bench_cases.h"
#include "bench_floors.h"
#include "bmp_builder.h"
#include "cpufeatures.h"
#include "drawing.h"
#include "panel.h"
#include "reduction.h"
#include "rgraphics.h"
#include "scale.h"

#if BMPV_X86_VECTORS
#include <immintrin.h>
#endif

namespace {

// The next pixel word of the buffer, read by its own 4-byte stream read.
std::uint32_t ReadWord(TMemoryStream& Buffer) {
    std::uint8_t Bytes[4] = {0, 0, 0, 0};
    Buffer.Read(Bytes, 4);
    return std::uint32_t{Bytes[0]} | std::uint32_t{Bytes[1]} << 8 | std::uint32_t{Bytes[2]} << 16 |
           std::uint32_t{Bytes[3]} << 24;
}

struct TChannelSums {
    std::uint64_t Byte0 = 0;
    std::uint64_t Byte1 = 0;
    std::uint64_t Byte2 = 0;
};

// Adds the next row of words to the sums of its blocks.
void AddRow(TMemoryStream& Buffer, const TAxisScale& X, std::vector<TChannelSums>& Sums) {
    std::uint32_t InBlock = 0;
    auto Sum = Sums.begin();
    for (std::uint32_t Column = 0; Column < X.Source; ++Column) {
        const TPixel_24RGB Pixel = COLOR_32ABGR_TO_COLOR24RGB(ReadWord(Buffer));
        Sum->Byte0 += Pixel.RED;
        Sum->Byte1 += Pixel.GREEN;
        Sum->Byte2 += Pixel.BLUE;
        if (++InBlock == X.Block) {
            InBlock = 0;
            ++Sum;
        }
    }
}

QRgb MeanColour(const TChannelSums& Sum, const std::uint64_t Count) {
    const auto Mean = [Count](const std::uint64_t Total) { return static_cast<std::uint8_t>((Total + Count / 2) / Count); };
    const auto Colour =
        static_cast<std::uint32_t>(COLOR24RGB_TO_TCOLOR(TPixel_24RGB{Mean(Sum.Byte0), Mean(Sum.Byte1), Mean(Sum.Byte2)}));
    return qRgb(static_cast<int>(Colour & 0xFFu), static_cast<int>(Colour >> 8 & 0xFFu),
                static_cast<int>(Colour >> 16 & 0xFFu));
}

// The per-pixel setPixel loop: each pixel word read by its own stream read in buffer order, each picture pixel
// set by its own setPixel call. A reduced bitmap's words go into the rounded means of their blocks first.
void DrawBySetPixel(TBitmap& Bitmap, QImage& Image) {
    const TAxisScale X = ChooseScale(Bitmap.GetWidth(), PANEL_SIZE);
    const TAxisScale Y = ChooseScale(Bitmap.GetHeight(), PANEL_SIZE);
    std::vector<TChannelSums> Sums(X.Cells);
    Bitmap.BM_Raw_Memory.SetPosition(0);
    for (std::uint32_t CellY = 0; CellY < Y.Cells; ++CellY) {
        std::fill(Sums.begin(), Sums.end(), TChannelSums{});
        const std::uint32_t Rows = std::min(Y.Block, Y.Source - CellY * Y.Block);
        for (std::uint32_t Row = 0; Row < Rows; ++Row) AddRow(Bitmap.BM_Raw_Memory, X, Sums);
        for (std::uint32_t CellX = 0; CellX < X.Cells; ++CellX) {
            const std::uint32_t Columns = std::min(X.Block, X.Source - CellX * X.Block);
            const QRgb Colour = MeanColour(Sums[CellX], std::uint64_t{Columns} * Rows);
            for (std::uint32_t Y2 = 0; Y2 < Y.Factor; ++Y2) {
                for (std::uint32_t X2 = 0; X2 < X.Factor; ++X2)
                    Image.setPixel(static_cast<int>(CellX * X.Factor + X2), static_cast<int>(CellY * Y.Factor + Y2),
                                   Colour);
            }
        }
    }
}

// The bitmap and the same pixels as a QImage, both loaded from the input's file.
struct TDrawSource {
    TBitmap Bitmap;
    QImage Image;
    QSize Picture;

    explicit TDrawSource(const TInput& Input) : Image(QString::fromStdString(Input.FileName), "BMP") {
        if (!Bitmap.LoadFromFile(Input.FileName) || Image.isNull())
            throw std::runtime_error("cannot read " + Input.FileName);
        Picture = PictureSize();
    }

    // Rows of noise words, without a file or a QImage: a stream of 2^31 - 1 bytes is all the memory there is room
    // for beside it.
    explicit TDrawSource(const TPictureSize Size) {
        // Distinct rows enough that no cell row repeats another's within a cell.
        constexpr std::uint32_t DISTINCT_ROWS = 61;
        const std::vector<std::uint8_t> Stored = MakeStoredPixels({Size.Width, DISTINCT_ROWS});
        std::vector<std::uint32_t> Rows(Stored.size() / 3);
        for (std::size_t Pixel = 0; Pixel < Rows.size(); ++Pixel)
            Rows[Pixel] = ExpectedWord(Stored[Pixel * 3], Stored[Pixel * 3 + 1], Stored[Pixel * 3 + 2]);
        Bitmap.SetWidth(Size.Width);
        Bitmap.SetHeight(Size.Height);
        const std::size_t RowBytes = std::size_t{Size.Width} * 4;
        for (std::size_t Row = 0; Row < Size.Height; ++Row)
            std::memcpy(Bitmap.BM_Raw_Memory.Memory() + Row * RowBytes, Rows.data() + Row % DISTINCT_ROWS * Size.Width,
                        RowBytes);
        Picture = PictureSize();
    }

private:
    QSize PictureSize() {
        QImage Drawn;
        DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Drawn);
        return Drawn.size();
    }
};

void DrawOurs(TDrawSource& Source, QImage& Target) {
    DrawBitmapToImage(Source.Bitmap, PANEL_SIZE, PANEL_SIZE, Target);
    benchmark::DoNotOptimize(Target.constBits());
}

void DrawQtScaled(TDrawSource& Source, QImage&) {
    const QImage Scaled = Source.Image.scaled(Source.Picture, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    benchmark::DoNotOptimize(Scaled.constBits());
}

void DrawSetPixel(TDrawSource& Source, QImage& Target) {
    DrawBySetPixel(Source.Bitmap, Target);
    benchmark::DoNotOptimize(Target.constBits());
}

// The least a drawing that looks at every word can do: read the buffer once, front to back, by the fastest of
// several kernels: one 64-bit chain as plain code compiles it, and independent chains of wide vectors, which keep
// more loads in flight.
using TReadKernel = std::uint64_t (*)(const std::uint8_t* Bytes, std::size_t Size);

std::uint64_t ReadPlain(const std::uint8_t* const Bytes, const std::size_t Size) {
    std::uint64_t Sum = 0;
    for (std::size_t Word = 0; Word < Size / 8; ++Word) {
        std::uint64_t Value;
        std::memcpy(&Value, Bytes + Word * 8, 8);
        Sum += Value;
    }
    return Sum;
}

#if BMPV_X86_VECTORS
// CHAINS independent sums of 32-byte loads; PREFETCH other than 0 asks for the line that many bytes ahead too.
template <int CHAINS, std::size_t PREFETCH>
BMPV_TARGET_AVX2 std::uint64_t ReadAvx2(const std::uint8_t* const Bytes, const std::size_t Size) {
    constexpr std::size_t STEP = 32 * CHAINS;
    __m256i Sums[CHAINS];
    for (__m256i& Sum : Sums) Sum = _mm256_setzero_si256();
    std::size_t Done = 0;
    for (; Done + STEP <= Size; Done += STEP) {
        if constexpr (PREFETCH != 0) {
            for (std::size_t Line = 0; Line < STEP; Line += 64)
                _mm_prefetch(reinterpret_cast<const char*>(Bytes + Done + PREFETCH + Line), _MM_HINT_T0);
        }
        for (int Chain = 0; Chain < CHAINS; ++Chain)
            Sums[Chain] = _mm256_add_epi64(
                Sums[Chain], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Bytes + Done + 32 * Chain)));
    }
    for (int Chain = 1; Chain < CHAINS; ++Chain) Sums[0] = _mm256_add_epi64(Sums[0], Sums[Chain]);
    alignas(32) std::uint64_t Lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(Lanes), Sums[0]);
    return Lanes[0] + Lanes[1] + Lanes[2] + Lanes[3] + ReadPlain(Bytes + Done, Size - Done);
}

template <int CHAINS>
__attribute__((target("avx512f"))) std::uint64_t ReadAvx512(const std::uint8_t* const Bytes, const std::size_t Size) {
    constexpr std::size_t STEP = 64 * CHAINS;
    __m512i Sums[CHAINS];
    for (__m512i& Sum : Sums) Sum = _mm512_setzero_si512();
    std::size_t Done = 0;
    for (; Done + STEP <= Size; Done += STEP) {
        for (int Chain = 0; Chain < CHAINS; ++Chain)
            Sums[Chain] = _mm512_add_epi64(Sums[Chain], _mm512_loadu_si512(Bytes + Done + 64 * Chain));
    }
    for (int Chain = 1; Chain < CHAINS; ++Chain) Sums[0] = _mm512_add_epi64(Sums[0], Sums[Chain]);
    alignas(64) std::uint64_t Lanes[8];
    _mm512_store_si512(Lanes, Sums[0]);
    std::uint64_t Sum = ReadPlain(Bytes + Done, Size - Done);
    for (const std::uint64_t Lane : Lanes) Sum += Lane;
    return Sum;
}

bool HasAvx2() { return CpuHasAvx2(); }
bool HasAvx512() { return __builtin_cpu_supports("avx512f") && CpuHasAvx2(); }
#endif

constexpr TFloorKernel<TReadKernel> READ_KERNELS[] = {
    {"one 64-bit chain", ReadPlain, AlwaysUsable},
#if BMPV_X86_VECTORS
    {"4 AVX2 chains", ReadAvx2<4, 0>, HasAvx2},
    {"8 AVX2 chains", ReadAvx2<8, 0>, HasAvx2},
    {"4 AVX2 chains, prefetch 2 KiB ahead", ReadAvx2<4, 2048>, HasAvx2},
    {"4 AVX-512 chains", ReadAvx512<4>, HasAvx512},
    {"8 AVX-512 chains", ReadAvx512<8>, HasAvx512},
#endif
};

// The buffer read by Kernel in Threads bands of whole cache lines on the drawing's own threads.
std::uint64_t ReadInBands(const TReadKernel Kernel, const std::uint8_t* const Bytes, const std::size_t Size,
                          const unsigned Threads) {
    if (Threads <= 1) return Kernel(Bytes, Size);
    const auto Edge = [&](const unsigned Band) {
        return Band == Threads ? Size : Size / 64 * Band / Threads * 64;
    };
    std::vector<std::uint64_t> Sums(Threads);
    RunInBands(Threads,
               [&](const unsigned Band) { Sums[Band] = Kernel(Bytes + Edge(Band), Edge(Band + 1) - Edge(Band)); });
    std::uint64_t Sum = 0;
    for (const std::uint64_t Part : Sums) Sum += Part;
    return Sum;
}

struct TReadFloor {
    TReadKernel Kernel;
    unsigned Threads;
};

// The read of bitmaps of this size, picked once on the first bitmap of that size, over as many threads as the
// drawing of that buffer takes.
TReadFloor ReadFloorFor(const TDrawSource& Source) {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, TReadFloor> Chosen;
    const std::pair Size{Source.Bitmap.GetWidth(), Source.Bitmap.GetHeight()};
    const auto Found = Chosen.find(Size);
    if (Found != Chosen.end()) return Found->second;
    const std::uint8_t* const Bytes = Source.Bitmap.BM_Raw_Memory.Memory();
    const auto Length = static_cast<std::size_t>(Source.Bitmap.BM_Raw_Memory.GetSize());
    const unsigned Threads = DrawingThreads(Length);
    const auto Time = [&](const TReadKernel Read) {
        return SecondsOf([&] { benchmark::DoNotOptimize(ReadInBands(Read, Bytes, Length, Threads)); });
    };
    const std::string What = "read floor of " + std::to_string(Size.first) + "x" + std::to_string(Size.second) +
                             " on " + std::to_string(Threads) + " thread(s)";
    return Chosen[Size] = {FastestKernel<TReadKernel>(READ_KERNELS, Time, What).Run, Threads};
}

void ReadBuffer(TDrawSource& Source, QImage&) {
    const TReadFloor Floor = ReadFloorFor(Source);
    const auto Size = static_cast<std::size_t>(Source.Bitmap.BM_Raw_Memory.GetSize());
    benchmark::DoNotOptimize(ReadInBands(Floor.Kernel, Source.Bitmap.BM_Raw_Memory.Memory(), Size, Floor.Threads));
}

using TDrawer = void (*)(TDrawSource&, QImage&);

struct TDrawContender {
    const char* Name;
    TDrawer Draw;
};

constexpr TDrawContender DRAW_CONTENDERS[] = {
    {"ours", DrawOurs}, {"qt_scaled", DrawQtScaled}, {"setpixel", DrawSetPixel}, {"read", ReadBuffer}};
constexpr TDrawContender LARGE_DRAW_CONTENDERS[] = {{"ours", DrawOurs}, {"read", ReadBuffer}};

// Input is a TInput or a TPictureSize.
template <typename TSource>
void RunDraw(benchmark::State& State, const TSource& Input, const TDrawer Draw) {
    try {
        TDrawSource Source(Input);
        // The viewer keeps its picture from one drawing to the next.
        QImage Target(Source.Picture, QImage::Format_RGB32);
        Draw(Source, Target);
        for (auto _ : State) Draw(Source, Target);
        State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Source.Bitmap.BM_Raw_Memory.GetSize()));
        State.counters["picture_pixels"] = static_cast<double>(Source.Picture.width() * Source.Picture.height());
    } catch (const std::exception& Error) {
        State.SkipWithError(Error.what());
    }
}

}  // namespace

void RegisterDrawCases(const std::vector<TInput>& Inputs) {
    for (const TInput& Input : Inputs) {
        for (const TDrawContender& Contender : DRAW_CONTENDERS) {
            const std::string Name = std::string("draw/") + Contender.Name + "/" + Input.Size.Name();
            ApplyCommonSettings(benchmark::RegisterBenchmark(
                Name.c_str(), [&Input, Draw = Contender.Draw](benchmark::State& State) { RunDraw(State, Input, Draw); }));
        }
    }
}

void RegisterLargeDrawCases(const std::vector<TPictureSize>& Sizes) {
    for (const TPictureSize& Size : Sizes) {
        for (const TDrawContender& Contender : LARGE_DRAW_CONTENDERS) {
            const std::string Name = std::string("draw/") + Contender.Name + "/" + Size.Name();
            ApplyCommonSettings(benchmark::RegisterBenchmark(
                Name.c_str(), [Size, Draw = Contender.Draw](benchmark::State& State) { RunDraw(State, Size, Draw); }));
        }
    }
}

namespace {

template <typename TSource>
std::vector<std::string> CheckDrawsOf(const std::vector<TSource>& Inputs) {
    std::vector<std::string> Problems;
    for (const TSource& Input : Inputs) {
        try {
            TDrawSource Source(Input);
            QImage Ours;
            DrawBitmapToImage(Source.Bitmap, PANEL_SIZE, PANEL_SIZE, Ours);
            QImage Floor(Source.Picture, QImage::Format_RGB32);
            DrawBySetPixel(Source.Bitmap, Floor);
            if (Ours != Floor) {
                Problems.push_back("draw: ours and the setPixel loop differ, " + std::to_string(Source.Bitmap.GetWidth()) +
                                   "x" + std::to_string(Source.Bitmap.GetHeight()));
            }
        } catch (const std::exception& Error) {
            Problems.push_back(Error.what());
        }
    }
    return Problems;
}

}  // namespace

std::vector<std::string> CheckDraws(const std::vector<TInput>& Inputs) { return CheckDrawsOf(Inputs); }

std::vector<std::string> CheckLargeDraws(const std::vector<TPictureSize>& Sizes) { return CheckDrawsOf(Sizes); }
