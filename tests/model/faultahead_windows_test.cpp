// The threads that fault a fresh large buffer's pages in ahead of its writer, counted as the process's threads:
// started once, before the first large buffer, kept for every later one, and none where one processor is usable.
// A program of their own, as once started they stay for the process.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tmemorystream.h"

namespace {

std::size_t ThreadsOfThisProcess() {
    const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (Snapshot == INVALID_HANDLE_VALUE) throw std::runtime_error("no snapshot of the threads");
    std::size_t Count = 0;
    THREADENTRY32 Entry{};
    Entry.dwSize = sizeof Entry;
    for (BOOL More = Thread32First(Snapshot, &Entry); More; More = Thread32Next(Snapshot, &Entry))
        Count += Entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(Snapshot);
    return Count;
}

// A fresh buffer large enough to be faulted in ahead, filled as a bottom-up file's load fills it: each row named
// before it is written, from the end down. Its bytes are checked after.
void FillAFreshLargeBuffer() {
    constexpr std::int64_t SIZE = std::int64_t{16} << 20;
    constexpr std::int64_t ROW = 12000;
    TMemoryStream Stream;
    Stream.SetSize(SIZE);
    for (std::int64_t Row = (SIZE - 1) / ROW; Row >= 0; --Row) {
        const std::int64_t From = Row * ROW;
        const std::int64_t Count = std::min(ROW, SIZE - From);
        Stream.WillWrite(From, Count);
        std::memset(Stream.Memory() + From, static_cast<int>(Row % 251), static_cast<std::size_t>(Count));
    }
    Stream.EndWrites();
    std::size_t Wrong = 0;
    for (std::int64_t At = 0; At < SIZE; At += 4093) Wrong += Stream.Memory()[At] != At / ROW % 251;
    EXPECT_EQ(Wrong, 0u);
}

class TAffinity {
public:
    TAffinity() { GetProcessAffinityMask(GetCurrentProcess(), &FProcess, &FSystem); }
    ~TAffinity() { SetProcessAffinityMask(GetCurrentProcess(), FProcess); }
    DWORD_PTR Process() const { return FProcess; }

private:
    DWORD_PTR FProcess = 0;
    DWORD_PTR FSystem = 0;
};

}  // namespace

// First in the program, so that no earlier test has started the helpers.
TEST(FaultAhead, OneUsableProcessorStartsNoThread) {
    const TAffinity Before;
    ASSERT_NE(Before.Process(), 0u);
    const DWORD_PTR Lowest = Before.Process() & (~Before.Process() + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), Lowest));
    const std::size_t Threads = ThreadsOfThisProcess();
    FillAFreshLargeBuffer();
    EXPECT_EQ(ThreadsOfThisProcess(), Threads);
}

TEST(FaultAhead, HelpersStartWithTheFirstLargeBufferAndServeEveryLaterOne) {
    const TAffinity Before;
    if (std::popcount(Before.Process()) < 2) GTEST_SKIP() << "one usable processor";
    const std::size_t Threads = ThreadsOfThisProcess();
    FillAFreshLargeBuffer();
    const std::size_t WithHelpers = ThreadsOfThisProcess();
    EXPECT_GT(WithHelpers, Threads);
    EXPECT_LE(WithHelpers - Threads, std::min<std::size_t>(std::popcount(Before.Process()), 8) - 1);
    for (int Load = 0; Load < 3; ++Load) FillAFreshLargeBuffer();
    EXPECT_EQ(ThreadsOfThisProcess(), WithHelpers);
}
