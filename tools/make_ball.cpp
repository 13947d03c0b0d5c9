// Writes the bundled sample: a shaded ball as an uncompressed 24-bit BMP.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "ballshading.h"

namespace {

constexpr std::int32_t SIDE = 96;

void PutU16(std::vector<std::uint8_t>& Out, const std::uint32_t Value) {
    Out.push_back(static_cast<std::uint8_t>(Value));
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
}

void PutU32(std::vector<std::uint8_t>& Out, const std::uint32_t Value) {
    PutU16(Out, Value & 0xFFFFu);
    PutU16(Out, Value >> 16);
}

// Rows are stored bottom row first, blue green red, each padded to a multiple of 4 bytes.
std::vector<std::uint8_t> BallFile() {
    constexpr std::uint32_t ROW = (3 * SIDE + 3) / 4 * 4;
    constexpr std::uint32_t DATA = ROW * SIDE;
    std::vector<std::uint8_t> Out;
    Out.reserve(54 + DATA);
    Out.push_back('B');
    Out.push_back('M');
    PutU32(Out, 54 + DATA);
    PutU32(Out, 0);
    PutU32(Out, 54);
    PutU32(Out, 40);
    PutU32(Out, SIDE);
    PutU32(Out, SIDE);
    PutU16(Out, 1);
    PutU16(Out, 24);
    PutU32(Out, 0);
    PutU32(Out, DATA);
    PutU32(Out, 2835);
    PutU32(Out, 2835);
    PutU32(Out, 0);
    PutU32(Out, 0);
    for (std::int32_t Row = SIDE - 1; Row >= 0; --Row) {
        for (std::int32_t Column = 0; Column < SIDE; ++Column) {
            const double Sky = 0.78 + 0.18 * Row / SIDE;
            const TRgba Ball = SampleBall(Column, Row, 8.0, 6.0, 80.0);
            const double Red = Ball.Red * Ball.Alpha + 0.80 * Sky * (1.0 - Ball.Alpha);
            const double Green = Ball.Green * Ball.Alpha + 0.88 * Sky * (1.0 - Ball.Alpha);
            const double Blue = Ball.Blue * Ball.Alpha + 1.00 * Sky * (1.0 - Ball.Alpha);
            Out.push_back(ToByte(Blue));
            Out.push_back(ToByte(Green));
            Out.push_back(ToByte(Red));
        }
        Out.resize(Out.size() + (ROW - 3 * SIDE), 0);
    }
    return Out;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: bmpv_make_ball OUTPUT.bmp\n", stderr);
        return 2;
    }
    const std::vector<std::uint8_t> Bytes = BallFile();
    std::ofstream File(argv[1], std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    File.close();
    if (!File) {
        std::fprintf(stderr, "bmpv_make_ball: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
