#pragma once

#include <cstddef>
#include <functional>

// The largest single request made to operator new (any form) while Action runs. Exceptions pass through.
std::size_t LargestAllocationDuring(const std::function<void()>& Action);
