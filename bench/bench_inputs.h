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

// Noise over a gradient, the same for every run, so no case gains from flat colour.
std::vector<std::uint8_t> MakeStoredPixels(TPictureSize Size);

// Writes the picture's file into Folder and returns the input.
TInput MakeInput(const std::filesystem::path& Folder, TPictureSize Size);

// A file of one colour, its stored bytes 0, 1, 2 given, written row by row; the input keeps no stored bytes.
TInput MakeFlatInput(const std::filesystem::path& FileName, TPictureSize Size, const std::uint8_t (&Pixel)[3]);

// The headers of a good file of this size and a hole as long as its rows: a file whose length is that of the whole
// picture, for programs that read the headers only. The input keeps no stored bytes.
TInput MakeHeadersOnlyInput(const std::filesystem::path& FileName, TPictureSize Size);
