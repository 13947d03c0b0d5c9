#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// A red ball lit from the upper left, shared by the sample picture and the icon.
struct TRgba {
    double Red = 0;
    double Green = 0;
    double Blue = 0;
    double Alpha = 0;
};

// The ball's colour at (X, Y), both in -1 .. 1 across the ball's square, Y downwards; outside the
// ball Alpha is 0.
inline TRgba ShadeBall(const double X, const double Y) {
    const double Distance2 = X * X + Y * Y;
    if (Distance2 >= 1.0) {
        return {};
    }
    const double Z = std::sqrt(1.0 - Distance2);
    // Unit vector towards the light, up-left and in front.
    const double LightX = -0.48;
    const double LightY = -0.60;
    const double LightZ = 0.64;
    const double Diffuse = std::max(0.0, X * LightX + Y * LightY + Z * LightZ);
    const double Reflect = 2.0 * Diffuse * Z - LightZ;
    const double Specular = std::pow(std::max(0.0, Reflect), 24.0);
    const double Light = 0.18 + 0.82 * Diffuse;
    return {std::min(1.0, 0.86 * Light + Specular), std::min(1.0, 0.12 * Light + Specular),
            std::min(1.0, 0.10 * Light + Specular), 1.0};
}

// Averages ShadeBall over a grid of sub-pixels, so the edge is smooth. (Left, Top) and Size give
// the ball's square in pixels.
inline TRgba SampleBall(const std::int32_t PixelX, const std::int32_t PixelY, const double Left, const double Top,
                        const double Size) {
    constexpr std::int32_t GRID = 4;
    TRgba Sum;
    for (std::int32_t SubY = 0; SubY < GRID; ++SubY) {
        for (std::int32_t SubX = 0; SubX < GRID; ++SubX) {
            const double X = (PixelX + (SubX + 0.5) / GRID - Left) / Size * 2.0 - 1.0;
            const double Y = (PixelY + (SubY + 0.5) / GRID - Top) / Size * 2.0 - 1.0;
            const TRgba Sample = ShadeBall(X, Y);
            Sum.Red += Sample.Red * Sample.Alpha;
            Sum.Green += Sample.Green * Sample.Alpha;
            Sum.Blue += Sample.Blue * Sample.Alpha;
            Sum.Alpha += Sample.Alpha;
        }
    }
    constexpr double COUNT = GRID * GRID;
    if (Sum.Alpha == 0.0) {
        return {};
    }
    // Colour not premultiplied, coverage in Alpha.
    return {Sum.Red / Sum.Alpha, Sum.Green / Sum.Alpha, Sum.Blue / Sum.Alpha, Sum.Alpha / COUNT};
}

inline std::uint8_t ToByte(const double Value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(Value, 0.0, 1.0) * 255.0));
}
