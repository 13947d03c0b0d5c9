#pragma once

#include <cstdint>

// The minimal Qt program's picture: of one colour, at the window's top left, of the size its command line gives
// (the benchmark gives the size the viewer draws the sample at).
inline constexpr std::uint32_t MINIMAL_QT_RGB = 0x3080C0u;
