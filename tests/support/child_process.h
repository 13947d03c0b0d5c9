#pragma once

// Programs the tests and the benchmark start and watch as processes of their own: one interface, with a POSIX
// implementation (child_process_posix.cpp) and a Windows one (child_process_windows.cpp), chosen by the build.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The child's environment over the test's own: a value, or std::nullopt to remove the variable.
using TEnvironment = std::map<std::string, std::optional<std::string>>;

// Where the child's standard streams come from and go to. By default it reads the null device and writes
// where the test writes. The descriptors are POSIX's and the desktop is Windows': the other system refuses them.
struct TChildStreams {
    std::optional<std::string> Input = std::nullopt;  // bytes the child reads through a pipe, then its end
    std::string InputFile = "";                       // or the file it reads, by its UTF-8 name
    bool Capture = false;                             // standard output and error collected, for Output and Errors
    std::string OutputFile = "";                      // or the file standard output goes to
    std::string ErrorFile = "";                       // or the file standard error goes to
    int InputFd = -1;           // or a descriptor of the test's, such as a terminal, as standard input
    int OutputFd = -1;          // or one as standard output
    int ErrorFd = -1;           // or one as standard error
    int KeepFd = -1;            // a descriptor of the test's that the child keeps open
    std::string Desktop = "";  // the desktop its windows show on, by name; the test's own where empty
};

struct TChildThreads;

// A child process, started from its program's path or a name looked up in PATH, with Arguments as they are, and
// ended when this object goes if it has not ended by then. On POSIX it is started by posix_spawn, so that starting
// one costs the same however much memory the starting process holds (the benchmark's children, too). A program
// that cannot be started raises std::runtime_error.
class TChild {
public:
    TChild(const std::vector<std::string>& Arguments, const TEnvironment& Environment,
           const std::filesystem::path& Folder, const TChildStreams& Streams = {});
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // The exit code once the child has ended within the time given; a POSIX child killed by signal N
    // gives 128 + N, as a shell reports it.
    std::optional<int> WaitFor(std::chrono::milliseconds Timeout);
    // Ends the child unless it has ended (asked first, then forced a few seconds later), and gives its exit code.
    std::optional<int> End();

    // What the child wrote to standard output and to standard error when captured, once it has ended.
    const std::string& Output();
    const std::string& Errors();

    // The system's number for the process.
    unsigned long Id() const;

    // Sends POSIX signal Number; Windows has none to send and refuses.
    void Signal(int Number) const;

private:
    struct TState;  // the process, as each system knows it
    std::unique_ptr<TState> FState;
    std::unique_ptr<TChildThreads> FThreads;  // what feeds and collects its streams
};

// "exit code N", "killed by SIGNAME" or "still running".
std::string DescribeStatus(std::optional<int> Status);

// Where PATH finds a program.
std::optional<std::filesystem::path> FindProgram(const std::string& Name);
