#pragma once

// Programs the tests start and watch as processes of their own (POSIX only).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The child's environment over the test's own: a value, or std::nullopt to remove the variable.
using TEnvironment = std::map<std::string, std::optional<std::string>>;

// Where the child's descriptors come from; by default they are the test's own.
struct TChildStreams {
    int KeepFd = -1;              // a descriptor of the test's that the child keeps open
    int CaptureFd = -1;           // STDOUT_FILENO or STDERR_FILENO: what the child writes there, for ReadAllOutput
    int InputFd = -1;             // the child's standard input
    std::string InputFile = "";   // or the file it reads as standard input
    std::string OutputFile = "";  // the file its standard output goes to
    std::string ErrorFile = "";   // the file its standard error goes to
};

// A child process that is ended and reaped when this object goes, if it has not ended by then.
class TChild {
public:
    TChild(const std::vector<std::string>& Arguments, const TEnvironment& Environment,
           const std::filesystem::path& Folder, const TChildStreams& Streams = {}) {
        int Output[2] = {-1, -1};
        if (Streams.CaptureFd >= 0 && ::pipe(Output) != 0) {
            throw std::runtime_error("pipe failed");
        }
        FPid = ::fork();
        if (FPid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (FPid == 0) {
            RunChild(Arguments, Environment, Folder, Streams, Output);
        }
        if (Streams.CaptureFd >= 0) {
            ::close(Output[1]);
            FOutput = Output[0];
        }
    }
    ~TChild() {
        if (FOutput >= 0) {
            ::close(FOutput);
        }
        if (!FEnded) {
            ::kill(FPid, SIGTERM);
            if (!WaitFor(std::chrono::seconds(5))) {
                ::kill(FPid, SIGKILL);
                WaitFor(std::chrono::seconds(5));
            }
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    void Signal(const int Number) const { ::kill(FPid, Number); }

    // The wait status once the child has ended within the time given.
    std::optional<int> WaitFor(const std::chrono::milliseconds Timeout) {
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        while (!FEnded) {
            if (::waitpid(FPid, &FStatus, WNOHANG) == FPid) {
                FEnded = true;
            } else if (std::chrono::steady_clock::now() >= Deadline) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return FEnded ? std::optional<int>(FStatus) : std::nullopt;
    }

    std::string ReadAllOutput() {
        std::string Text;
        char Buffer[512];
        ssize_t Count = 0;
        while ((Count = ::read(FOutput, Buffer, sizeof Buffer)) > 0) {
            Text.append(Buffer, static_cast<std::size_t>(Count));
        }
        return Text;
    }

private:
    // Opens Name as descriptor Fd of the child, or ends the child.
    static void OpenAs(const int Fd, const std::string& Name, const int Flags) {
        const int Opened = ::open(Name.c_str(), Flags, 0600);
        if (Opened < 0 || ::dup2(Opened, Fd) < 0) ::_exit(126);
        ::close(Opened);
    }

    [[noreturn]] static void RunChild(const std::vector<std::string>& Arguments, const TEnvironment& Environment,
                                      const std::filesystem::path& Folder, const TChildStreams& Streams,
                                      const int Output[2]) {
        if (Output[1] >= 0) {
            ::dup2(Output[1], Streams.CaptureFd);
            ::close(Output[0]);
            ::close(Output[1]);
        }
        if (Streams.KeepFd >= 0) {
            ::fcntl(Streams.KeepFd, F_SETFD, 0);
        }
        if (Streams.InputFd >= 0) {
            ::dup2(Streams.InputFd, STDIN_FILENO);
        } else if (!Streams.InputFile.empty()) {
            OpenAs(STDIN_FILENO, Streams.InputFile, O_RDONLY);
        }
        if (!Streams.OutputFile.empty()) OpenAs(STDOUT_FILENO, Streams.OutputFile, O_WRONLY | O_CREAT | O_TRUNC);
        if (!Streams.ErrorFile.empty()) OpenAs(STDERR_FILENO, Streams.ErrorFile, O_WRONLY | O_CREAT | O_TRUNC);
        // A test may ignore SIGPIPE for itself; the program gets the default a shell would give it.
        ::signal(SIGPIPE, SIG_DFL);
        for (const auto& [Name, Value] : Environment) {
            if (Value) {
                ::setenv(Name.c_str(), Value->c_str(), 1);
            } else {
                ::unsetenv(Name.c_str());
            }
        }
        if (::chdir(Folder.c_str()) != 0) {
            ::_exit(126);
        }
        std::vector<char*> Argv;
        for (const std::string& Argument : Arguments) {
            Argv.push_back(const_cast<char*>(Argument.c_str()));
        }
        Argv.push_back(nullptr);
        ::execvp(Argv[0], Argv.data());
        ::_exit(127);
    }

    pid_t FPid = -1;
    int FOutput = -1;
    // The wait status, once the child has ended.
    bool FEnded = false;
    int FStatus = 0;
};

inline std::optional<std::filesystem::path> FindProgram(const std::string& Name) {
    const char* const Path = std::getenv("PATH");
    std::string Folders = Path != nullptr ? Path : "/usr/bin:/bin";
    std::size_t Start = 0;
    while (Start <= Folders.size()) {
        const std::size_t End = std::min(Folders.find(':', Start), Folders.size());
        const std::filesystem::path Candidate = std::filesystem::path(Folders.substr(Start, End - Start)) / Name;
        if (::access(Candidate.c_str(), X_OK) == 0) {
            return Candidate;
        }
        Start = End + 1;
    }
    return std::nullopt;
}

inline std::string DescribeStatus(const std::optional<int> Status) {
    if (!Status) {
        return "still running";
    }
    if (WIFEXITED(*Status)) {
        return "exit code " + std::to_string(WEXITSTATUS(*Status));
    }
    if (WIFSIGNALED(*Status)) {
        return std::string("killed by signal ") + ::strsignal(WTERMSIG(*Status));
    }
    return "status " + std::to_string(*Status);
}
