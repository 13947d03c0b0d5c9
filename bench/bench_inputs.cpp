/*
 * Makes the pictures the benchmarks run on and writes them as BMP files, the same bytes on every
 * run. MakeInput keeps the stored pixels in memory so that results can be compared with them; the
 * other two makers leave Stored empty and never hold a whole picture, which suits very large
 * sizes.
 */
#include "bench_inputs.h"

#include <fstream>
#include <stdexcept>

#include "bmp_builder.h"
#include "scratch_dir.h"

std::vector<std::uint8_t> MakeStoredPixels(const TPictureSize Size) {
    std::vector<std::uint8_t> Stored(Size.Pixels() * 3);
    // The xorshift steps below would stay at zero forever from a zero seed.
    std::uint32_t Noise = 0x9E3779B9u;
    std::size_t At = 0;
    for (std::uint32_t Y = 0; Y < Size.Height; ++Y) {
        for (std::uint32_t X = 0; X < Size.Width; ++X) {
            for (std::uint32_t Channel = 0; Channel < 3; ++Channel) {
                Noise ^= Noise << 13;
                Noise ^= Noise >> 17;
                Noise ^= Noise << 5;
                // The gradient fills the top two bits and the noise the lower six: X = 64, Y = 0,
                // Channel 0 gives 0x40, so the byte lies between 0x40 and 0x7F.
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

namespace {

TBmpFields FieldsOf(const TPictureSize Size) {
    return {.biWidth = static_cast<std::int32_t>(Size.Width), .biHeight = static_cast<std::int32_t>(Size.Height)};
}

std::uint64_t FileBytesOf(const TPictureSize Size) {
    const TBmpLayout Layout = BmpLayoutOf(FieldsOf(Size));
    return Layout.OffBits + Layout.RowLength * Layout.Rows;
}

}  // namespace

TInput MakeFlatInput(const std::filesystem::path& FileName, const TPictureSize Size, const std::uint8_t (&Pixel)[3]) {
    const TBmpFields Fields = FieldsOf(Size);
    // Zero-filled, so bytes past Width * 3 stay zero as row padding.
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(BmpLayoutOf(Fields).RowLength), 0);
    for (std::size_t X = 0; X < Size.Width; ++X) {
        std::copy(Pixel, Pixel + 3, Row.begin() + static_cast<std::ptrdiff_t>(X * 3));
    }
    std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
    const std::vector<std::uint8_t> Headers = BmpHeaders(Fields);
    Out.write(reinterpret_cast<const char*>(Headers.data()), static_cast<std::streamsize>(Headers.size()));
    for (std::uint32_t Y = 0; Y < Size.Height; ++Y)
        Out.write(reinterpret_cast<const char*>(Row.data()), static_cast<std::streamsize>(Row.size()));
    // A failed write leaves the stream in its failed state, so this one check covers the headers
    // and every row.
    if (!Out.flush()) throw std::runtime_error("cannot write " + FileName.string());
    return {Size, {}, FileName.string(), FileBytesOf(Size)};
}

TInput MakeHeadersOnlyInput(const std::filesystem::path& FileName, const TPictureSize Size) {
    WriteBytes(FileName.string(), BmpHeaders(FieldsOf(Size)));
    // Growing the file adds bytes that read as zero without writing them.
    std::filesystem::resize_file(FileName, FileBytesOf(Size));
    return {Size, {}, FileName.string(), FileBytesOf(Size)};
}
