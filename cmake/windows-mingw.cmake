# Cross build for Windows with Debian's MinGW-w64 compilers (the posix thread model). The programs it
# builds, tests and build-time generators alike, run under Wine with a prefix kept in the build folder.
# BMPV_WINDOWS_ARCH picks the target: x86_64 (64-bit) or i686 (32-bit).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT BMPV_WINDOWS_ARCH)
  set(BMPV_WINDOWS_ARCH x86_64)
endif()
if(NOT BMPV_WINDOWS_ARCH MATCHES "^(x86_64|i686)$")
  message(FATAL_ERROR "BMPV_WINDOWS_ARCH is ${BMPV_WINDOWS_ARCH}; it must be x86_64 or i686")
endif()
# try_compile projects read this file again and need the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BMPV_WINDOWS_ARCH)
set(CMAKE_SYSTEM_PROCESSOR ${BMPV_WINDOWS_ARCH})

set(bmpv_triple ${BMPV_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${bmpv_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${bmpv_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${bmpv_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${bmpv_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes linked in, so a program runs without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine64 runs 64-bit programs in a 64-bit prefix; wine32's loader (Debian's i386 architecture) runs
# 32-bit ones in a 32-bit prefix, a 32-bit Windows as the program first knew it.
if(BMPV_WINDOWS_ARCH STREQUAL "x86_64")
  set(bmpv_wine_loader /usr/lib/wine/wine64)
  set(bmpv_wine_arch win64)
else()
  set(bmpv_wine_loader /usr/lib/wine/wine)
  set(bmpv_wine_arch win32)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine.sh ${bmpv_wine_loader} ${bmpv_wine_arch} ${CMAKE_BINARY_DIR}/wine-prefix)
