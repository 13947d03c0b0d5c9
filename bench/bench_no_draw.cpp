// Stands in for the drawing cases in a build without the drawing.
#include <benchmark/benchmark.h>

#include "bench_cases.h"

void RegisterDrawCases(const std::vector<TInput>&) {}
std::vector<std::string> CheckDraws(const std::vector<TInput>&) { return {}; }
