#include "hostile_support.h"

#include <fstream>
#include <iterator>
#include <random>

TScratchFolder::TScratchFolder() {
    std::random_device Random;
    FPath = std::filesystem::temp_directory_path() /
            ("bmpv-hostile-" + std::to_string(Random()) + "-" + std::to_string(Random()));
    std::filesystem::create_directories(FPath);
}

TScratchFolder::~TScratchFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
}

std::vector<std::uint8_t> ReadBytes(const std::string& FileName) {
    std::ifstream In(FileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& FileName, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

namespace {

void Put(std::vector<std::uint8_t>& Bytes, const std::uint32_t Value, const int Count) {
    for (int Byte = 0; Byte < Count; ++Byte) Bytes.push_back(static_cast<std::uint8_t>(Value >> (8 * Byte)));
}

}  // namespace

std::vector<std::uint8_t> HeaderClaiming(const std::int32_t Width, const std::int32_t Height,
                                         const std::vector<std::uint8_t>& Pixels) {
    std::vector<std::uint8_t> Bytes{'B', 'M'};
    Put(Bytes, static_cast<std::uint32_t>(54 + Pixels.size()), 4);
    Put(Bytes, 0, 4);
    Put(Bytes, 54, 4);
    Put(Bytes, 40, 4);
    Put(Bytes, static_cast<std::uint32_t>(Width), 4);
    Put(Bytes, static_cast<std::uint32_t>(Height), 4);
    Put(Bytes, 1, 2);
    Put(Bytes, 24, 2);
    Bytes.resize(54, 0);  // compression, image size, densities, colour counts
    Bytes.insert(Bytes.end(), Pixels.begin(), Pixels.end());
    return Bytes;
}

std::vector<std::uint8_t> SmallPicture(const std::int32_t Width, const std::int32_t Height) {
    const std::size_t RowLength = (3 * static_cast<std::size_t>(Width) + 3) / 4 * 4;
    std::vector<std::uint8_t> Pixels;
    for (std::int32_t Row = 0; Row < Height; ++Row) {
        for (std::int32_t Byte = 0; Byte < 3 * Width; ++Byte)
            Pixels.push_back(static_cast<std::uint8_t>(Row * 61 + Byte * 7 + 5));
        Pixels.resize(static_cast<std::size_t>(Row + 1) * RowLength, 0);
    }
    return HeaderClaiming(Width, Height, Pixels);
}

std::uint32_t WordOf(const std::uint8_t B0, const std::uint8_t B1, const std::uint8_t B2) {
    return std::uint32_t{B0} | std::uint32_t{B1} << 8 | std::uint32_t{B2} << 16 | (B0 + B1 + B2) / 3u << 24;
}

std::uint32_t WordAt(const TBitmap& Bitmap, const std::uint64_t Index) {
    const std::uint8_t* const Bytes = Bitmap.BM_Raw_Memory.Memory() + Index * 4;
    return std::uint32_t{Bytes[0]} | std::uint32_t{Bytes[1]} << 8 | std::uint32_t{Bytes[2]} << 16 |
           std::uint32_t{Bytes[3]} << 24;
}

std::vector<std::uint8_t> BufferOf(const TBitmap& Bitmap) {
    const std::uint8_t* const Bytes = Bitmap.BM_Raw_Memory.Memory();
    return {Bytes, Bytes + Bitmap.BM_Raw_Memory.GetSize()};
}
