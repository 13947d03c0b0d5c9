#pragma once

// Programs the benchmark starts as processes of their own and times from outside (Linux).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using TClock = std::chrono::steady_clock;

// Variables set for the child over the benchmark's own environment; std::nullopt removes one.
using TChildEnvironment = std::map<std::string, std::optional<std::string>>;

// How a child ended. (Its high-water mark would be the benchmark's: Linux carries it across exec; see
// measure_run.cpp.)
struct TChildEnd {
    int Status = 0;

    bool Succeeded() const;
    std::string Describe() const;
};

// A child started by posix_spawn, so that starting one costs the same however much memory the benchmark holds.
// Its standard input is the null device, its output goes to the null device or into a pipe to be read, its error
// output stays the benchmark's unless discarded. A child still running when this object goes is ended.
class TBenchChild {
public:
    enum class TOutput { Discard, Capture };
    struct TStreams {
        TOutput Output = TOutput::Discard;
        bool DiscardErrors = false;  // its error output to the null device too
        int KeepFd = -1;             // a descriptor of the benchmark's that the child keeps open
    };

    TBenchChild(const std::vector<std::string>& Arguments, const std::filesystem::path& Folder,
                const TChildEnvironment& Environment = {})
        : TBenchChild(Arguments, Folder, Environment, TStreams{}) {}
    TBenchChild(const std::vector<std::string>& Arguments, const std::filesystem::path& Folder,
                const TChildEnvironment& Environment, const TStreams& Streams);
    ~TBenchChild();
    TBenchChild(const TBenchChild&) = delete;
    TBenchChild& operator=(const TBenchChild&) = delete;

    void Signal(int Number) const;
    // Everything the child writes to its standard output, up to its end; only with TOutput::Capture.
    std::string ReadAllOutput();
    // Waits for the end, at most Timeout; nothing if it has not ended by then.
    std::optional<TChildEnd> WaitFor(std::chrono::milliseconds Timeout);
    // Ends the child (SIGTERM, after a few seconds SIGKILL) unless it has ended, and reaps it.
    TChildEnd End();

private:
    pid_t FPid = -1;
    int FOutput = -1;
    std::optional<TChildEnd> FEnd;
};
