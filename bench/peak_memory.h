#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// Resident memory that Work adds at its highest point: Work runs once in a forked child whose
// heap is trimmed and whose high-water mark is reset right before it (Linux /proc/self/clear_refs).
// Nothing where unsupported.
std::optional<std::uint64_t> PeakResidentGrowth(const std::function<void()>& Work);
