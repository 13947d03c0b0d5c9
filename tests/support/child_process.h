#pragma once

// Programs the tests start and watch as processes of their own.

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

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// The child's environment over the test's own: a value, or std::nullopt to remove the variable.
using TEnvironment = std::map<std::string, std::optional<std::string>>;

// Where the child's descriptors come from; by default they are the test's own.
struct TChildStreams {
    int KeepFd = -1;              // a descriptor of the test's that the child keeps open
    int CaptureFd = -1;           // STDOUT_FILENO or STDERR_FILENO: what the child writes there, for ReadAllOutput
    int InputFd = -1;             // the child's standard input
    int OutputFd = -1;            // its standard output, such as a terminal
    int ErrorFd = -1;             // its standard error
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
    pid_t Pid() const { return FPid; }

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
        if (Streams.OutputFd >= 0) {
            ::dup2(Streams.OutputFd, STDOUT_FILENO);
        } else if (!Streams.OutputFile.empty()) {
            OpenAs(STDOUT_FILENO, Streams.OutputFile, O_WRONLY | O_CREAT | O_TRUNC);
        }
        if (Streams.ErrorFd >= 0) {
            ::dup2(Streams.ErrorFd, STDERR_FILENO);
        } else if (!Streams.ErrorFile.empty()) {
            OpenAs(STDERR_FILENO, Streams.ErrorFile, O_WRONLY | O_CREAT | O_TRUNC);
        }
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

#else  // _WIN32

#include <windows.h>

#include "scratch_dir.h"

// Where the child's standard input comes from; what it writes to standard output and error is collected.
struct TChildStreams {
    std::string Input = "";      // the bytes the child reads as standard input, through a pipe
    std::string InputFile = "";  // or the file it reads instead, by its UTF-8 name ("NUL" for none)
};

// A child process, started from its program's path with a command line that gives it Arguments as they are, and
// ended when this object goes if it has not ended by then. Each pipe has a thread of its own, so a child that
// fills one pipe while the test writes another stalls neither.
class TChild {
public:
    TChild(const std::vector<std::string>& Arguments, const std::filesystem::path& Folder,
           const TChildStreams& Streams = {}) {
        HANDLE Input = nullptr;
        HANDLE InputEnd = nullptr;
        if (Streams.InputFile.empty()) {
            InputEnd = InheritablePipe(Input, true);
        } else {
            SECURITY_ATTRIBUTES Inherited{sizeof Inherited, nullptr, TRUE};
            InputEnd = CreateFileW(PathOf(Streams.InputFile).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &Inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (InputEnd == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + Streams.InputFile);
        }
        HANDLE Output = nullptr;
        HANDLE Errors = nullptr;
        const HANDLE OutputEnd = InheritablePipe(Output, false);
        const HANDLE ErrorEnd = InheritablePipe(Errors, false);

        STARTUPINFOW Startup{};
        Startup.cb = sizeof Startup;
        Startup.dwFlags = STARTF_USESTDHANDLES;
        Startup.hStdInput = InputEnd;
        Startup.hStdOutput = OutputEnd;
        Startup.hStdError = ErrorEnd;
        PROCESS_INFORMATION Process{};
        std::wstring CommandLine = CommandLineOf(Arguments);
        const BOOL Started = CreateProcessW(PathOf(Arguments.at(0)).c_str(), CommandLine.data(), nullptr, nullptr,
                                            TRUE, CREATE_NO_WINDOW, nullptr, Folder.c_str(), &Startup, &Process);
        // The child holds its own ends now; the test's copies would keep the pipes from ever ending.
        for (const HANDLE End : {InputEnd, OutputEnd, ErrorEnd}) CloseHandle(End);
        if (!Started) {
            for (const HANDLE End : {Input, Output, Errors}) {
                if (End != nullptr) CloseHandle(End);
            }
            throw std::runtime_error("cannot start " + Arguments.at(0));
        }
        CloseHandle(Process.hThread);
        FProcess = Process.hProcess;
        if (Input != nullptr) {
            FWriter = std::thread([Input, Bytes = Streams.Input] {
                for (std::size_t Done = 0; Done < Bytes.size();) {
                    DWORD Wrote = 0;
                    const DWORD Chunk = static_cast<DWORD>(std::min<std::size_t>(Bytes.size() - Done, 1u << 16));
                    if (!WriteFile(Input, Bytes.data() + Done, Chunk, &Wrote, nullptr) || Wrote == 0) break;
                    Done += Wrote;
                }
                CloseHandle(Input);
            });
        }
        FOutputReader = std::thread(ReadAll, Output, std::ref(FOutputText));
        FErrorReader = std::thread(ReadAll, Errors, std::ref(FErrorText));
    }
    ~TChild() {
        if (!FEnded) {
            TerminateProcess(FProcess, 1);
            WaitForSingleObject(FProcess, INFINITE);
        }
        JoinAll();
        CloseHandle(FProcess);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // The exit code once the child has ended within the time given.
    std::optional<int> WaitFor(const std::chrono::milliseconds Timeout) {
        if (!FEnded && WaitForSingleObject(FProcess, static_cast<DWORD>(Timeout.count())) == WAIT_OBJECT_0) {
            DWORD Code = 0;
            GetExitCodeProcess(FProcess, &Code);
            FEnded = true;
            FStatus = static_cast<int>(Code);
        }
        return FEnded ? std::optional<int>(FStatus) : std::nullopt;
    }

    // What the child wrote to standard output and to standard error, once it has ended.
    const std::string& Output() {
        JoinAll();
        return FOutputText;
    }
    const std::string& Errors() {
        JoinAll();
        return FErrorText;
    }

private:
    // A pipe whose test end is returned in TestEnd; the other end, returned, is the one the child inherits.
    static HANDLE InheritablePipe(HANDLE& TestEnd, const bool ChildReads) {
        SECURITY_ATTRIBUTES Inherited{sizeof Inherited, nullptr, TRUE};
        HANDLE Read = nullptr;
        HANDLE Write = nullptr;
        if (!CreatePipe(&Read, &Write, &Inherited, 0)) throw std::runtime_error("CreatePipe failed");
        TestEnd = ChildReads ? Write : Read;
        SetHandleInformation(TestEnd, HANDLE_FLAG_INHERIT, 0);
        return ChildReads ? Read : Write;
    }

    static void ReadAll(const HANDLE Pipe, std::string& Text) {
        char Buffer[4096];
        DWORD Got = 0;
        while (ReadFile(Pipe, Buffer, sizeof Buffer, &Got, nullptr) && Got > 0) Text.append(Buffer, Got);
        CloseHandle(Pipe);
    }

    // Each argument as CommandLineToArgvW and the C runtime split it again: quoted where it is empty or holds
    // a blank or a quote, with the backslashes before a quote doubled.
    static std::wstring CommandLineOf(const std::vector<std::string>& Arguments) {
        std::wstring Line;
        for (const std::string& Argument : Arguments) {
            const std::wstring Wide = PathOf(Argument).wstring();
            if (!Line.empty()) Line += L' ';
            if (!Wide.empty() && Wide.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
                Line += Wide;
                continue;
            }
            Line += L'"';
            std::size_t Backslashes = 0;
            for (const wchar_t Character : Wide) {
                if (Character == L'\\') {
                    ++Backslashes;
                    continue;
                }
                Line.append(Character == L'"' ? 2 * Backslashes + 1 : Backslashes, L'\\');
                Backslashes = 0;
                Line += Character;
            }
            Line.append(2 * Backslashes, L'\\');
            Line += L'"';
        }
        return Line;
    }

    void JoinAll() {
        for (std::thread* Thread : {&FWriter, &FOutputReader, &FErrorReader}) {
            if (Thread->joinable()) Thread->join();
        }
    }

    HANDLE FProcess = nullptr;
    std::string FOutputText;
    std::string FErrorText;
    std::thread FWriter;
    std::thread FOutputReader;
    std::thread FErrorReader;
    bool FEnded = false;
    int FStatus = 0;
};

#endif  // _WIN32
