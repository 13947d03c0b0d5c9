#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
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

// The process's environment with Changes made, as NAME=VALUE entries.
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

// The entries' pointers, ended by a null pointer, as posix_spawn takes them.
std::vector<char*> PointersTo(std::vector<std::string>& Texts) {
    std::vector<char*> Pointers;
    for (std::string& Text : Texts) Pointers.push_back(Text.data());
    Pointers.push_back(nullptr);
    return Pointers;
}

// What the child's descriptors become, in order: a later action on the same descriptor wins. Each pipe's child
// end was made close-on-exec, and a dup2 onto the child's descriptor clears that flag there.
class TSpawnActions {
public:
    TSpawnActions() { posix_spawn_file_actions_init(&FActions); }
    ~TSpawnActions() { posix_spawn_file_actions_destroy(&FActions); }
    TSpawnActions(const TSpawnActions&) = delete;
    TSpawnActions& operator=(const TSpawnActions&) = delete;

    void Duplicate(const int From, const int To) {
        if (From >= 0) posix_spawn_file_actions_adddup2(&FActions, From, To);
    }
    void Open(const int Fd, const std::string& Name, const int Flags) {
        if (!Name.empty()) posix_spawn_file_actions_addopen(&FActions, Fd, Name.c_str(), Flags, 0600);
    }
    void ChangeFolder(const std::filesystem::path& Folder) {
        posix_spawn_file_actions_addchdir_np(&FActions, Folder.c_str());
    }
    const posix_spawn_file_actions_t* Get() const { return &FActions; }

private:
    posix_spawn_file_actions_t FActions;
};

// A test may ignore SIGPIPE for itself; the program gets the default a shell would give it.
class TSpawnAttributes {
public:
    TSpawnAttributes() {
        posix_spawnattr_init(&FAttributes);
        sigset_t Defaults;
        sigemptyset(&Defaults);
        sigaddset(&Defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&FAttributes, &Defaults);
        posix_spawnattr_setflags(&FAttributes, POSIX_SPAWN_SETSIGDEF);
    }
    ~TSpawnAttributes() { posix_spawnattr_destroy(&FAttributes); }
    TSpawnAttributes(const TSpawnAttributes&) = delete;
    TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &FAttributes; }

private:
    posix_spawnattr_t FAttributes;
};

void MakePipe(const bool Wanted, int (&Ends)[2]) {
    if (Wanted && ::pipe2(Ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

}  // namespace

struct TChild::TState {
    pid_t Pid = -1;
    int Process = -1;  // a descriptor that polls readable once the process has ended; -1 where the kernel has none
    bool Ended = false;
    // Holds a result only once Ended is true.
    int Status = 0;
};

TChild::TChild(const std::vector<std::string>& Arguments, const TEnvironment& Environment,
               const std::filesystem::path& Folder, const TChildStreams& Streams)
    : FState(std::make_unique<TState>()), FThreads(std::make_unique<TChildThreads>()) {
    if (!Streams.Desktop.empty()) throw std::invalid_argument("a desktop to start on is Windows'");
    std::vector<std::string> ArgumentTexts = Arguments;
    std::vector<std::string> EnvironmentTexts = EnvironmentOf(Environment);

    // Each pipe's test end first; O_CLOEXEC keeps them from other children started meanwhile.
    int Input[2] = {-1, -1};
    int Output[2] = {-1, -1};
    int Errors[2] = {-1, -1};
    MakePipe(Streams.Input.has_value(), Input);
    MakePipe(Streams.Capture, Output);
    MakePipe(Streams.Capture, Errors);
    TSpawnActions Actions;
    if (Streams.Input) {
        Actions.Duplicate(Input[0], STDIN_FILENO);
    } else if (Streams.InputFd >= 0) {
        Actions.Duplicate(Streams.InputFd, STDIN_FILENO);
    } else {
        Actions.Open(STDIN_FILENO, Streams.InputFile.empty() ? "/dev/null" : Streams.InputFile, O_RDONLY);
    }
    Actions.Duplicate(Output[1], STDOUT_FILENO);
    Actions.Duplicate(Errors[1], STDERR_FILENO);
    Actions.Duplicate(Streams.OutputFd, STDOUT_FILENO);
    if (Streams.OutputFd < 0) Actions.Open(STDOUT_FILENO, Streams.OutputFile, O_WRONLY | O_CREAT | O_TRUNC);
    Actions.Duplicate(Streams.ErrorFd, STDERR_FILENO);
    if (Streams.ErrorFd < 0) Actions.Open(STDERR_FILENO, Streams.ErrorFile, O_WRONLY | O_CREAT | O_TRUNC);
    // A descriptor duplicated onto itself loses its close-on-exec flag.
    Actions.Duplicate(Streams.KeepFd, Streams.KeepFd);
    Actions.ChangeFolder(Folder);
    const TSpawnAttributes Attributes;
    const int Error = ::posix_spawnp(&FState->Pid, ArgumentTexts.at(0).c_str(), Actions.Get(), Attributes.Get(),
                                     PointersTo(ArgumentTexts).data(), PointersTo(EnvironmentTexts).data());
    for (const int ChildEnd : {Input[0], Output[1], Errors[1]}) {
        if (ChildEnd >= 0) ::close(ChildEnd);
    }
    if (Error != 0) {
        for (const int TestEnd : {Input[1], Output[0], Errors[0]}) {
            if (TestEnd >= 0) ::close(TestEnd);
        }
        FState->Ended = true;
        throw std::runtime_error("cannot start " + Arguments.at(0) + ": " + std::strerror(Error));
    }
    FState->Process = static_cast<int>(::syscall(SYS_pidfd_open, FState->Pid, 0));
    if (Streams.Input) {
        FThreads->Writer = std::thread([Fd = Input[1], Bytes = *Streams.Input] {
            // A child that stops reading early gives this thread EPIPE, and the SIGPIPE, blocked here, goes
            // with the thread instead of ending the test.
            sigset_t Pipe;
            sigemptyset(&Pipe);
            sigaddset(&Pipe, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
            for (std::size_t Done = 0; Done < Bytes.size();) {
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
    End();
    FThreads->JoinAll();
    if (FState->Process >= 0) ::close(FState->Process);
}

std::optional<int> TChild::End() {
    if (!FState->Ended && !WaitFor(std::chrono::milliseconds(0))) {
        ::kill(FState->Pid, SIGTERM);
        if (!WaitFor(std::chrono::seconds(5))) {
            ::kill(FState->Pid, SIGKILL);
            WaitFor(std::chrono::seconds(5));
        }
    }
    return FState->Ended ? std::optional<int>(FState->Status) : std::nullopt;
}

std::optional<int> TChild::WaitFor(const std::chrono::milliseconds Timeout) {
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (!FState->Ended) {
        int Status = 0;
        if (::waitpid(FState->Pid, &Status, WNOHANG) == FState->Pid) {
            FState->Ended = true;
            FState->Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
            break;
        }
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0) break;
        // Woken as the process ends, so no time is lost to sleeping; without the descriptor, a look every 20 ms.
        if (FState->Process >= 0) {
            pollfd Wait{FState->Process, POLLIN, 0};
            ::poll(&Wait, 1, static_cast<int>(Left.count()));
        } else {
            std::this_thread::sleep_for(std::min(Left, std::chrono::milliseconds(20)));
        }
    }
    return FState->Ended ? std::optional<int>(FState->Status) : std::nullopt;
}

unsigned long TChild::Id() const { return static_cast<unsigned long>(FState->Pid); }

void TChild::Signal(const int Number) const {
    if (!FState->Ended) ::kill(FState->Pid, Number);
}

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
