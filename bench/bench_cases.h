#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_inputs.h"

// Each Register... adds one benchmark per contender and input, named "<operation>/<contender>/<W>x<H>".
// Each Check... compares the contenders' results on the inputs and returns one line per mismatch.

void RegisterLoadCases(const std::vector<TInput>& Inputs);
std::vector<std::string> CheckLoads(const std::vector<TInput>& Inputs);

void RegisterSaveCases(const std::vector<TInput>& Inputs, const std::filesystem::path& Folder);
std::vector<std::string> CheckSaves(const std::vector<TInput>& Inputs, const std::filesystem::path& Folder);

void RegisterDrawCases(const std::vector<TInput>& Inputs);
std::vector<std::string> CheckDraws(const std::vector<TInput>& Inputs);

// The run settings every case shares.
void ApplyCommonSettings(benchmark::internal::Benchmark* Case);
