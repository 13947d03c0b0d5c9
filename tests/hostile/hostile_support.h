#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rgraphics.h"
#include "scratch_dir.h"

// The 54 header bytes of a 24-bit file whose rows start right after them, followed by Pixels.
std::vector<std::uint8_t> HeaderClaiming(std::int32_t Width, std::int32_t Height,
                                         const std::vector<std::uint8_t>& Pixels = {});

// A good 24-bit file of Width x Height whose stored bytes are distinct from pixel to pixel.
std::vector<std::uint8_t> SmallPicture(std::int32_t Width, std::int32_t Height);

// The packed word the model should hold for stored bytes B0, B1, B2.
std::uint32_t WordOf(std::uint8_t B0, std::uint8_t B1, std::uint8_t B2);
std::uint32_t WordAt(const TBitmap& Bitmap, std::uint64_t Index);
std::vector<std::uint8_t> BufferOf(const TBitmap& Bitmap);
