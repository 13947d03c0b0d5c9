#include "freshpages.h"

// The memory stream asks for huge pages here, which fault in fast enough as they are written.
void PrepareFaultAhead(std::size_t /*Size*/) {}

std::unique_ptr<TFaultAhead> StartFaultAhead(std::uint8_t* /*Content*/, std::size_t /*Size*/, std::size_t /*First*/) {
    return nullptr;
}
