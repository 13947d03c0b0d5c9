#pragma once

#include <cstddef>
#include <cstdint>

// Faults in the pages of a block just had from the system, before anything is written into it, where faulting them
// in one by one as the block is first written would cost more than all the rest of filling it: on Windows, whose
// ordinary pages are 4 KiB, by several threads at once. Elsewhere (huge pages) nothing. The block's bytes are
// undefined before and after.
void FaultInFreshPages(std::uint8_t* Block, std::size_t Size);
