// The header report from the shell: bmpreport and its --check beside ImageMagick's identify -ping and file(1),
// which read the headers only, each run as a process on one file and on a hundred; the time from its start to its
// end and the most memory it held, as bmpv_measure_run takes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "bench_cases.h"
#include "child_process.h"

namespace {

// One program to compare, with the fixed start of its command line.
struct TReportContender {
    const char* Name;
    std::vector<std::string> Command;  // the file names follow
    std::uint32_t MaxSide;             // of the pictures it takes
};

// Debian's ImageMagick policy refuses pictures wider or higher than 16000 pixels, even to ping them.
const TReportContender REPORT_CONTENDERS[] = {
    {"bmpreport", {BMPV_BENCH_BMPREPORT}, UINT32_MAX},
    // The check beside the report: the headers alone for a sound uncompressed file, as the report reads. The 16384²
    // input holds its headers only, which the check rightly finds cut short, so it is left out.
    {"check", {BMPV_BENCH_BMPREPORT, "--check"}, 8192},
    {"identify", {"identify", "-ping"}, 16000},
    {"file", {"file"}, UINT32_MAX},
};

struct TReportCase {
    std::string Name;
    std::vector<std::string> Command;
};

struct TMeasuredRun {
    double Seconds = 0;
    std::uint64_t PeakBytes = 0;
};

TMeasuredRun RunMeasured(const TReportCase& Case, const std::filesystem::path& Folder) {
    std::vector<std::string> Command = Case.Command;
    Command.insert(Command.begin(), BMPV_BENCH_MEASURE_RUN);
    TChild Runner(Command, {}, Folder, {.Capture = true});
    const std::optional<int> End = Runner.WaitFor(std::chrono::minutes(1));
    const std::string& Printed = Runner.Output();
    long long Nanoseconds = 0;
    long long Peak = 0;
    int Status = -1;
    if (End != 0 || std::sscanf(Printed.c_str(), "%lld %lld %d", &Nanoseconds, &Peak, &Status) != 3)
        throw std::runtime_error("bmpv_measure_run failed: " + DescribeStatus(End));
    if (Status != 0) throw std::runtime_error(Case.Command[0] + " failed: " + DescribeStatus(Status));
    return {static_cast<double>(Nanoseconds) * 1e-9, static_cast<std::uint64_t>(Peak)};
}

void RunReport(benchmark::State& State, const TReportCase& Case, const std::filesystem::path& Folder) {
    try {
        std::uint64_t Peak = 0;
        for (auto _ : State) {
            const TMeasuredRun Run = RunMeasured(Case, Folder);
            // Reports the time the runner measured, since the loop body also spends time starting
            // the runner and reading its output.
            State.SetIterationTime(Run.Seconds);
            // Keeps the highest peak of all iterations, not the last one or an average.
            Peak = std::max(Peak, Run.PeakBytes);
        }
        State.counters["peak_bytes"] = static_cast<double>(Peak);
    } catch (const std::exception& Error) {
        // The error is attached to this case alone, so the remaining benchmarks still run.
        State.SkipWithError(Error.what());
    }
}

// The hundred files are names of one file, so they cost no more room than one.
std::vector<std::string> HundredNames(const TInput& Input, const std::filesystem::path& Folder) {
    std::vector<std::string> Names;
    const std::filesystem::path Hundred = Folder / "hundred";
    std::filesystem::create_directories(Hundred);
    for (int Index = 1; Index <= 100; ++Index) {
        char File[16];
        std::snprintf(File, sizeof File, "f%03d.bmp", Index);
        const std::filesystem::path Name = Hundred / File;
        // ReportCases calls this once per contender, and runs for both checking and registering,
        // so the names usually exist already; create_hard_link fails on an existing name. Hard
        // links also need the input and Folder to be on the same file system.
        std::filesystem::remove(Name);
        std::filesystem::create_hard_link(Input.FileName, Name);
        Names.push_back(Name.string());
    }
    return Names;
}

// Builds one case per contender and single picture, then one per contender with all hundred names
// on a single command line. Both the check and the registration use this list, so what is checked
// is what gets timed.
std::vector<TReportCase> ReportCases(const TReportInputs& Inputs) {
    std::vector<TReportCase> Cases;
    for (const TReportContender& Contender : REPORT_CONTENDERS) {
        for (const TInput& Input : Inputs.Single) {
            // The longer side decides: a picture 20000 wide and 10 high is left out for identify,
            // whose limit is 16000, while UINT32_MAX lets every size through.
            if (std::max(Input.Size.Width, Input.Size.Height) > Contender.MaxSide) continue;
            std::vector<std::string> Command = Contender.Command;
            Command.push_back(Input.FileName);
            Cases.push_back({std::string("report/") + Contender.Name + "/" + Input.Size.Name(), Command});
        }
        std::vector<std::string> Command = Contender.Command;
        for (const std::string& Name : HundredNames(Inputs.Hundred, Inputs.Folder)) Command.push_back(Name);
        Cases.push_back({std::string("report100/") + Contender.Name + "/" + Inputs.Hundred.Size.Name(), Command});
    }
    return Cases;
}

}  // namespace

void RegisterReportCases(const TReportInputs& Inputs) {
    for (TReportCase& Case : ReportCases(Inputs)) {
        // Copied before Case is moved into the lambda, so that the name passed to
        // RegisterBenchmark does not depend on the order in which the arguments are evaluated.
        const std::string Name = Case.Name;
        ApplyCommonSettings(benchmark::RegisterBenchmark(
                                Name.c_str(), [Case = std::move(Case), Folder = Inputs.Folder](benchmark::State& State) {
                                    // Runs only after this function has returned and its list of
                                    // cases is gone, which is why the lambda owns its Case and
                                    // Folder.
                                    RunReport(State, Case, Folder);
                                }), TTiming::SetByCase);
    }
}

// Runs each case once, untimed by the benchmark, and gathers the failures as text. The try block
// sits inside the loop, so one missing program does not hide problems in later cases; an empty
// result means every case ran.
std::vector<std::string> CheckReports(const TReportInputs& Inputs) {
    std::vector<std::string> Problems;
    for (const TReportCase& Case : ReportCases(Inputs)) {
        try {
            // Looked up first so that a missing program is named plainly, rather than showing up
            // as a failure of the runner.
            if (!FindProgram(Case.Command[0])) throw std::runtime_error(Case.Command[0] + " is not installed");
            RunMeasured(Case, Inputs.Folder);
        } catch (const std::exception& Error) {
            Problems.push_back(Case.Name + ": " + Error.what());
        }
    }
    return Problems;
}
