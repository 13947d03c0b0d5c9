#include "freshpages.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "cpufeatures.h"

namespace {

// Below this a buffer faults in faster than threads start.
constexpr std::size_t MIN_BUFFER = std::size_t{8} << 20;
// The faults of one process stop gaining from more threads about here.
constexpr unsigned MAX_THREADS = 8;
// Sixteen pages: few enough chunks that taking one costs little beside faulting it in.
constexpr std::size_t CHUNK = std::size_t{64} << 10;
constexpr std::size_t PAGE = 4096;

class TThreadedFaultAhead final : public TFaultAhead {
public:
    TThreadedFaultAhead(std::uint8_t* const Content, const std::size_t Size, const bool Descending)
        : FContent(Content), FSize(Size), FChunks((Size + CHUNK - 1) / CHUNK), FDescending(Descending),
          FDone(std::make_unique<std::atomic<bool>[]>(FChunks)) {}

    ~TThreadedFaultAhead() override {
        FNext.store(STOPPED);
        for (std::thread& Helper : FHelpers) Helper.join();
    }

    // Helpers for every processor but the writer's; one that cannot start leaves its chunks to the others.
    void StartHelpers(const unsigned Count) {
        for (unsigned Helper = 0; Helper < Count; ++Helper) {
            try {
                FHelpers.emplace_back([this] {
                    for (std::size_t Order; (Order = FNext.fetch_add(1)) < FChunks;) FaultIn(Order);
                });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    void Need(const std::size_t From, const std::size_t Count) override {
        if (Count == 0 || From >= FSize) return;
        const std::size_t Low = OrderOf(From / CHUNK);
        const std::size_t High = OrderOf((std::min(FSize, From + Count) - 1) / CHUNK);
        const std::size_t Last = std::max(Low, High);
        // The writer takes the chunks it needs that no helper has taken yet, in their order.
        std::size_t Order = FNext.load();
        while (Order <= Last && Order < FChunks) {
            if (FNext.compare_exchange_weak(Order, Order + 1)) FaultIn(Order++);
        }
        // And waits for the helpers' ones, which are under way.
        for (std::size_t Wait = std::min(Low, High); Wait <= Last; ++Wait) {
            while (!FDone[Wait].load(std::memory_order_acquire)) std::this_thread::yield();
        }
    }

private:
    static constexpr std::size_t STOPPED = std::numeric_limits<std::size_t>::max() / 2;

    // Chunks are taken in the writer's order: from the end down for a writer that starts at the end.
    std::size_t OrderOf(const std::size_t Chunk) const { return FDescending ? FChunks - 1 - Chunk : Chunk; }

    void FaultIn(const std::size_t Order) {
        const std::size_t Chunk = OrderOf(Order);
        std::uint8_t* const Start = FContent + Chunk * CHUNK;
        const std::size_t Length = std::min(CHUNK, FSize - Chunk * CHUNK);
        // One write fault a page that keeps the byte: a read first would fault twice, and the byte may hold what the
        // writer put there before it named its first range.
        for (std::size_t At = 0; At < Length; At += PAGE) std::atomic_ref(Start[At]).fetch_or(0, std::memory_order_relaxed);
        FDone[Order].store(true, std::memory_order_release);
    }

    std::uint8_t* const FContent;
    const std::size_t FSize;
    const std::size_t FChunks;
    const bool FDescending;
    std::unique_ptr<std::atomic<bool>[]> FDone;  // by order
    std::atomic<std::size_t> FNext{0};           // the first order nobody has taken
    std::vector<std::thread> FHelpers;
};

}  // namespace

std::unique_ptr<TFaultAhead> StartFaultAhead(std::uint8_t* const Content, const std::size_t Size,
                                             const std::size_t First) {
    // A 32-bit process's address space is what its largest pictures need: the helpers' stacks and heap, left
    // where a freed large buffer lay, split it so that a 1.5 GiB buffer after a 1.2 GB one no longer fits.
    if constexpr (sizeof(void*) < 8) return nullptr;
    const unsigned Threads = std::min(UsableCpuCount(), MAX_THREADS);
    if (Size < MIN_BUFFER || Threads < 2) return nullptr;
    auto FaultAhead = std::make_unique<TThreadedFaultAhead>(Content, Size, First >= Size / 2);
    FaultAhead->StartHelpers(Threads - 1);
    return FaultAhead;
}
