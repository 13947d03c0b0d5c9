#pragma once

// Vector extensions of the processor that the system also supports, asked once. Code that uses them
// keeps a plain path for machines without. The environment variable BMPV_VECTORS set to "plain" or "ssse3"
// allows no more than that, so that every path can be run and compared on one machine.
bool CpuHasSsse3();
bool CpuHasAvx2();

// Function attributes that let one x86 source file hold paths for several extensions.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define BMPV_X86_VECTORS 1
#define BMPV_TARGET_SSSE3 __attribute__((target("ssse3")))
#define BMPV_TARGET_AVX2 __attribute__((target("avx2")))
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#define BMPV_X86_VECTORS 1
#define BMPV_TARGET_SSSE3
#define BMPV_TARGET_AVX2
#else
#define BMPV_X86_VECTORS 0
#endif
