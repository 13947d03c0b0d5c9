#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TPictureSize {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;

    std::uint64_t Pixels() const { return std::uint64_t{Width} * Height; }
    std::string Name() const { return std::to_string(Width) + "x" + std::to_string(Height); }
};

// One input: a picture's stored bytes (3 a pixel, top row first, no padding) and the BMP file made of them.
struct TInput {
    TPictureSize Size;
    std::vector<std::uint8_t> Stored;
    std::string FileName;
    std::uint64_t FileBytes = 0;
};

// Bytes of a stored row of a 24-bit BMP: 3 W rounded up to a multiple of 4.
std::uint64_t PaddedRowBytes(std::uint32_t Width);

// Noise over a gradient, the same for every run, so no case gains from flat colour.
std::vector<std::uint8_t> MakeStoredPixels(TPictureSize Size);

// The 54 header bytes of a standard bottom-up 24-bit BMP file of that size.
std::vector<std::uint8_t> EncodeHeaders(TPictureSize Size);

// A standard bottom-up 24-bit BMP file of the stored bytes.
std::vector<std::uint8_t> EncodeBmp(TPictureSize Size, const std::vector<std::uint8_t>& Stored);

// Writes the picture's file into Folder and returns the input.
TInput MakeInput(const std::filesystem::path& Folder, TPictureSize Size);

void WriteFileBytes(const std::string& FileName, const std::vector<std::uint8_t>& Bytes);
