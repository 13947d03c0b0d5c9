/*
 * Measures how much memory a piece of work adds by running it in a forked child, which sends the
 * growth back to the parent through a pipe. UINT64_MAX stands for a failed measurement on both
 * sides and becomes an empty result. Systems other than Linux get the empty result without the
 * work being run.
 */
#include "peak_memory.h"

#if defined(__linux__)

#include <sys/wait.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status in bytes ("VmRSS:   1234 kB").
std::optional<std::uint64_t> StatusBytes(const std::string& Field) {
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line)) {
        // The number parser skips leading blanks and stops at " kB": 1234 kB gives 1263616.
        if (Line.rfind(Field + ":", 0) == 0) return std::stoull(Line.substr(Field.size() + 1)) * 1024;
    }
    return std::nullopt;
}

bool ResetHighWaterMark() {
    std::ofstream ClearRefs("/proc/self/clear_refs");
    ClearRefs << "5";
    // Closing flushes the buffered text, so a refused write shows in the stream's state.
    ClearRefs.close();
    return static_cast<bool>(ClearRefs);
}

// Runs in the child; never returns.
[[noreturn]] void MeasureAndExit(const std::function<void()>& Work, const int Out) {
    std::uint64_t Growth = UINT64_MAX;
    try {
        // Heap memory the parent freed but kept would be reused without showing up as growth.
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        const std::optional<std::uint64_t> Before = StatusBytes("VmRSS");
        if (Before && ResetHighWaterMark()) {
            Work();
            if (const std::optional<std::uint64_t> Peak = StatusBytes("VmHWM")) Growth = *Peak - *Before;
        }
    } catch (...) {
        Growth = UINT64_MAX;
    }
    const ssize_t Written = ::write(Out, &Growth, sizeof Growth);
    // Skips the exit handlers and stdio buffers inherited from the parent, which would otherwise
    // run or be flushed twice.
    _exit(Written == static_cast<ssize_t>(sizeof Growth) ? 0 : 1);
}

}  // namespace

std::optional<std::uint64_t> PeakResidentGrowth(const std::function<void()>& Work) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) return std::nullopt;
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::close(Pipe[0]);
        MeasureAndExit(Work, Pipe[1]);
    }
    ::close(Pipe[1]);
    std::uint64_t Growth = UINT64_MAX;
    // A child that dies before writing gives end of file here, as the parent's write end is
    // already closed.
    const bool Got = Child > 0 && ::read(Pipe[0], &Growth, sizeof Growth) == static_cast<ssize_t>(sizeof Growth);
    ::close(Pipe[0]);
    if (Child > 0) ::waitpid(Child, nullptr, 0);
    if (!Got || Growth == UINT64_MAX) return std::nullopt;
    return Growth;
}

#else

std::optional<std::uint64_t> PeakResidentGrowth(const std::function<void()>&) { return std::nullopt; }

#endif
