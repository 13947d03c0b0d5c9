#pragma once

// Vector extensions of the processor that the system also supports, asked once. Code that uses them
// keeps a plain path for machines without. The environment variable BMPV_VECTORS set to "plain", "ssse3" or
// "avx2" allows no more than that, so that every path can be run and compared on one machine.
bool CpuHasSsse3();
bool CpuHasAvx2();
// AVX-512 with its byte and word operations (F and BW).
bool CpuHasAvx512();

// The processors this process may run on (fewer than the machine's where it is bound to some), at least 1.
unsigned UsableCpuCount();

// Function attributes that let one x86 source file hold paths for several extensions. Every build uses GCC or
// Clang (for Windows, MinGW-w64's GCC); on other processors only the plain paths are built.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define BMPV_X86_VECTORS 1
#define BMPV_TARGET_SSSE3 __attribute__((target("ssse3")))
#define BMPV_TARGET_AVX2 __attribute__((target("avx2")))
#define BMPV_TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))
#else
#define BMPV_X86_VECTORS 0
#endif
