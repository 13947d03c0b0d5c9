#pragma once

#include <cstdint>

// This process's number as the system gives it. A child that a fork made (POSIX) has another than its parent, and
// none of its parent's threads.
std::uint64_t ProcessNumber();
