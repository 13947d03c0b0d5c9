#include "tmemorystream.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <utility>

#include "errors.h"
#include "sysutils.h"

// Transparent huge pages are asked for where the system offers them (MADV_HUGEPAGE), which Windows does not.
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <time.h>
#endif

namespace {

// Faulting in a big picture 4 KiB at a time costs more than converting it, so the content of a buffer of
// several huge pages starts on a huge-page boundary and asks for transparent huge pages where the system
// has them.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

bool WantsHugePages(const std::size_t Capacity) {
#if defined(MADV_HUGEPAGE)
    return Capacity >= 2 * HUGE_PAGE;
#else
    static_cast<void>(Capacity);
    return false;
#endif
}

// The huge pages a buffer asks for: its whole ones, and the last part one only when it would fill at least half,
// so that no buffer holds more than half a huge page it does not use, while a buffer just short of a whole
// number of them is not left to hundreds of small faults.
std::size_t AdvisedBytes(const std::size_t Capacity) {
    const std::size_t Whole = Capacity / HUGE_PAGE * HUGE_PAGE;
    return Capacity - Whole >= HUGE_PAGE / 2 ? Whole + HUGE_PAGE : Whole;
}

// Room for the content to start on a huge-page boundary, and for the advised pages.
std::size_t BlockSize(const std::size_t Capacity) {
    return WantsHugePages(Capacity) ? std::max(Capacity, AdvisedBytes(Capacity)) + HUGE_PAGE : Capacity;
}

// The offset in Block, of BlockSize(Capacity) bytes, where the content starts.
std::int32_t AdviseHugePages([[maybe_unused]] std::uint8_t* const Block, const std::size_t Capacity) {
    if (!WantsHugePages(Capacity)) return 0;
    const auto Start = reinterpret_cast<std::uintptr_t>(Block);
    const auto Offset = static_cast<std::int32_t>((Start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE - Start);
#if defined(MADV_HUGEPAGE)
    // Only advice: where it is refused the buffer works as before.
    madvise(Block + Offset, AdvisedBytes(Capacity), MADV_HUGEPAGE);
#endif
    return Offset;
}

#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
// A huge page whose fault takes longer than this came from memory the host took back while the machine was idle
// (about 4 ms, against 0.1 ms for one the host still backs and 0.8 ms for 2 MiB of small pages). After a pause
// all free huge pages are alike, so after a few such faults in a row the rest of the buffer is better served by
// small ones; a single slow one, which a busy machine also has, says nothing.
constexpr std::int64_t SLOW_HUGE_FAULT_NS = 1'000'000;
constexpr std::uint8_t SLOW_FAULTS_IN_A_ROW = 8;
// A run of slow ones may also pass, so on small pages one huge page is tried again this often.
constexpr std::int64_t HUGE_RETRY_PAGES = 32;

// The thread's processor time, which a fault served by the host counts in and a wait for the processor does not.
std::int64_t ThreadTimeNs() {
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return std::int64_t{Now.tv_sec} * 1'000'000'000 + Now.tv_nsec;
}
#endif

// The last large block let go, kept with its pages in: the next picture of about its size is written into memory
// already had instead of memory the system must find and fault in again, which after a pause costs several times
// the load (its free huge pages are no longer backed by the host, and small ones leave the next load the same).
// Only one, and none beyond MAX_SPARE, so a viewer holds at most one picture's worth more; only where buffers ask
// for huge pages, the system this was measured on.
constexpr std::size_t MAX_SPARE = std::size_t{512} << 20;

bool KeptWhenLetGo(const std::size_t Size) { return WantsHugePages(Size) && Size <= MAX_SPARE; }

struct TSpare {
    std::mutex Lock;
    std::uint8_t* Block = nullptr;
    std::size_t Size = 0;
};

// Never destroyed: a stream may let its block go while the process ends.
TSpare& Spare() {
    static TSpare* const Kept = new TSpare;
    return *Kept;
}

// A process forked while a block is kept gets fresh pages there rather than a copy of bytes nobody reads.
void KeepOnFork([[maybe_unused]] std::uint8_t* const Block, [[maybe_unused]] const std::size_t Size,
                [[maybe_unused]] const bool Keep) {
#if defined(MADV_WIPEONFORK)
    const auto Start = reinterpret_cast<std::uintptr_t>(Block);
    const std::uintptr_t First = (Start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const std::uintptr_t End = (Start + Size) / HUGE_PAGE * HUGE_PAGE;
    if (End > First)
        madvise(reinterpret_cast<void*>(First), End - First, Keep ? MADV_KEEPONFORK : MADV_WIPEONFORK);
#endif
}

}  // namespace

void TMemoryStream::TBlockRelease::operator()(std::uint8_t* Block) const noexcept {
    if (Block != nullptr && KeptWhenLetGo(Size)) {
        KeepOnFork(Block, Size, false);
        TSpare& Kept = Spare();
        const std::lock_guard Guard(Kept.Lock);
        std::swap(Block, Kept.Block);
        Kept.Size = Size;
    }
    delete[] Block;
}

TMemoryStream::TBlock TMemoryStream::TakeBlock(const std::size_t Size, bool& PagesIn) {
    PagesIn = false;
    {
        TSpare& Kept = Spare();
        const std::lock_guard Guard(Kept.Lock);
        // One much larger is left for a picture of its own size.
        if (Kept.Block != nullptr && Kept.Size >= Size && Kept.Size / 2 <= Size) {
            TBlock Taken(std::exchange(Kept.Block, nullptr), TBlockRelease{Kept.Size});
            KeepOnFork(Taken.get(), Taken.get_deleter().Size, true);
            PagesIn = true;
            return Taken;
        }
    }
    for (bool Retried = false;; Retried = true) {
        try {
            // Left uninitialised: bytes beyond the size have no defined value, and zeroing would
            // touch every page of a large buffer once more.
            return TBlock(new std::uint8_t[Size], TBlockRelease{Size});
        } catch (const std::bad_alloc&) {
            if (Retried) throw EOutOfMemory();
        }
        // The kept block goes before the stream gives up.
        LetKeptBlockGo();
    }
}

void TMemoryStream::LetKeptBlockGo() {
    TSpare& Kept = Spare();
    const std::lock_guard Guard(Kept.Lock);
    delete[] std::exchange(Kept.Block, nullptr);
}

TMemoryStream::~TMemoryStream() { EndWrites(); }

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& Other) noexcept {
    if (this == &Other) return *this;
    // The old buffer's pages are no longer touched when it goes.
    EndWrites();
    FData = std::move(Other.FData);
    FOffset = std::exchange(Other.FOffset, 0);
    FAdvised = std::exchange(Other.FAdvised, false);
    FHugePages = std::exchange(Other.FHugePages, false);
    FSmallPages = std::exchange(Other.FSmallPages, 0);
    FProbedFrom = std::exchange(Other.FProbedFrom, 0);
    FProbedTo = std::exchange(Other.FProbedTo, 0);
    FSlowFaults = std::exchange(Other.FSlowFaults, 0);
    FUnwritten = std::exchange(Other.FUnwritten, false);
    FFaultAhead = std::move(Other.FFaultAhead);
    FSize = std::exchange(Other.FSize, 0);
    FCapacity = std::exchange(Other.FCapacity, 0);
    FPosition = std::exchange(Other.FPosition, 0);
    return *this;
}

void TMemoryStream::EndWrites() {
    FFaultAhead.reset();
    FUnwritten = false;
}

void TMemoryStream::WillWrite(const std::int64_t From, const std::int64_t Count) {
    if (Count <= 0 || From < 0 || From + Count > FCapacity) return;
    if (FUnwritten) {
        FUnwritten = false;
        FFaultAhead = StartFaultAhead(Memory(), static_cast<std::size_t>(FCapacity), static_cast<std::size_t>(From));
    }
    if (FFaultAhead) FFaultAhead->Need(static_cast<std::size_t>(From), static_cast<std::size_t>(Count));
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    if (!FAdvised) return;
    std::uint8_t* const Content = Memory();
    const std::size_t Advised = AdvisedBytes(static_cast<std::size_t>(FCapacity));
    constexpr auto HUGE = static_cast<std::int64_t>(HUGE_PAGE);
    for (std::int64_t Page = From / HUGE * HUGE; Page < From + Count; Page += HUGE) {
        // Ranges come in order, up or down the buffer, so the pages already faulted in are one run of them.
        if (Page >= FProbedFrom && Page < FProbedTo) continue;
        if (FProbedFrom == FProbedTo) FProbedFrom = FProbedTo = Page;
        FProbedFrom = std::min(FProbedFrom, Page);
        FProbedTo = std::max(FProbedTo, Page + HUGE);
        const auto Length = static_cast<std::size_t>(std::min<std::int64_t>(HUGE, FCapacity - Page));
        if (!FHugePages) {
            if (++FSmallPages % HUGE_RETRY_PAGES != 0) {
                // Small pages faulted in at once cost about three quarters of what the writes' faults one by one do.
                if (madvise(Content + Page, Length, MADV_POPULATE_WRITE) != 0) return;
                continue;
            }
            madvise(Content + Page, Length, MADV_HUGEPAGE);
        }
        const std::int64_t Before = ThreadTimeNs();
        // Where it is refused, the first write faults the page in instead.
        if (madvise(Content + Page, Length, MADV_POPULATE_WRITE) != 0) return;
        const bool Slow = ThreadTimeNs() - Before > SLOW_HUGE_FAULT_NS;
        // The advice only changes the pages still to come; those already in stay as they are.
        if (!FHugePages && !Slow) {
            madvise(Content, Advised, MADV_HUGEPAGE);
            FHugePages = true;
        }
        FSlowFaults = Slow ? FSlowFaults + 1 : 0;
        if (FHugePages && FSlowFaults >= SLOW_FAULTS_IN_A_ROW) {
            madvise(Content, Advised, MADV_NOHUGEPAGE);
            FHugePages = false;
            FSmallPages = 0;
        }
    }
#endif
}

bool TMemoryStream::Reserve(const std::int64_t Capacity) {
    if (Capacity <= FCapacity) return false;
    EndWrites();
    PrepareFaultAhead(static_cast<std::size_t>(Capacity));
    bool PagesIn = false;
    TBlock Grown = TakeBlock(BlockSize(static_cast<std::size_t>(Capacity)), PagesIn);
    const std::int32_t Offset = AdviseHugePages(Grown.get(), static_cast<std::size_t>(Capacity));
    if (FSize > 0) std::memcpy(Grown.get() + Offset, Memory(), static_cast<std::size_t>(FSize));
    FData = std::move(Grown);
    FOffset = Offset;
    FCapacity = static_cast<std::int32_t>(Capacity);
    FHugePages = WantsHugePages(static_cast<std::size_t>(Capacity));
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    FAdvised = FHugePages && !PagesIn;
#endif
    FProbedFrom = FProbedTo = 0;
    FSlowFaults = 0;
    FSmallPages = 0;
    return PagesIn;
}

void TMemoryStream::SetSize(const std::int64_t NewSize) {
    if (NewSize < 0 || NewSize > MAX_SIZE) throw ERangeError();
    EndWrites();
    const bool Fresh = FSize == 0 && NewSize > FCapacity;
    // A kept block needs no pages faulted in ahead.
    FUnwritten = !Reserve(NewSize) && Fresh;
    FSize = static_cast<std::int32_t>(NewSize);
    FPosition = std::min(FPosition, FSize);
}

std::int32_t TMemoryStream::Read(void* Buffer, const std::int32_t Count) {
    EndWrites();
    if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    const std::int32_t Copied = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, Memory() + FPosition, static_cast<std::size_t>(Copied));
    FPosition += Copied;
    return Copied;
}

std::int32_t TMemoryStream::Write(const void* Buffer, const std::int32_t Count) {
    EndWrites();
    if (Count <= 0 || FPosition < 0) return 0;
    const std::int64_t End = std::int64_t{FPosition} + Count;
    if (End > MAX_SIZE) throw ERangeError();
    if (End > FSize) {
        // Geometric growth keeps a run of small writes linear.
        if (End > FCapacity) Reserve(std::min(MAX_SIZE, std::max(End, std::int64_t{FCapacity} * 3 / 2)));
        FSize = static_cast<std::int32_t>(End);
    }
    std::memcpy(Memory() + FPosition, Buffer, static_cast<std::size_t>(Count));
    FPosition = static_cast<std::int32_t>(End);
    return Count;
}

void TMemoryStream::Clear() {
    EndWrites();
    FData.reset();
    FOffset = 0;
    FAdvised = FHugePages = false;
    FSize = 0;
    FCapacity = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TReadFile File(FileName);
    if (File.Size() > static_cast<std::uint64_t>(MAX_SIZE)) throw ERangeError();
    TMemoryStream Content;
    Content.SetSize(static_cast<std::int64_t>(File.Size()));
    File.ReadExactlyAt(Content.Memory(), static_cast<std::size_t>(File.Size()), 0);
    *this = std::move(Content);
}

void TMemoryStream::SaveToFile(const std::string& FileName) const {
    WriteWholeFile(FileName, std::span<const std::uint8_t>(Memory(), static_cast<std::size_t>(FSize)));
}
