// Replaces the global operator new and delete of this test program to watch the size of each request.
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> Watching{false};
std::atomic<std::size_t> Largest{0};

void* Allocate(const std::size_t Size) {
    if (Watching.load(std::memory_order_relaxed)) {
        std::size_t Seen = Largest.load(std::memory_order_relaxed);
        while (Size > Seen && !Largest.compare_exchange_weak(Seen, Size, std::memory_order_relaxed)) {
        }
    }
    if (void* const Block = std::malloc(Size == 0 ? 1 : Size)) return Block;
    throw std::bad_alloc();
}

class TWatch {
public:
    TWatch() {
        Largest.store(0);
        Watching.store(true);
    }
    ~TWatch() { Watching.store(false); }
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;
};

}  // namespace

void* operator new(const std::size_t Size) { return Allocate(Size); }
void* operator new[](const std::size_t Size) { return Allocate(Size); }
void operator delete(void* const Block) noexcept { std::free(Block); }
void operator delete[](void* const Block) noexcept { std::free(Block); }
void operator delete(void* const Block, std::size_t) noexcept { std::free(Block); }
void operator delete[](void* const Block, std::size_t) noexcept { std::free(Block); }

std::size_t LargestAllocationDuring(const std::function<void()>& Action) {
    const TWatch Watch;
    Action();
    return Largest.load();
}
