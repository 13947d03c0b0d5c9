// Load: our model against stb_image, QImage, SDL2, Wuffs (where its source is beside the repository) and the cost
// of reading the file and writing 4 bytes a pixel; our load in a fresh process, through a mapping of the file, and
// the bare cost of writing the pixel words into a fresh huge-page buffer.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if BMPV_BENCH_WUFFS
#include "wuffs-v0.4.c"
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "bench_cases.h"
#include "bench_floors.h"
#include "child_process.h"
#include "peak_memory.h"
#include "rgraphics.h"
#include "tmemorystream.h"

namespace {

using TLoader = void (*)(const TInput&);

// Name becomes the middle part of the benchmark's name, and TimedForLargeInputs selects by it, so
// a renamed contender has to be renamed there too. Load reports failure by throwing, which RunLoad
// turns into a skipped case.
struct TLoadContender {
    const char* Name;
    TLoader Load;
};

// The bitmap is made and destroyed inside the call, so a timed iteration includes allocating and
// freeing its memory.
void LoadOurs(const TInput& Input) {
    TBitmap Bitmap;
    if (!Bitmap.LoadFromFile(Input.FileName)) throw std::runtime_error("TBitmap refused " + Input.FileName);
    benchmark::DoNotOptimize(Bitmap.BM_Raw_Memory.Memory());
}

struct TStbFree {
    void operator()(stbi_uc* Pixels) const { stbi_image_free(Pixels); }
};
using TStbPixels = std::unique_ptr<stbi_uc, TStbFree>;

// The last argument asks for three channels whatever the file holds; Channels only receives the
// file's own count. Shared by the timed load and CheckStb, so what is checked is what is timed.
TStbPixels StbLoad(const TInput& Input) {
    int Width = 0;
    int Height = 0;
    int Channels = 0;
    TStbPixels Pixels(stbi_load(Input.FileName.c_str(), &Width, &Height, &Channels, 3));
    if (!Pixels) throw std::runtime_error(std::string("stbi_load: ") + stbi_failure_reason());
    return Pixels;
}

void LoadStb(const TInput& Input) { benchmark::DoNotOptimize(StbLoad(Input).get()); }

// QImage signals a failed load by being null, which becomes an exception here like the other
// loaders' failures.
QImage QtLoad(const TInput& Input) {
    QImage Image(QString::fromStdString(Input.FileName), "BMP");
    if (Image.isNull()) throw std::runtime_error("QImage could not read " + Input.FileName);
    return Image;
}

// constBits, unlike bits, never detaches the image, so no copy of the pixels slips into the time.
void LoadQt(const TInput& Input) { benchmark::DoNotOptimize(QtLoad(Input).constBits()); }

struct TSurfaceFree {
    void operator()(SDL_Surface* Surface) const { SDL_FreeSurface(Surface); }
};
using TSurface = std::unique_ptr<SDL_Surface, TSurfaceFree>;

// SDL_LoadBMP keeps a pixel format close to the file's, so a conversion brings the result to 4
// bytes a pixel. Its cost is part of the time, and both surfaces exist at once while it runs,
// which shows in the peak memory.
TSurface SdlLoad(const TInput& Input) {
    const TSurface Loaded(SDL_LoadBMP(Input.FileName.c_str()));
    if (!Loaded) throw std::runtime_error(std::string("SDL_LoadBMP: ") + SDL_GetError());
    TSurface Converted(SDL_ConvertSurfaceFormat(Loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    if (!Converted) throw std::runtime_error(std::string("SDL_ConvertSurfaceFormat: ") + SDL_GetError());
    return Converted;
}

void LoadSdl(const TInput& Input) { benchmark::DoNotOptimize(SdlLoad(Input)->pixels); }

struct TFileClose {
    void operator()(std::FILE* File) const { std::fclose(File); }
};

// A fresh buffer aligned to huge pages and, where the system offers them, backed by them: the cheapest
// way this machine has to fault in a large buffer.
class THugePageBuffer {
public:
    // The memory is left untouched, so its page faults fall on whoever writes it first.
    explicit THugePageBuffer(const std::uint64_t Bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        // aligned_alloc wants a size that is a multiple of the alignment: 5 MiB is rounded up to 6
        // MiB.
        const std::size_t Rounded = (Bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        FData.reset(static_cast<std::uint8_t*>(std::aligned_alloc(HUGE_PAGE, Rounded)));
        // Has to come before the first write, since pages are chosen when they are first touched.
        // It is only a hint: if the system declines, the buffer works with ordinary pages, so the
        // result is ignored.
        if (FData) ::madvise(FData.get(), Rounded, MADV_HUGEPAGE);
#else
        FData.reset(static_cast<std::uint8_t*>(std::malloc(Bytes)));
#endif
        if (!FData) throw std::bad_alloc();
    }
    std::uint8_t* Data() const { return FData.get(); }

private:
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    struct TFree {
        void operator()(std::uint8_t* Data) const { std::free(Data); }
    };
    std::unique_ptr<std::uint8_t, TFree> FData;
};

// Plain heap buffers, faulted in 4 KiB at a time.
class TPlainBuffer {
public:
    // The for_overwrite form leaves the bytes uninitialised; plain make_unique would zero them and
    // so touch every page once before the pass being measured.
    explicit TPlainBuffer(const std::uint64_t Bytes) : FData(std::make_unique_for_overwrite<std::uint8_t[]>(Bytes)) {}
    std::uint8_t* Data() const { return FData.get(); }

private:
    std::unique_ptr<std::uint8_t[]> FData;
};

// The least a load can do: the file into a fresh buffer with one read, then one pass that writes every pixel word
// of a second fresh buffer.
template <typename TBuffer>
void LoadLimit(const TInput& Input) {
    const std::unique_ptr<std::FILE, TFileClose> File(std::fopen(Input.FileName.c_str(), "rb"));
    if (!File) throw std::runtime_error("cannot open " + Input.FileName);
    const TBuffer Bytes(Input.FileBytes);
    // FileBytes is the length noted when the input was made, so a file shortened since then is
    // reported, not timed.
    if (std::fread(Bytes.Data(), 1, Input.FileBytes, File.get()) != Input.FileBytes)
        throw std::runtime_error("short read of " + Input.FileName);
    const TBuffer Words(Input.Size.Pixels() * 4);
    std::uint32_t* const First = reinterpret_cast<std::uint32_t*>(Words.Data());
    // The fill value comes from the last byte read, which ties the second pass to the first: 0x2A
    // times 0x01010101 is 0x2A2A2A2A. FileBytes must be at least 1 for this index.
    std::fill_n(First, Input.Size.Pixels(), std::uint32_t{Bytes.Data()[Input.FileBytes - 1]} * 0x01010101u);
    benchmark::DoNotOptimize(First);
    // Makes the compiler treat the written memory as observed, so the fill cannot be dropped as
    // dead stores.
    benchmark::ClobberMemory();
}

// Only the pixel words: W x H x 4 bytes written once into a fresh huge-page buffer, nothing read, by the fastest of
// several store kernels: the library's fill, the string store, and wide stores through the cache or around it.
using TWriteKernel = void (*)(std::uint8_t* Words, std::size_t Size);

constexpr std::uint32_t WRITTEN_WORD = 0x80402010u;

void WriteByFill(std::uint8_t* const Words, const std::size_t Size) {
    std::fill_n(reinterpret_cast<std::uint32_t*>(Words), Size / 4, WRITTEN_WORD);
}

#if defined(__x86_64__) || defined(__i386__)
void WriteByStringStore(std::uint8_t* Words, std::size_t Size) {
    const std::uint32_t Word = WRITTEN_WORD;
    std::size_t Count = Size / 4;
    asm volatile("rep stosl" : "+D"(Words), "+c"(Count) : "a"(Word) : "memory");
}

// UNROLL stores of 32 bytes a step, through the cache or, STREAM, around it.
template <bool STREAM>
__attribute__((target("avx2"))) void WriteAvx2(std::uint8_t* const Words, const std::size_t Size) {
    const __m256i Word = _mm256_set1_epi32(static_cast<int>(WRITTEN_WORD));
    constexpr std::size_t STEP = 128;
    std::size_t Done = 0;
    for (; Done + STEP <= Size; Done += STEP) {
        for (std::size_t Store = 0; Store < STEP; Store += 32) {
            auto* const At = reinterpret_cast<__m256i*>(Words + Done + Store);
            if constexpr (STREAM) {
                _mm256_stream_si256(At, Word);
            } else {
                _mm256_storeu_si256(At, Word);
            }
        }
    }
    if constexpr (STREAM) _mm_sfence();
    WriteByFill(Words + Done, Size - Done);
}

template <bool STREAM>
__attribute__((target("avx512f"))) void WriteAvx512(std::uint8_t* const Words, const std::size_t Size) {
    const __m512i Word = _mm512_set1_epi32(static_cast<int>(WRITTEN_WORD));
    constexpr std::size_t STEP = 256;
    std::size_t Done = 0;
    for (; Done + STEP <= Size; Done += STEP) {
        for (std::size_t Store = 0; Store < STEP; Store += 64) {
            auto* const At = reinterpret_cast<__m512i*>(Words + Done + Store);
            if constexpr (STREAM) {
                _mm512_stream_si512(At, Word);
            } else {
                _mm512_storeu_si512(At, Word);
            }
        }
    }
    if constexpr (STREAM) _mm_sfence();
    WriteByFill(Words + Done, Size - Done);
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
bool HasAvx512() { return __builtin_cpu_supports("avx512f"); }
#endif

constexpr TFloorKernel<TWriteKernel> WRITE_KERNELS[] = {
    {"std::fill_n", WriteByFill, AlwaysUsable},
#if defined(__x86_64__) || defined(__i386__)
    {"rep stosl", WriteByStringStore, AlwaysUsable},
    {"AVX2 stores", WriteAvx2<false>, HasAvx2},
    {"AVX2 non-temporal stores", WriteAvx2<true>, HasAvx2},
    {"AVX-512 stores", WriteAvx512<false>, HasAvx512},
    {"AVX-512 non-temporal stores", WriteAvx512<true>, HasAvx512},
#endif
};

void WriteFreshHugePages(const std::size_t Size, const TWriteKernel Write) {
    const THugePageBuffer Words(Size);
    Write(Words.Data(), Size);
    benchmark::DoNotOptimize(Words.Data());
    benchmark::ClobberMemory();
}

// The store kernel for this size, picked once, each timed on fresh buffers as the case is: its place in
// WRITE_KERNELS, which a child process is given too.
std::size_t WriteKernelFor(const TInput& Input) {
    static std::map<std::uint64_t, std::size_t> Chosen;
    const std::uint64_t Size = Input.Size.Pixels() * 4;
    const auto Found = Chosen.find(Size);
    if (Found != Chosen.end()) return Found->second;
    const auto Time = [Size](const TWriteKernel Write) { return SecondsOf([&] { WriteFreshHugePages(Size, Write); }); };
    const auto& Fastest = FastestKernel<TWriteKernel>(WRITE_KERNELS, Time, "write floor of " + Input.Size.Name());
    return Chosen[Size] = static_cast<std::size_t>(&Fastest - WRITE_KERNELS);
}

void WriteHugePages(const TInput& Input) {
    WriteFreshHugePages(Input.Size.Pixels() * 4, WRITE_KERNELS[WriteKernelFor(Input)].Run);
}

#if defined(__linux__)
// Our load with the file mapped instead of read: the file's bytes are not copied, only converted.
class TMappedFile {
public:
    explicit TMappedFile(const std::string& FileName) {
        const int File = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat Status {};
        if (File < 0 || ::fstat(File, &Status) != 0) throw std::runtime_error("cannot open " + FileName);
        FSize = static_cast<std::size_t>(Status.st_size);
        FData = ::mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, File, 0);
        ::close(File);
        if (FData == MAP_FAILED) throw std::runtime_error("cannot map " + FileName);
    }
    ~TMappedFile() { ::munmap(FData, FSize); }
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    std::span<const std::uint8_t> Bytes() const { return {static_cast<const std::uint8_t*>(FData), FSize}; }

private:
    void* FData = nullptr;
    std::size_t FSize = 0;
};

// File is declared first and so outlives Bitmap. The faults that bring in the mapped pages happen
// during the conversion and count as part of the load.
void LoadMapped(const TInput& Input) {
    const TMappedFile File(Input.FileName);
    TBitmap Bitmap;
    if (!Bitmap.LoadFromMemory(File.Bytes())) throw std::runtime_error("TBitmap refused " + Input.FileName);
    benchmark::DoNotOptimize(Bitmap.BM_Raw_Memory.Memory());
}
#endif

#if BMPV_BENCH_WUFFS
// Wuffs decodes the file's bytes in memory into 4 bytes a pixel (B, G, R, 255), both in buffers of one kind.
template <typename TBuffer>
struct TWuffsPicture {
    // Owns the pixels; Width and Height come from the file's headers, not from the input, so
    // CheckWuffsPixels can compare them.
    TBuffer Pixels;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
};

// What names the decoding step, so a message tells which of the three calls failed.
void CheckWuffs(const wuffs_base__status Status, const char* What) {
    if (!wuffs_base__status__is_ok(&Status))
        throw std::runtime_error(std::string("wuffs ") + What + ": " + wuffs_base__status__message(&Status));
}

// Reads the file whole, then decodes in the order the library needs: the image configuration, the
// choice of output format, the pixel buffer, the frame. Source remembers how far it has been read,
// so the frame call continues where the configuration call stopped.
template <typename TBuffer>
TWuffsPicture<TBuffer> WuffsLoad(const TInput& Input) {
    const std::unique_ptr<std::FILE, TFileClose> File(std::fopen(Input.FileName.c_str(), "rb"));
    if (!File) throw std::runtime_error("cannot open " + Input.FileName);
    const TBuffer Bytes(Input.FileBytes);
    if (std::fread(Bytes.Data(), 1, Input.FileBytes, File.get()) != Input.FileBytes)
        throw std::runtime_error("short read of " + Input.FileName);

    const std::unique_ptr<wuffs_bmp__decoder, decltype(&std::free)> Decoder(wuffs_bmp__decoder__alloc(), &std::free);
    if (!Decoder) throw std::bad_alloc();
    // The final argument marks the input as complete, so the decoder does not expect more bytes to
    // be supplied later.
    wuffs_base__io_buffer Source = wuffs_base__ptr_u8__reader(Bytes.Data(), Input.FileBytes, true);
    wuffs_base__image_config Config{};
    CheckWuffs(wuffs_bmp__decoder__decode_image_config(Decoder.get(), &Config, &Source), "image config");
    const std::uint32_t Width = wuffs_base__pixel_config__width(&Config.pixcfg);
    const std::uint32_t Height = wuffs_base__pixel_config__height(&Config.pixcfg);
    // Replaces the pixel format found in the file with four bytes a pixel; the decoder converts to
    // it, and PixelBytes below relies on it.
    wuffs_base__pixel_config__set(&Config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, Width, Height);
    // Widened before multiplying: 40000 x 30000 x 4 is 4.8 billion, more than 32 bits hold.
    const std::uint64_t PixelBytes = std::uint64_t{Width} * Height * 4;
    TWuffsPicture<TBuffer> Picture{TBuffer(PixelBytes), Width, Height};
    wuffs_base__pixel_buffer Target{};
    CheckWuffs(wuffs_base__pixel_buffer__set_from_slice(&Target, &Config.pixcfg,
                                                        wuffs_base__make_slice_u8(Picture.Pixels.Data(), PixelBytes)),
               "pixel buffer");
    // A BMP needs no work buffer.
    CheckWuffs(wuffs_bmp__decoder__decode_frame(Decoder.get(), &Target, &Source, WUFFS_BASE__PIXEL_BLEND__SRC,
                                                wuffs_base__empty_slice_u8(), nullptr),
               "frame");
    return Picture;
}

template <typename TBuffer>
void LoadWuffs(const TInput& Input) {
    const TWuffsPicture<TBuffer> Picture = WuffsLoad<TBuffer>(Input);
    benchmark::DoNotOptimize(Picture.Pixels.Data());
}
#endif

// The libraries come with the yardsticks in one table, and the cases are registered in its order.
// A buffer type as template argument gives the same loader with huge or ordinary pages.
constexpr TLoadContender LOAD_CONTENDERS[] = {
    {"ours", LoadOurs},
    {"stb", LoadStb},
    {"qt", LoadQt},
    {"sdl", LoadSdl},
#if BMPV_BENCH_WUFFS
    {"wuffs", LoadWuffs<TPlainBuffer>},
    {"wuffs_huge_pages", LoadWuffs<THugePageBuffer>},
#endif
    {"limit", LoadLimit<THugePageBuffer>},
    {"limit_small_pages", LoadLimit<TPlainBuffer>},
    {"write_huge_pages", WriteHugePages},
#if defined(__linux__)
    {"mmap", LoadMapped},
#endif
};

// What the large inputs are loaded by: ours and the yardsticks.
bool TimedForLargeInputs(const TLoadContender& Contender) {
    // As a string_view the name is compared by its characters; comparing the bare pointers would
    // compare addresses. Where there is no mmap contender, that name simply matches nothing.
    const std::string_view Name = Contender.Name;
    return Name == "ours" || Name == "limit" || Name == "write_huge_pages" || Name == "mmap";
}

// A fresh process's loads average over so few that starting one does not swamp the repetition.
constexpr int FRESH_PROCESSES = 4;

// Runs one contender on one input. Anything thrown, in the warm-up or in the loop, marks this case
// as failed and lets the remaining cases run.
void RunLoad(benchmark::State& State, const TInput& Input, const TLoader Load) {
    try {
        Load(Input);  // warms the file cache and any lazy set-up of the library
        // Each repetition also measures the peak once, in a child process, so that it has a spread too.
        const std::optional<std::uint64_t> Peak = PeakResidentGrowth([&] { Load(Input); });
        for (auto _ : State) Load(Input);
        // The rate is always in bytes of the file, even for contenders that read none of it, so
        // the figures for one input compare directly.
        State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Input.FileBytes));
        State.counters["file_bytes"] = static_cast<double>(Input.FileBytes);
        // Without a measured peak the three counters are left out rather than shown as zero.
        if (Peak) {
            // Counts bytes, not pixels: the size of the finished picture at 4 bytes a pixel.
            const auto Pixels = static_cast<double>(Input.Size.Pixels() * 4);
            State.counters["peak_bytes"] = static_cast<double>(*Peak);
            // Two views of one peak. For a 1000 x 1000 picture, about 3 MB of file and 4 MB of
            // pixels, a peak of 7 MB gives about 1.0 here and 1.75 per pixels: the first compares
            // with holding file and picture together, the second with the picture alone.
            State.counters["peak_per_need"] = static_cast<double>(*Peak) / (static_cast<double>(Input.FileBytes) + Pixels);
            State.counters["peak_per_pixels"] = static_cast<double>(*Peak) / Pixels;
        }
    } catch (const std::exception& Error) {
        State.SkipWithError(Error.what());
    }
}

// The stored bytes 0, 1, 2 of a pixel as a load should deliver them.
struct TStoredPixel {
    std::uint8_t Byte0, Byte1, Byte2;
    bool operator==(const TStoredPixel&) const = default;
};

// Needs an input that kept its stored bytes; one from MakeFlatInput or MakeHeadersOnlyInput has
// none to index.
TStoredPixel Expected(const TInput& Input, const std::uint64_t Pixel) {
    const std::uint8_t* const Stored = Input.Stored.data() + Pixel * 3;
    return {Stored[0], Stored[1], Stored[2]};
}

// Red, green and blue of a standard file are its stored bytes 2, 1 and 0.
TStoredPixel FromRgb(const std::uint32_t Red, const std::uint32_t Green, const std::uint32_t Blue) {
    return {static_cast<std::uint8_t>(Blue), static_cast<std::uint8_t>(Green), static_cast<std::uint8_t>(Red)};
}

// PixelAt gives the loaded pixel at (X, Y), top row first, as a TStoredPixel, so each library's
// layout is dealt with in its own lambda. Stops at the first difference, so a wrong load yields
// one line, not one a pixel.
template <typename TPixelAt>
std::optional<std::string> Compare(const char* Who, const TInput& Input, TPixelAt PixelAt) {
    for (std::uint32_t Y = 0; Y < Input.Size.Height; ++Y) {
        for (std::uint32_t X = 0; X < Input.Size.Width; ++X) {
            if (!(PixelAt(X, Y) == Expected(Input, std::uint64_t{Y} * Input.Size.Width + X)))
                return std::string(Who) + " differs at (" + std::to_string(X) + ", " + std::to_string(Y) + ") of " +
                       Input.Size.Name();
        }
    }
    return std::nullopt;
}

std::optional<std::string> CheckOurs(const TInput& Input) {
    TBitmap Bitmap;
    if (!Bitmap.LoadFromFile(Input.FileName)) return "TBitmap refused " + Input.Size.Name();
    // The size is checked before any pixel, because the lambda below indexes the words by the
    // input's width and height.
    if (Bitmap.GetWidth() != Input.Size.Width || Bitmap.GetHeight() != Input.Size.Height)
        return "TBitmap has the wrong size for " + Input.Size.Name();
    const std::uint8_t* const Words = Bitmap.BM_Raw_Memory.Memory();
    return Compare("ours", Input, [&](const std::uint32_t X, const std::uint32_t Y) {
        const std::uint8_t* const Word = Words + (std::uint64_t{Y} * Input.Size.Width + X) * 4;
        // The fourth byte of a word is expected to be the mean of the other three, rounded down:
        // 10, 20 and 40 give 70 / 3 = 23.
        const std::uint32_t Mean = (unsigned{Word[0]} + Word[1] + Word[2]) / 3;
        return Word[3] == Mean ? TStoredPixel{Word[0], Word[1], Word[2]} : TStoredPixel{0, 0, 0};
    });
}

std::optional<std::string> CheckStb(const TInput& Input) {
    const TStbPixels Pixels = StbLoad(Input);
    return Compare("stb", Input, [&](const std::uint32_t X, const std::uint32_t Y) {
        const stbi_uc* const Rgb = Pixels.get() + (std::uint64_t{Y} * Input.Size.Width + X) * 3;
        return FromRgb(Rgb[0], Rgb[1], Rgb[2]);
    });
}

// pixel() converts from whatever format Qt chose for the image. It is slow, which does not matter
// outside the timed code.
std::optional<std::string> CheckQt(const TInput& Input) {
    const QImage Image = QtLoad(Input);
    return Compare("qt", Input, [&](const std::uint32_t X, const std::uint32_t Y) {
        const QRgb Rgb = Image.pixel(static_cast<int>(X), static_cast<int>(Y));
        return FromRgb(static_cast<std::uint32_t>(qRed(Rgb)), static_cast<std::uint32_t>(qGreen(Rgb)),
                       static_cast<std::uint32_t>(qBlue(Rgb)));
    });
}

std::optional<std::string> CheckSdl(const TInput& Input) {
    const TSurface Surface = SdlLoad(Input);
    return Compare("sdl", Input, [&](const std::uint32_t X, const std::uint32_t Y) {
        // Rows are found by the surface's pitch, since SDL may make a row longer than Width * 4.
        const auto* const Row = static_cast<const std::uint8_t*>(Surface->pixels) + std::int64_t{Surface->pitch} * Y;
        std::uint32_t Argb = 0;
        // ARGB8888 is defined on the 32-bit value, not on the order of its bytes, so the word is
        // read whole and split by shifts.
        std::memcpy(&Argb, Row + std::uint64_t{X} * 4, 4);
        return FromRgb(Argb >> 16 & 0xFFu, Argb >> 8 & 0xFFu, Argb & 0xFFu);
    });
}

#if BMPV_BENCH_WUFFS
// The bytes B, G, R already stand in stored order, so they are taken as they are, without FromRgb;
// the fourth is not compared. Instantiated for both buffer kinds, as the timed loads are.
template <typename TBuffer>
std::optional<std::string> CheckWuffsPixels(const TInput& Input) {
    const TWuffsPicture<TBuffer> Picture = WuffsLoad<TBuffer>(Input);
    if (Picture.Width != Input.Size.Width || Picture.Height != Input.Size.Height)
        return "wuffs has the wrong size for " + Input.Size.Name();
    return Compare("wuffs", Input, [&](const std::uint32_t X, const std::uint32_t Y) {
        const std::uint8_t* const Bgra = Picture.Pixels.Data() + (std::uint64_t{Y} * Input.Size.Width + X) * 4;
        return TStoredPixel{Bgra[0], Bgra[1], Bgra[2]};
    });
}
#endif

// A child of the benchmark that does one thing once and prints the nanoseconds it took, each iteration a new
// process, its time taken inside the process around that thing alone, with the file in the page cache. After idle,
// each start waits IDLE_PAUSE first.
void RunFreshProcess(benchmark::State& State, const std::function<std::string()>& MakeChildFlag, const bool AfterIdle) {
    try {
        const std::string ChildFlag = MakeChildFlag();
        for (auto _ : State) {
            // The memory this process keeps for its own next load is the child's to find, as a viewer's would be.
            TMemoryStream::LetKeptBlockGo();
            if (AfterIdle) std::this_thread::sleep_for(IDLE_PAUSE);
            TChild Child({"/proc/self/exe", ChildFlag}, {}, ".", {.Capture = true});
            const std::optional<int> End = Child.WaitFor(std::chrono::minutes(1));
            const std::string& Printed = Child.Output();
            if (End != 0 || Printed.empty()) {
                throw std::runtime_error("the child process failed: " + DescribeStatus(End) + " " + Child.Errors());
            }
            State.SetIterationTime(std::stod(Printed) * 1e-9);
        }
    } catch (const std::exception& Error) {
        State.SkipWithError(Error.what());
    }
}

// The child's flag is made when the case first runs, so that a kernel it names is picked only for a case that runs.
void RegisterFreshProcess(const std::string& Name, std::function<std::string()> MakeChildFlag, const bool AfterIdle) {
    const auto Run = [MakeChildFlag = std::move(MakeChildFlag), AfterIdle](benchmark::State& State) {
        RunFreshProcess(State, MakeChildFlag, AfterIdle);
    };
    // After idle, one start a repetition: each costs the pause.
    ApplyCommonSettings(benchmark::RegisterBenchmark(Name.c_str(), Run), TTiming::SetByCase)
        ->Iterations(AfterIdle ? 1 : FRESH_PROCESSES);
}

std::function<std::string()> LoadOnceFlag(const TInput& Input) {
    return [Flag = std::string(LOAD_ONCE_FLAG) + Input.FileName] { return Flag; };
}

// Our load as a viewer just started does it.
void RegisterFreshProcessLoad(const TInput& Input) {
    RegisterFreshProcess("load/fresh_process/" + Input.Size.Name(), LoadOnceFlag(Input), false);
}

// The same after the machine sat idle, beside its floor: the pixel words written by the fastest store kernel into
// fresh memory of huge pages and of small ones after the same pause, the better of which is the least that moment
// allows.
void RegisterAfterIdle(const TInput& Input) {
    const std::string Size = Input.Size.Name();
    RegisterFreshProcess("load/fresh_process_after_idle/" + Size, LoadOnceFlag(Input), true);
    for (const std::string Pages : {"huge", "small"}) {
        const auto Flag = [&Input, Pages] {
            return std::string(WRITE_ONCE_FLAG) + Pages + ':' + std::to_string(Input.Size.Pixels() * 4) + ':' +
                   std::to_string(WriteKernelFor(Input));
        };
        RegisterFreshProcess("load/write_" + Pages + "_pages_after_idle/" + Size, Flag, true);
    }
}

// The lambda holds Input by reference and runs only when the benchmarks do, so the inputs must
// stay alive and in place until then. Load is copied, being a plain function pointer.
void RegisterLoad(const TInput& Input, const TLoadContender& Contender) {
    const std::string Name = std::string("load/") + Contender.Name + "/" + Input.Size.Name();
    ApplyCommonSettings(benchmark::RegisterBenchmark(
        Name.c_str(), [&Input, Load = Contender.Load](benchmark::State& State) { RunLoad(State, Input, Load); }));
}

}  // namespace

int LoadOnceAndPrintTime(const std::string& FileName) {
    const auto Start = std::chrono::steady_clock::now();
    TBitmap Bitmap;
    const bool Loaded = Bitmap.LoadFromFile(FileName);
    const auto Stop = std::chrono::steady_clock::now();
    if (!Loaded) return 1;
    std::printf("%lld\n", static_cast<long long>(std::chrono::nanoseconds(Stop - Start).count()));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int WriteOnceAndPrintTime(const std::string_view What) {
    const std::size_t Colon = What.find(':');
    const std::size_t Second = What.find(':', Colon + 1);
    if (Colon == std::string_view::npos || Second == std::string_view::npos) return 2;
    const std::string_view Pages = What.substr(0, Colon);
    const std::uint64_t Bytes = std::stoull(std::string(What.substr(Colon + 1, Second - Colon - 1)));
    const std::size_t Kernel = std::stoul(std::string(What.substr(Second + 1)));
    if (Kernel >= std::size(WRITE_KERNELS) || !WRITE_KERNELS[Kernel].Usable()) return 2;
    // The heap's blocks start 16 bytes into a page, and the non-temporal stores need 64.
    constexpr std::size_t ALIGN = 64;
    const auto Write = [Bytes, Store = WRITE_KERNELS[Kernel].Run](const auto& Buffer) {
        const std::size_t Misaligned = reinterpret_cast<std::uintptr_t>(Buffer.Data()) % ALIGN;
        std::uint8_t* const Words = Buffer.Data() + (ALIGN - Misaligned) % ALIGN;
        Store(Words, Bytes);
        benchmark::DoNotOptimize(Words);
        benchmark::ClobberMemory();
    };
    const auto Start = std::chrono::steady_clock::now();
    if (Pages == "huge") {
        Write(THugePageBuffer(Bytes));
    } else if (Pages == "small") {
        Write(TPlainBuffer(Bytes + ALIGN));
    } else {
        return 2;
    }
    const auto Stop = std::chrono::steady_clock::now();
    std::printf("%lld\n", static_cast<long long>(std::chrono::nanoseconds(Stop - Start).count()));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

void RegisterLoadCases(const std::vector<TInput>& Inputs, const std::vector<TInput>& LargeInputs) {
    for (const TInput& Input : Inputs) {
        for (const TLoadContender& Contender : LOAD_CONTENDERS) RegisterLoad(Input, Contender);
        if (Input.FileBytes >= (std::uint64_t{16} << 20)) RegisterFreshProcessLoad(Input);
    }
    for (const TInput& Input : LargeInputs) {
        for (const TLoadContender& Contender : LOAD_CONTENDERS) {
            if (TimedForLargeInputs(Contender)) RegisterLoad(Input, Contender);
        }
        RegisterFreshProcessLoad(Input);
        RegisterAfterIdle(Input);
    }
}

std::vector<std::string> CheckLoads(const std::vector<TInput>& Inputs) {
    std::vector<std::string> Problems;
    for (const TInput& Input : Inputs) {
        // The list holds plain function pointers, so every check must have the same signature.
        for (const auto Check : {CheckOurs, CheckStb, CheckQt, CheckSdl,
#if BMPV_BENCH_WUFFS
                                 CheckWuffsPixels<TPlainBuffer>, CheckWuffsPixels<THugePageBuffer>
#endif
             }) {
            // Caught for each check separately, so a library that cannot read one input still
            // leaves the other checks and inputs to run.
            try {
                if (const std::optional<std::string> Problem = Check(Input)) Problems.push_back(*Problem);
            } catch (const std::exception& Error) {
                Problems.push_back(Error.what());
            }
        }
    }
    return Problems;
}
