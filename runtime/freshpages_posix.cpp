#include "freshpages.h"

// The memory stream asks for huge pages here, which fault in fast enough as they are written.
void FaultInFreshPages(std::uint8_t* /*Block*/, std::size_t /*Size*/) {}
