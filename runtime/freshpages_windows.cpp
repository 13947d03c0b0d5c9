#include "freshpages.h"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "cpufeatures.h"

namespace {

// Below this a block faults in faster than threads start.
constexpr std::size_t MIN_BLOCK = std::size_t{8} << 20;
// The faults of one process stop gaining from more threads about here.
constexpr unsigned MAX_THREADS = 8;

std::size_t PageSize() {
    SYSTEM_INFO Info{};
    GetSystemInfo(&Info);
    return Info.dwPageSize;
}

void Touch(std::uint8_t* const Start, const std::size_t Size, const std::size_t Page) {
    for (std::size_t At = 0; At < Size; At += Page) static_cast<volatile std::uint8_t*>(Start)[At] = 0;
}

}  // namespace

void FaultInFreshPages(std::uint8_t* const Block, const std::size_t Size) {
    const unsigned Threads = std::min(UsableCpuCount(), MAX_THREADS);
    if (Size < MIN_BLOCK || Threads < 2) return;
    const std::size_t Page = PageSize();
    // Whole pages to each thread, the caller's share first; a thread that cannot start leaves its share to the
    // first write.
    const std::size_t Share = (Size / Threads + Page - 1) / Page * Page;
    std::vector<std::thread> Helpers;
    for (unsigned Thread = 1; Thread < Threads && Thread * Share < Size; ++Thread) {
        try {
            Helpers.emplace_back(Touch, Block + Thread * Share, std::min(Share, Size - Thread * Share), Page);
        } catch (const std::system_error&) {
            break;
        }
    }
    Touch(Block, std::min(Share, Size), Page);
    for (std::thread& Helper : Helpers) Helper.join();
}
