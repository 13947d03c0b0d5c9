#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_inputs.h"

// Each Register... adds one benchmark per contender and input, named "<operation>/<contender>/<W>x<H>".
// Each Check... compares the contenders' results on the inputs and returns one line per mismatch.

// Large inputs get only ours and the yardsticks, no peers.
void RegisterLoadCases(const std::vector<TInput>& Inputs, const std::vector<TInput>& LargeInputs);
std::vector<std::string> CheckLoads(const std::vector<TInput>& Inputs);
// The child side of the load in a fresh process, bmpv_bench --load-once=FILE: loads the file once and prints the
// nanoseconds it took.
inline constexpr std::string_view LOAD_ONCE_FLAG = "--load-once=";
int LoadOnceAndPrintTime(const std::string& FileName);
// The child side of the fresh-memory write: bmpv_bench --write-once=huge:BYTES:KERNEL or small:BYTES:KERNEL writes
// BYTES into a fresh buffer of huge or of small pages by the store kernel of that number and prints the nanoseconds
// it took.
inline constexpr std::string_view WRITE_ONCE_FLAG = "--write-once=";
int WriteOnceAndPrintTime(std::string_view What);
// How long the cases "after idle" leave the machine idle before each start: longer than this machine waits
// before it hands free memory back to its host.
inline constexpr std::chrono::milliseconds IDLE_PAUSE{2500};

void RegisterSaveCases(const std::vector<TInput>& Inputs, const std::filesystem::path& Folder);
std::vector<std::string> CheckSaves(const std::vector<TInput>& Inputs, const std::filesystem::path& Folder);

void RegisterDrawCases(const std::vector<TInput>& Inputs);
std::vector<std::string> CheckDraws(const std::vector<TInput>& Inputs);
// Bitmaps made in memory, one at a time, drawn by ours and read once; no peers.
void RegisterLargeDrawCases(const std::vector<TPictureSize>& Sizes);
std::vector<std::string> CheckLargeDraws(const std::vector<TPictureSize>& Sizes);

// The programs started on the screen: Large, and the other picture of its size that a click loads.
struct TStartInputs {
    std::filesystem::path Folder;
    TInput Large;
    TInput LargeOther;
};
void RegisterStartCases(const TStartInputs& Inputs);
std::vector<std::string> CheckStarts(const TStartInputs& Inputs);

struct TReportInputs {
    std::filesystem::path Folder;
    std::vector<TInput> Single;  // each reported alone
    TInput Hundred;              // reported under a hundred names at once
};
void RegisterReportCases(const TReportInputs& Inputs);
std::vector<std::string> CheckReports(const TReportInputs& Inputs);

// The run settings every case shares. A case timed from outside (a process, the screen) sets each iteration's time.
enum class TTiming { RealTime, SetByCase };
benchmark::internal::Benchmark* ApplyCommonSettings(benchmark::internal::Benchmark* Case,
                                                    TTiming Timing = TTiming::RealTime);
