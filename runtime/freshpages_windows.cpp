#include "freshpages.h"

#include <windows.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <thread>

#include "cpufeatures.h"

namespace {

// Below this a buffer faults in faster than the helpers wake.
constexpr std::size_t MIN_BUFFER = std::size_t{8} << 20;
// The faults of one process stop gaining from more threads about here.
constexpr unsigned MAX_THREADS = 8;
// Sixty-four pages: threads that fault in pages of one page table at once wait on its lock, which smaller chunks
// made them do often; with 2 MiB ones the writer waited for the chunk a helper was faulting in.
constexpr std::size_t CHUNK = std::size_t{256} << 10;
constexpr std::size_t PAGE = 4096;
// Enough for a helper's loop and its waits; a 32-bit process's addresses are kept for its pictures.
constexpr unsigned HELPER_STACK = 64u << 10;
// The most chunks a buffer of a memory stream's largest size has.
constexpr std::size_t MAX_CHUNKS = (std::size_t{1} << 31) / CHUNK;

// Threads started once, before the first large buffer is had, and kept for every later one: threads started
// and ended with each load leave their stacks and the system's records of them where a freed buffer lay, and in
// a 32-bit process that splits the room its largest pictures need. One buffer at a time is served.
class TFaultAheadPool {
public:
    // Nothing where there is no room for it. Never destroyed: its threads wait in it until the process ends.
    static TFaultAheadPool* Get() {
        static TFaultAheadPool* const Pool = new (std::nothrow) TFaultAheadPool(std::min(UsableCpuCount(), MAX_THREADS) - 1);
        return Pool;
    }

    // False while another buffer is served, or with no helper.
    bool Start(std::uint8_t* const Content, const std::size_t Size, const bool Descending) {
        if (FHelpers == 0 || Size > MAX_CHUNKS * CHUNK) return false;
        AcquireSRWLockExclusive(&FLock);
        const bool Free = !FServing;
        if (Free) {
            FContent = Content;
            FSize = Size;
            FChunks = (Size + CHUNK - 1) / CHUNK;
            FDescending = Descending;
            for (std::size_t Order = 0; Order < FChunks; ++Order) FDone[Order].store(false, std::memory_order_relaxed);
            FNext.store(0, std::memory_order_relaxed);
            FServing = true;
            ++FGeneration;
        }
        ReleaseSRWLockExclusive(&FLock);
        if (Free) WakeAllConditionVariable(&FWake);
        return Free;
    }

    // Returns once no helper touches the buffer any more.
    void Stop() {
        FNext.store(STOPPED);
        AcquireSRWLockExclusive(&FLock);
        FServing = false;
        while (FWorking > 0) SleepConditionVariableSRW(&FIdle, &FLock, INFINITE, 0);
        ReleaseSRWLockExclusive(&FLock);
    }

    void Need(const std::size_t From, const std::size_t Count) {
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

    explicit TFaultAheadPool(const unsigned Helpers) {
        for (unsigned Helper = 0; Helper < Helpers; ++Helper) {
            // One that cannot start leaves its chunks to the others.
            const auto Thread = _beginthreadex(nullptr, HELPER_STACK, &Serve, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (Thread == 0) break;
            CloseHandle(reinterpret_cast<HANDLE>(Thread));
            ++FHelpers;
        }
        // A thread has what the system gives it as it starts to run, which on a loaded machine is after the
        // buffer it was started for is had, and right beside it.
        AcquireSRWLockExclusive(&FLock);
        while (FRunning < FHelpers) SleepConditionVariableSRW(&FIdle, &FLock, INFINITE, 0);
        ReleaseSRWLockExclusive(&FLock);
    }

    static unsigned __stdcall Serve(void* const Pool) {
        static_cast<TFaultAheadPool*>(Pool)->Serve();
        return 0;
    }

    [[noreturn]] void Serve() {
        AcquireSRWLockExclusive(&FLock);
        ++FRunning;
        WakeAllConditionVariable(&FIdle);
        for (std::uint64_t Served = 0;;) {
            while (!FServing || FGeneration == Served) SleepConditionVariableSRW(&FWake, &FLock, INFINITE, 0);
            Served = FGeneration;
            ++FWorking;
            ReleaseSRWLockExclusive(&FLock);
            for (std::size_t Order; (Order = FNext.fetch_add(1)) < FChunks;) FaultIn(Order);
            AcquireSRWLockExclusive(&FLock);
            if (--FWorking == 0) WakeAllConditionVariable(&FIdle);
        }
    }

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

    unsigned FHelpers = 0;
    unsigned FRunning = 0;  // helpers that have begun to run
    SRWLOCK FLock = SRWLOCK_INIT;
    CONDITION_VARIABLE FWake = CONDITION_VARIABLE_INIT;  // a buffer to serve
    CONDITION_VARIABLE FIdle = CONDITION_VARIABLE_INIT;  // no helper at work, or one more running
    bool FServing = false;
    std::uint64_t FGeneration = 0;  // buffers served so far
    unsigned FWorking = 0;          // helpers at work on the buffer served
    // The buffer served: set under the lock before its generation is, so every helper sees it whole.
    std::uint8_t* FContent = nullptr;
    std::size_t FSize = 0;
    std::size_t FChunks = 0;
    bool FDescending = false;
    std::atomic<std::size_t> FNext{0};  // the first order nobody has taken
    std::atomic<bool> FDone[MAX_CHUNKS]{};  // by order
};

// The pool's service of one buffer, ended when this goes.
class TPooledFaultAhead final : public TFaultAhead {
public:
    explicit TPooledFaultAhead(TFaultAheadPool& Pool) : FPool(Pool) {}
    ~TPooledFaultAhead() override {
        if (FServed) FPool.Stop();
    }
    // Had before the service starts, so that a failure to have it leaves the pool free.
    bool Start(std::uint8_t* const Content, const std::size_t Size, const bool Descending) {
        FServed = FPool.Start(Content, Size, Descending);
        return FServed;
    }
    void Need(const std::size_t From, const std::size_t Count) override { FPool.Need(From, Count); }

private:
    TFaultAheadPool& FPool;
    bool FServed = false;
};

bool ServesBuffersOf(const std::size_t Size) { return Size >= MIN_BUFFER && UsableCpuCount() >= 2; }

}  // namespace

void PrepareFaultAhead(const std::size_t Size) {
    if (ServesBuffersOf(Size)) TFaultAheadPool::Get();
}

std::unique_ptr<TFaultAhead> StartFaultAhead(std::uint8_t* const Content, const std::size_t Size,
                                             const std::size_t First) {
    if (!ServesBuffersOf(Size)) return nullptr;
    TFaultAheadPool* const Pool = TFaultAheadPool::Get();
    if (Pool == nullptr) return nullptr;
    auto FaultAhead = std::make_unique<TPooledFaultAhead>(*Pool);
    if (!FaultAhead->Start(Content, Size, First >= Size / 2)) return nullptr;
    return FaultAhead;
}
