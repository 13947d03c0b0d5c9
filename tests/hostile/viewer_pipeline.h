#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostile_support.h"
#include "rgraphics.h"

// What a load should end in, worked out from the header bytes alone.
struct TExpectedLoad {
    std::uint8_t Code = EC_NO_ERRORS;  // EC_NO_ERRORS: accepted (or refused by size, see RangeError)
    bool RangeError = false;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
};
TExpectedLoad ExpectedLoadOf(const std::vector<std::uint8_t>& File);

// Takes the file named Name the way the viewer does, starting from a bitmap that holds a small picture:
// load (from the file, and the same bytes from memory), report, draw, save under Name + "_new" in Scratch
// and load that again. Every check is a gtest expectation.
void ExpectTheViewerCopesWith(const std::string& Name, const TScratchDir& Scratch);
