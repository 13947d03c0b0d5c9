// Watches the size of every heap request of this test program: through the sanitizer's allocation hook
// in a sanitizer build, by standing in front of glibc's allocation functions on Linux, and in front of
// operator new elsewhere (the model allocates through new alone).
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>

#if !defined(__SANITIZE_ADDRESS__)
#include <cerrno>
#include <new>
#endif

namespace {

std::atomic<bool> Watching{false};
std::atomic<std::size_t> Largest{0};

void Record(const std::size_t Size) {
    if (!Watching.load(std::memory_order_relaxed)) return;
    std::size_t Seen = Largest.load(std::memory_order_relaxed);
    while (Size > Seen && !Largest.compare_exchange_weak(Seen, Size, std::memory_order_relaxed)) {
    }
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

#if defined(__SANITIZE_ADDRESS__)

// Part of every sanitizer runtime; not every compiler ships the header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Allocated)(const volatile void*, std::size_t),
                                                         void (*Freed)(const volatile void*));

namespace {

void OnAllocate(const volatile void*, const std::size_t Size) { Record(Size); }
void OnFree(const volatile void*) {}
const int HooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree);

}  // namespace

#elif defined(__GLIBC__)

// glibc's own entry points; free stays glibc's, which releases blocks from all of them.
extern "C" {
void* __libc_malloc(std::size_t Size);
void* __libc_calloc(std::size_t Count, std::size_t Size);
void* __libc_realloc(void* Block, std::size_t Size);
void* __libc_memalign(std::size_t Alignment, std::size_t Size);

void* malloc(std::size_t Size) {
    Record(Size);
    return __libc_malloc(Size);
}
void* calloc(std::size_t Count, std::size_t Size) {
    Record(Count * Size);
    return __libc_calloc(Count, Size);
}
void* realloc(void* Block, std::size_t Size) {
    Record(Size);
    return __libc_realloc(Block, Size);
}
void* aligned_alloc(std::size_t Alignment, std::size_t Size) {
    Record(Size);
    return __libc_memalign(Alignment, Size);
}
void* memalign(std::size_t Alignment, std::size_t Size) {
    Record(Size);
    return __libc_memalign(Alignment, Size);
}
int posix_memalign(void** Block, std::size_t Alignment, std::size_t Size) {
    Record(Size);
    if (Alignment % sizeof(void*) != 0 || (Alignment & (Alignment - 1)) != 0) return EINVAL;
    *Block = __libc_memalign(Alignment, Size);
    return *Block == nullptr && Size != 0 ? ENOMEM : 0;
}
}

#else

// The C++ runtime's other forms of new (arrays, nothrow) call this one; delete stays the runtime's,
// which frees with free.
void* operator new(const std::size_t Size) {
    Record(Size);
    for (;;) {
        if (void* const Block = std::malloc(Size == 0 ? 1 : Size)) return Block;
        const std::new_handler Handler = std::get_new_handler();
        if (Handler == nullptr) throw std::bad_alloc();
        Handler();
    }
}

#endif

std::size_t LargestAllocationDuring(const std::function<void()>& Action) {
    const TWatch Watch;
    Action();
    return Largest.load();
}
