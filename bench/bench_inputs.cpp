#include "bench_inputs.h"

#include <fstream>
#include <stdexcept>

namespace {

constexpr std::uint32_t HEADERS_BYTES = 54;

void PutU16(std::vector<std::uint8_t>& Out, const std::uint16_t Value) {
    Out.push_back(static_cast<std::uint8_t>(Value));
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
}

void PutU32(std::vector<std::uint8_t>& Out, const std::uint32_t Value) {
    for (std::uint32_t Shift = 0; Shift < 32; Shift += 8) Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
}

}  // namespace

std::uint64_t PaddedRowBytes(const std::uint32_t Width) { return (std::uint64_t{Width} * 3 + 3) / 4 * 4; }

std::vector<std::uint8_t> MakeStoredPixels(const TPictureSize Size) {
    std::vector<std::uint8_t> Stored(Size.Pixels() * 3);
    std::uint32_t Noise = 0x9E3779B9u;
    std::size_t At = 0;
    for (std::uint32_t Y = 0; Y < Size.Height; ++Y) {
        for (std::uint32_t X = 0; X < Size.Width; ++X) {
            for (std::uint32_t Channel = 0; Channel < 3; ++Channel) {
                Noise ^= Noise << 13;
                Noise ^= Noise >> 17;
                Noise ^= Noise << 5;
                const std::uint32_t Gradient = (X * (Channel + 1) + Y * (3 - Channel)) & 0xC0u;
                Stored[At++] = static_cast<std::uint8_t>(Gradient | (Noise & 0x3Fu));
            }
        }
    }
    return Stored;
}

std::vector<std::uint8_t> EncodeHeaders(const TPictureSize Size) {
    const std::uint64_t DataBytes = PaddedRowBytes(Size.Width) * Size.Height;
    std::vector<std::uint8_t> File;
    File.push_back('B');
    File.push_back('M');
    PutU32(File, static_cast<std::uint32_t>(HEADERS_BYTES + DataBytes));
    PutU32(File, 0);
    PutU32(File, HEADERS_BYTES);
    PutU32(File, 40);
    PutU32(File, Size.Width);
    PutU32(File, Size.Height);
    PutU16(File, 1);
    PutU16(File, 24);
    PutU32(File, 0);
    PutU32(File, static_cast<std::uint32_t>(DataBytes));
    PutU32(File, 0);
    PutU32(File, 0);
    PutU32(File, 0);
    PutU32(File, 0);
    return File;
}

std::vector<std::uint8_t> EncodeBmp(const TPictureSize Size, const std::vector<std::uint8_t>& Stored) {
    const std::uint64_t RowBytes = PaddedRowBytes(Size.Width);
    std::vector<std::uint8_t> File = EncodeHeaders(Size);
    File.reserve(HEADERS_BYTES + RowBytes * Size.Height);
    const std::uint64_t PixelBytes = std::uint64_t{Size.Width} * 3;
    for (std::uint32_t Row = Size.Height; Row-- > 0;) {
        const auto First = Stored.begin() + static_cast<std::ptrdiff_t>(Row * PixelBytes);
        File.insert(File.end(), First, First + static_cast<std::ptrdiff_t>(PixelBytes));
        File.resize(File.size() + (RowBytes - PixelBytes), 0);
    }
    return File;
}

void WriteFileBytes(const std::string& FileName, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    Out.close();
    if (!Out) throw std::runtime_error("cannot write " + FileName);
}

TInput MakeInput(const std::filesystem::path& Folder, const TPictureSize Size) {
    TInput Input;
    Input.Size = Size;
    Input.Stored = MakeStoredPixels(Size);
    Input.FileName = (Folder / ("in_" + Size.Name() + ".bmp")).string();
    const std::vector<std::uint8_t> File = EncodeBmp(Size, Input.Stored);
    WriteFileBytes(Input.FileName, File);
    Input.FileBytes = File.size();
    return Input;
}
