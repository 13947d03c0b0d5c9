#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// How the picture is sized, each axis on its own: a bitmap that fits the client size is enlarged by the largest
// whole factor, a larger one reduced by the smallest whole block that fits.

// One axis: the source is cut into Cells runs of Block pixels (the last may be shorter), and each run
// becomes Factor picture pixels.
struct TAxisScale {
    std::uint32_t Source = 0;
    std::uint32_t Block = 1;
    std::uint32_t Factor = 0;
    std::uint32_t Cells = 0;

    constexpr std::uint32_t Picture() const { return Cells * Factor; }
    constexpr std::uint64_t First(const std::uint32_t Cell) const { return std::uint64_t{Cell} * Block; }
    constexpr std::uint64_t End(const std::uint32_t Cell) const {
        return std::min(First(Cell) + Block, std::uint64_t{Source});
    }
    constexpr bool operator==(const TAxisScale&) const = default;
};

// The scale of Source pixels drawn into ClientSize: no cells at all for an empty source or a client below 1.
constexpr TAxisScale ChooseScale(const std::uint32_t Source, const std::int32_t ClientSize) {
    if (Source == 0 || ClientSize < 1) return {};
    const auto Client = static_cast<std::uint32_t>(ClientSize);
    if (Source <= Client) return {Source, 1, Client / Source, Source};
    const auto CeilDiv = [](const std::uint32_t Dividend, const std::uint32_t Divisor) {
        return Dividend / Divisor + (Dividend % Divisor != 0 ? 1u : 0u);
    };
    const std::uint32_t Block = CeilDiv(Source, Client);
    return {Source, Block, 1, CeilDiv(Source, Block)};
}

// Beyond this a whole ratio is drawn as a fractional one is: no screen comes near it.
inline constexpr double MAX_WHOLE_RATIO = 16;

// What a client area of logical pixels on a screen of device pixel ratio Ratio is scaled into. At a whole ratio that
// is the logical client, each unit then a Block x Block square of device pixels; at a fractional ratio, where such a
// square would fall between device pixels, it is the client's whole device pixels, UnitsPerPixel to a logical one.
struct TScreenScale {
    std::int32_t ClientWidth = 0;
    std::int32_t ClientHeight = 0;
    std::uint32_t Block = 1;
    double UnitsPerPixel = 1;
};

inline TScreenScale ScaleForScreen(const std::int32_t ClientWidth, const std::int32_t ClientHeight,
                                   const double Ratio) {
    if (Ratio >= 1 && Ratio <= MAX_WHOLE_RATIO && Ratio == std::floor(Ratio)) {
        return {ClientWidth, ClientHeight, static_cast<std::uint32_t>(Ratio), 1};
    }
    const auto DevicePixels = [Ratio](const std::int32_t Length) {
        return static_cast<std::int32_t>(std::floor(Length * Ratio));
    };
    return {DevicePixels(ClientWidth), DevicePixels(ClientHeight), 1, Ratio};
}
