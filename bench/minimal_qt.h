#pragma once

#include <cstdint>

// The minimal Qt program's picture: as large as the sample's drawn picture, of one colour, at the window's top left.
inline constexpr int MINIMAL_QT_WIDTH = 550;
inline constexpr int MINIMAL_QT_HEIGHT = 588;
inline constexpr std::uint32_t MINIMAL_QT_RGB = 0x3080C0u;
