#include "bench_inputs.h"

#include "bmp_builder.h"
#include "scratch_dir.h"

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

TInput MakeInput(const std::filesystem::path& Folder, const TPictureSize Size) {
    TInput Input;
    Input.Size = Size;
    Input.Stored = MakeStoredPixels(Size);
    Input.FileName = (Folder / ("in_" + Size.Name() + ".bmp")).string();
    const std::vector<std::uint8_t> File =
        BuildBmp({.biWidth = static_cast<std::int32_t>(Size.Width), .biHeight = static_cast<std::int32_t>(Size.Height)},
                 Input.Stored);
    WriteBytes(Input.FileName, File);
    Input.FileBytes = File.size();
    return Input;
}
