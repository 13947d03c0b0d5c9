/*
 * Nothing is cached here, so a forked child gets its own.
 */
#include "processnumber.h"

#include <unistd.h>

std::uint64_t ProcessNumber() { return static_cast<std::uint64_t>(::getpid()); }
