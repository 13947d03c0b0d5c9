#pragma once

#include <cstddef>
#include <functional>

// The largest single heap request (malloc and its kin, operator new) made while Action runs.
// Exceptions pass through.
std::size_t LargestAllocationDuring(const std::function<void()>& Action);
