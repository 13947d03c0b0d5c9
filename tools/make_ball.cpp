// Writes the bundled sample: a shaded ball as an uncompressed 24-bit BMP.
#include <cstdint>
#include <cstdio>
#include <exception>

#include "ballshading.h"
#include "rgraphics.h"

namespace {

constexpr std::uint32_t SIDE = 96;

// The ball over a sky that lightens towards the bottom, in stored byte order (blue, green, red).
TPixel_24RGB BallPixel(const std::uint32_t Column, const std::uint32_t Row) {
    const double Sky = 0.78 + 0.18 * Row / SIDE;
    const TRgba Ball = SampleBall(static_cast<std::int32_t>(Column), static_cast<std::int32_t>(Row), 8.0, 6.0, 80.0);
    const double Red = Ball.Red * Ball.Alpha + 0.80 * Sky * (1.0 - Ball.Alpha);
    const double Green = Ball.Green * Ball.Alpha + 0.88 * Sky * (1.0 - Ball.Alpha);
    const double Blue = Ball.Blue * Ball.Alpha + 1.00 * Sky * (1.0 - Ball.Alpha);
    return {ToByte(Blue), ToByte(Green), ToByte(Red)};
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: bmpv_make_ball OUTPUT.bmp\n", stderr);
        return 2;
    }
    try {
        TBitmap Ball;
        Ball.SetWidth(SIDE);
        Ball.SetHeight(SIDE);
        for (std::uint32_t Row = 0; Row < SIDE; ++Row)
            for (std::uint32_t Column = 0; Column < SIDE; ++Column)
                Ball.SetPixel(Column, Row, COLOR24RGB_TO_COLOR_32ABGR(BallPixel(Column, Row)));
        Ball.SaveToFile(argv[1]);
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "bmpv_make_ball: %s\n", Error.what());
        return 1;
    }
    return 0;
}
