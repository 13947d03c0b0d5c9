// bmpv_measure_run PROGRAM [ARGUMENT...]: runs the program with its output to the null device and prints, on one
// line, the nanoseconds from its start to its end, the most memory it held at once in bytes, and its exit code (128 + N for signal N, as a shell gives it).
// Started by the benchmark, so that the program is forked from this small process: a process started from a
// large one would inherit that one's high-water mark, which Linux carries across exec.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int Argc, char** Argv) {
    if (Argc < 2) {
        std::fputs("usage: bmpv_measure_run PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    const auto Start = std::chrono::steady_clock::now();
    const pid_t Child = ::fork();
    if (Child == 0) {
        const int Null = ::open("/dev/null", O_WRONLY);
        if (Null < 0 || ::dup2(Null, STDOUT_FILENO) < 0) ::_exit(126);
        ::execvp(Argv[1], Argv + 1);
        ::_exit(127);
    }
    int Status = 0;
    rusage Usage{};
    if (Child < 0 || ::wait4(Child, &Status, 0, &Usage) != Child) return 1;
    const auto Stop = std::chrono::steady_clock::now();
    std::printf("%lld %lld %d\n", static_cast<long long>(std::chrono::nanoseconds(Stop - Start).count()),
                static_cast<long long>(Usage.ru_maxrss) * 1024,
                WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
