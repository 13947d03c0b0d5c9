#pragma once

#include "cpufeatures.h"

// Every kernel is chosen the same way, once, on its first call: the widest vectors the processor and
// BMPV_VECTORS allow, else the next narrower, else plain code. Where a set has no kernel of its own, its entry
// is null and the next narrower one is taken.
template <typename TKernel>
struct TKernelChoice {
    TKernel Avx512;
    TKernel Avx2;
    TKernel Ssse3;
    TKernel Plain;
};

template <typename TKernel>
TKernel ChosenKernel(const TKernelChoice<TKernel>& Choice) {
#if BMPV_X86_VECTORS
    if (Choice.Avx512 != nullptr && CpuHasAvx512()) return Choice.Avx512;
    if (Choice.Avx2 != nullptr && CpuHasAvx2()) return Choice.Avx2;
    if (Choice.Ssse3 != nullptr && CpuHasSsse3()) return Choice.Ssse3;
#endif
    return Choice.Plain;
}
