#pragma once

// The floors the benchmark measures ours against: the fastest kernel this machine has for the work, picked among
// several by timing each on the case's own data before the case runs.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <span>
#include <string>
#include <vector>

template <typename TKernel>
struct TFloorKernel {
    const char* Name;
    TKernel Run;
    // Whether this processor can run it.
    bool (*Usable)();
};

inline bool AlwaysUsable() { return true; }

// The kernel of Kernels with the lowest median time over ROUNDS rounds, the kernels taking turns within a round so
// that a burst of load on the machine falls on all of them; Time(Kernel) runs one and returns its seconds. Says on
// standard error which it took for What, so that a run's log names its floors.
template <typename TKernel, typename TTimer>
const TFloorKernel<TKernel>& FastestKernel(const std::span<const TFloorKernel<TKernel>> Kernels, const TTimer& Time,
                                           const std::string& What) {
    constexpr int ROUNDS = 7;
    std::vector<std::vector<double>> Seconds(Kernels.size());
    for (int Round = 0; Round < ROUNDS; ++Round) {
        for (std::size_t Kernel = 0; Kernel < Kernels.size(); ++Kernel) {
            if (Kernels[Kernel].Usable()) Seconds[Kernel].push_back(Time(Kernels[Kernel].Run));
        }
    }
    std::size_t Best = Kernels.size();
    double BestMedian = 0;
    std::cerr << "bmpv_bench: " << What << ":";
    for (std::size_t Kernel = 0; Kernel < Kernels.size(); ++Kernel) {
        std::vector<double>& Times = Seconds[Kernel];
        if (Times.empty()) continue;
        std::nth_element(Times.begin(), Times.begin() + Times.size() / 2, Times.end());
        const double Median = Times[Times.size() / 2];
        std::cerr << ' ' << Kernels[Kernel].Name << ' ' << Median * 1e6 << " us;";
        if (Best == Kernels.size() || Median < BestMedian) {
            Best = Kernel;
            BestMedian = Median;
        }
    }
    std::cerr << " taken: " << Kernels[Best].Name << '\n';
    return Kernels[Best];
}

template <typename TRun>
double SecondsOf(const TRun& Run) {
    const auto Start = std::chrono::steady_clock::now();
    Run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}
