/*
 * Starts a child process with its streams redirected, collects its output and reaps it exactly
 * once. The constructor spawns it and keeps the read end of the pipe when output is captured.
 * WaitFor is the one place that calls waitpid, and it stores the result in FEnd, which Signal and
 * End rely on. To get complete output, call ReadAllOutput before End, as End terminates a child
 * that is still running.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "child_process.h"

namespace {

// Takes an error number as posix_spawnp returns it, not errno: 2 gives "cannot start x: No such
// file or directory".
void Check(const int Error, const char* What) {
    if (Error != 0) throw std::runtime_error(std::string(What) + ": " + std::strerror(Error));
}

}  // namespace

bool TChildEnd::Succeeded() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }

// Decodes the raw wait status: on Linux 256 reads "exit status 1", while 9 means death by SIGKILL.
std::string TChildEnd::Describe() const {
    if (WIFEXITED(Status)) return "exit status " + std::to_string(WEXITSTATUS(Status));
    if (WIFSIGNALED(Status)) return std::string("killed by ") + ::strsignal(WTERMSIG(Status));
    return "wait status " + std::to_string(Status);
}

TBenchChild::TBenchChild(const std::vector<std::string>& Arguments, const std::filesystem::path& Folder,
                         const TChildEnvironment& Environment, const TStreams& Streams) {
    const TOutput Output = Streams.Output;
    int Pipe[2] = {-1, -1};
    if (Output == TOutput::Capture && ::pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (Output == TOutput::Capture) {
        posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (Streams.DiscardErrors) posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A descriptor duplicated onto itself loses its close-on-exec flag.
    if (Streams.KeepFd >= 0) posix_spawn_file_actions_adddup2(&Actions, Streams.KeepFd, Streams.KeepFd);
    posix_spawn_file_actions_addchdir_np(&Actions, Folder.c_str());
    std::vector<std::string> Argv = Arguments;
    std::vector<std::string> Envp = EnvironmentOf(Environment);
    const int Error = ::posix_spawnp(&FPid, Argv.at(0).c_str(), &Actions, nullptr, PointersTo(Argv).data(),
                                     PointersTo(Envp).data());
    posix_spawn_file_actions_destroy(&Actions);
    // The parent must drop its own write end, or ReadAllOutput would never see end of file.
    if (Output == TOutput::Capture) {
        ::close(Pipe[1]);
        if (Error == 0) {
            FOutput = Pipe[0];
        } else {
            ::close(Pipe[0]);
        }
    }
    // Checked last because a throwing constructor gets no destructor call, so the descriptors have
    // to be closed first.
    Check(Error, ("cannot start " + Arguments.at(0)).c_str());
}

TBenchChild::~TBenchChild() {
    // Closed before End, so a child blocked on a full pipe gets a write error instead of waiting
    // for a reader.
    if (FOutput >= 0) ::close(FOutput);
    End();
}

void TBenchChild::Signal(const int Number) const {
    // Once the child is reaped its number may belong to another process, so nothing is sent then.
    if (!FEnd) ::kill(FPid, Number);
}

std::string TBenchChild::ReadAllOutput() {
    std::string Text;
    char Buffer[4096];
    ssize_t Count = 0;
    while (FOutput >= 0 && (Count = ::read(FOutput, Buffer, sizeof Buffer)) > 0) {
        Text.append(Buffer, static_cast<std::size_t>(Count));
    }
    return Text;
}

std::optional<TChildEnd> TBenchChild::WaitFor(const std::chrono::milliseconds Timeout) {
    if (FEnd) return FEnd;
    // A descriptor of the process that polls readable once it has ended, so no time is lost to sleeping.
    const int Process = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
    if (Process >= 0) {
        pollfd Wait{Process, POLLIN, 0};
        ::poll(&Wait, 1, static_cast<int>(Timeout.count()));
        ::close(Process);
    }
    int Status = 0;
    // With WNOHANG, waitpid returns 0 for a child still running, which becomes nullopt.
    if (::waitpid(FPid, &Status, Process >= 0 ? WNOHANG : 0) != FPid) return std::nullopt;
    FEnd = TChildEnd{Status};
    return FEnd;
}

TChildEnd TBenchChild::End() {
    using namespace std::chrono_literals;
    if (FPid <= 0) return {};
    if (const std::optional<TChildEnd> Ended = WaitFor(0ms)) return *Ended;
    Signal(SIGTERM);
    if (const std::optional<TChildEnd> Ended = WaitFor(5s)) return *Ended;
    Signal(SIGKILL);
    // SIGKILL cannot be caught, so this only waits for the kernel to finish the process.
    while (!WaitFor(60s)) {
    }
    return *FEnd;
}
