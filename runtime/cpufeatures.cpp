#include "cpufeatures.h"

#include <cstdlib>
#include <string>

#if defined(_MSC_VER) && BMPV_X86_VECTORS
#include <immintrin.h>
#include <intrin.h>
#endif

namespace {

#if defined(_MSC_VER) && BMPV_X86_VECTORS
struct TCpuid {
    int Eax, Ebx, Ecx, Edx;
};

TCpuid Cpuid(const int Leaf) {
    int Registers[4] = {0, 0, 0, 0};
    __cpuidex(Registers, Leaf, 0);
    return {Registers[0], Registers[1], Registers[2], Registers[3]};
}

bool DetectSsse3() { return (Cpuid(1).Ecx & (1 << 9)) != 0; }

// The processor's flag alone is not enough: the system must save the vector registers too.
bool DetectAvx2() {
    const TCpuid Features = Cpuid(1);
    const bool OsSavesYmm = (Features.Ecx & (1 << 27)) != 0 && (_xgetbv(0) & 6) == 6;
    return OsSavesYmm && (Features.Ecx & (1 << 28)) != 0 && Cpuid(0).Eax >= 7 && (Cpuid(7).Ebx & (1 << 5)) != 0;
}
#elif BMPV_X86_VECTORS
bool DetectSsse3() { return __builtin_cpu_supports("ssse3"); }
bool DetectAvx2() { return __builtin_cpu_supports("avx2"); }
#else
bool DetectSsse3() { return false; }
bool DetectAvx2() { return false; }
#endif

enum class TVectors { Plain, Ssse3, Avx2 };

std::string EnvironmentValue(const char* const Name) {
#if defined(_MSC_VER)
    char* Value = nullptr;
    std::size_t Length = 0;
    std::string Text = _dupenv_s(&Value, &Length, Name) == 0 && Value ? Value : "";
    std::free(Value);
    return Text;
#else
    const char* const Value = std::getenv(Name);
    return Value ? Value : "";
#endif
}

TVectors AllowedVectors() {
    const std::string Asked = EnvironmentValue("BMPV_VECTORS");
    return Asked == "plain" ? TVectors::Plain : Asked == "ssse3" ? TVectors::Ssse3 : TVectors::Avx2;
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
