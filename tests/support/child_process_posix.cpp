/*
 * Runs a program as a child process with fork and execvpe, feeds its standard input, collects its
 * output and waits for its end. The constructor prepares the texts and pipes, forks, and in the
 * parent starts one thread per pipe, which reads into the buffers in FThreads or writes a copy of
 * the input. WaitFor reaps the child and records its status in FState for later calls. The
 * destructor ends a child not yet reaped before it joins the threads.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "child_process.h"
#include "child_process_state.h"

extern char** environ;

namespace {

// Runs on a reader thread until the last write end of the pipe is closed or a read fails. Text is
// filled without a lock, so it is complete only after the join.
void ReadAll(const int Fd, std::string& Text) {
    char Buffer[4096];
    ssize_t Count = 0;
    while ((Count = ::read(Fd, Buffer, sizeof Buffer)) > 0) Text.append(Buffer, static_cast<std::size_t>(Count));
    ::close(Fd);
}

// Opens Name as descriptor Fd of the child, or ends the child.
void OpenAs(const int Fd, const char* const Name, const int Flags) {
    const int Opened = ::open(Name, Flags, 0600);
    // _exit leaves out the exit handlers and stream buffers copied from the test, which exit would
    // run and flush a second time.
    if (Opened < 0 || ::dup2(Opened, Fd) < 0) ::_exit(126);
    ::close(Opened);
}

}  // namespace

// A change with a value sets the variable, one without removes it: A=1 and B=2 with A changed to 3
// and B to nothing leave A=3.
std::vector<std::string> EnvironmentOf(const TEnvironment& Changes) {
    std::map<std::string, std::string> Variables;
    for (char** Entry = environ; *Entry != nullptr; ++Entry) {
        const std::string Text = *Entry;
        // Only the first '=' splits, so A=b=c is the name A with the value b=c.
        const std::size_t Equals = Text.find('=');
        if (Equals != std::string::npos) Variables[Text.substr(0, Equals)] = Text.substr(Equals + 1);
    }
    for (const auto& [Name, Value] : Changes) {
        if (Value) {
            Variables[Name] = *Value;
        } else {
            Variables.erase(Name);
        }
    }
    std::vector<std::string> Result;
    for (const auto& [Name, Value] : Variables) Result.push_back(Name + "=" + Value);
    return Result;
}

// The pointers lead into Texts, which must outlive them unchanged; the last one, nullptr, is the
// end mark exec looks for.
std::vector<char*> PointersTo(std::vector<std::string>& Texts) {
    std::vector<char*> Pointers;
    for (std::string& Text : Texts) Pointers.push_back(Text.data());
    Pointers.push_back(nullptr);
    return Pointers;
}

struct TChild::TState {
    pid_t Pid = -1;
    bool Ended = false;
    // Holds a result only once Ended is true.
    int Status = 0;
};

TChild::TChild(const std::vector<std::string>& Arguments, const TEnvironment& Environment,
               const std::filesystem::path& Folder, const TChildStreams& Streams)
    : FState(std::make_unique<TState>()), FThreads(std::make_unique<TChildThreads>()) {
    // Built before fork: in the child, allocating could wait forever for a lock that another
    // thread of the test held at the fork.
    std::vector<std::string> ArgumentTexts = Arguments;
    std::vector<std::string> EnvironmentTexts = EnvironmentOf(Environment);
    const std::vector<char*> Argv = PointersTo(ArgumentTexts);
    const std::vector<char*> Envp = PointersTo(EnvironmentTexts);
    const std::string FolderName = Folder.string();

    // Each pipe's test end first; O_CLOEXEC keeps them from other children started meanwhile.
    int Input[2] = {-1, -1};
    int Output[2] = {-1, -1};
    int Errors[2] = {-1, -1};
    if ((Streams.Input && ::pipe2(Input, O_CLOEXEC) != 0) ||
        (Streams.Capture && (::pipe2(Output, O_CLOEXEC) != 0 || ::pipe2(Errors, O_CLOEXEC) != 0))) {
        throw std::runtime_error("pipe2 failed");
    }
    FState->Pid = ::fork();
    if (FState->Pid < 0) throw std::runtime_error("fork failed");
    if (FState->Pid == 0) {
        if (Streams.Input) {
            ::dup2(Input[0], STDIN_FILENO);
        } else if (Streams.InputFd >= 0) {
            ::dup2(Streams.InputFd, STDIN_FILENO);
        } else {
            OpenAs(STDIN_FILENO, Streams.InputFile.empty() ? "/dev/null" : Streams.InputFile.c_str(), O_RDONLY);
        }
        if (Streams.Capture) {
            ::dup2(Output[1], STDOUT_FILENO);
            ::dup2(Errors[1], STDERR_FILENO);
        }
        // Placed after the capture so that a given descriptor or file replaces the output pipe;
        // its reader then just meets the end.
        if (Streams.OutputFd >= 0) {
            ::dup2(Streams.OutputFd, STDOUT_FILENO);
        } else if (!Streams.OutputFile.empty()) {
            OpenAs(STDOUT_FILENO, Streams.OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        }
        if (Streams.ErrorFd >= 0) ::dup2(Streams.ErrorFd, STDERR_FILENO);
        if (Streams.KeepFd >= 0) ::fcntl(Streams.KeepFd, F_SETFD, 0);
        // A test may ignore SIGPIPE for itself; the program gets the default a shell would give it.
        ::signal(SIGPIPE, SIG_DFL);
        // Comes after the files are opened, so relative stream file names count from the test's
        // folder and not from Folder.
        if (::chdir(FolderName.c_str()) != 0) ::_exit(126);
        ::execvpe(Argv[0], Argv.data(), Envp.data());
        ::_exit(127);
    }
    // A write end left open here would keep ReadAll from ever meeting the end; -1 marks a pipe
    // that was not made.
    for (const int ChildEnd : {Input[0], Output[1], Errors[1]}) {
        if (ChildEnd >= 0) ::close(ChildEnd);
    }
    if (Streams.Input) {
        FThreads->Writer = std::thread([Fd = Input[1], Bytes = *Streams.Input] {
            // A child that stops reading early gives this thread EPIPE, and the SIGPIPE, blocked here, goes
            // with the thread instead of ending the test.
            sigset_t Pipe;
            sigemptyset(&Pipe);
            sigaddset(&Pipe, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
            for (std::size_t Done = 0; Done < Bytes.size();) {
                // One write may take only part of the bytes, so Done moves on by what was taken.
                const ssize_t Wrote = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
                if (Wrote <= 0) break;
                Done += static_cast<std::size_t>(Wrote);
            }
            ::close(Fd);
        });
    }
    if (Streams.Capture) {
        FThreads->OutputReader = std::thread(ReadAll, Output[0], std::ref(FThreads->OutputText));
        FThreads->ErrorReader = std::thread(ReadAll, Errors[0], std::ref(FThreads->ErrorText));
    }
}

TChild::~TChild() {
    if (!FState->Ended) {
        ::kill(FState->Pid, SIGTERM);
        if (!WaitFor(std::chrono::seconds(5))) {
            ::kill(FState->Pid, SIGKILL);
            WaitFor(std::chrono::seconds(5));
        }
    }
    // The readers finish only when the write ends are closed, so the child has to be ended first.
    FThreads->JoinAll();
}

// Polls every 20 ms rather than blocking, as waitpid has no timeout; a Timeout of zero still asks
// once.
std::optional<int> TChild::WaitFor(const std::chrono::milliseconds Timeout) {
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (!FState->Ended) {
        int Status = 0;
        if (::waitpid(FState->Pid, &Status, WNOHANG) == FState->Pid) {
            FState->Ended = true;
            // Exit code 3 gives 3, and an end by SIGKILL, signal 9, gives 137.
            FState->Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
        } else if (std::chrono::steady_clock::now() >= Deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return FState->Ended ? std::optional<int>(FState->Status) : std::nullopt;
}

unsigned long TChild::Id() const { return static_cast<unsigned long>(FState->Pid); }

void TChild::Signal(const int Number) const { ::kill(FState->Pid, Number); }

std::string DescribeStatus(const std::optional<int> Status) {
    if (!Status) return "still running";
    if (*Status > 128) return "killed by signal " + std::string(::strsignal(*Status - 128));
    return "exit code " + std::to_string(*Status);
}

std::optional<std::filesystem::path> FindProgram(const std::string& Name) {
    const char* const Path = std::getenv("PATH");
    const std::string Folders = Path != nullptr ? Path : "/usr/bin:/bin";
    std::size_t Start = 0;
    // With "/a:" Start takes the values 0 and 3; the second turn has an empty folder, so Name is
    // tried in the current one.
    while (Start <= Folders.size()) {
        const std::size_t End = std::min(Folders.find(':', Start), Folders.size());
        const std::filesystem::path Candidate = std::filesystem::path(Folders.substr(Start, End - Start)) / Name;
        if (::access(Candidate.c_str(), X_OK) == 0) return Candidate;
        Start = End + 1;
    }
    return std::nullopt;
}
