/*
 * The system's 32-bit DWORD widens to 64 bits without loss.
 */
#include "processnumber.h"

#include <windows.h>

std::uint64_t ProcessNumber() { return GetCurrentProcessId(); }
