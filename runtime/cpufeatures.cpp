/*
 * Each vector answer joins a ceiling taken from the environment with what the processor reports,
 * and is settled at its first call; the processor count is asked anew each time.
 */
#include "cpufeatures.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

// The processors this process may run on, where the system says (CPU_COUNT); all of them elsewhere.
#if __has_include(<sched.h>)
#include <sched.h>
#endif

namespace {

#if BMPV_X86_VECTORS
bool DetectSsse3() { return __builtin_cpu_supports("ssse3"); }
bool DetectAvx2() { return __builtin_cpu_supports("avx2"); }
bool DetectAvx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }
#else
bool DetectSsse3() { return false; }
bool DetectAvx2() { return false; }
bool DetectAvx512() { return false; }
#endif

// Compared with >=, so the order must stay from least to most.
enum class TVectors { Plain, Ssse3, Avx2, Avx512 };

std::string EnvironmentValue(const char* const Name) {
    const char* const Value = std::getenv(Name);
    // A std::string must not be built from the null that getenv gives for an unset variable.
    return Value ? Value : "";
}

TVectors AllowedVectors() {
    const std::string Asked = EnvironmentValue("BMPV_VECTORS");
    if (Asked == "plain") return TVectors::Plain;
    if (Asked == "ssse3") return TVectors::Ssse3;
    // Unset or unrecognised values, "AVX2" in capitals among them, set no ceiling.
    return Asked == "avx2" ? TVectors::Avx2 : TVectors::Avx512;
}

}  // namespace

bool CpuHasSsse3() {
    static const bool Has = AllowedVectors() >= TVectors::Ssse3 && DetectSsse3();
    return Has;
}

bool CpuHasAvx2() {
    static const bool Has = AllowedVectors() >= TVectors::Avx2 && DetectAvx2();
    return Has;
}

bool CpuHasAvx512() {
    // Requiring AVX2 as well means a true answer here implies CpuHasAvx2().
    static const bool Has = AllowedVectors() >= TVectors::Avx512 && DetectAvx2() && DetectAvx512();
    return Has;
}

unsigned UsableCpuCount() {
#if defined(CPU_COUNT)
    cpu_set_t Set;
    if (sched_getaffinity(0, sizeof Set, &Set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&Set), 1));
#endif
    // hardware_concurrency() may return 0 where the count is unknown.
    return std::max(std::thread::hardware_concurrency(), 1u);
}
