// Draws the application icon in all its sizes: one .ico holding every size at 32 bits per pixel, for the
// Windows program's resources, and, where Qt is there, PNG files for the desktop and for the window.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#if BMPV_ICON_PNGS
#include <QImage>
#include <QString>
#endif

#include "ballshading.h"
#include "icon_sides.h"

namespace {

// Share of the pixel (X, Y) inside a rounded square that fills the icon less a small margin.
double TileCoverage(const std::int32_t X, const std::int32_t Y, const double Size) {
    // Tests 16 evenly spaced sub-pixel points, so the result moves in steps of 1/16 and the
    // rounded corners come out smooth.
    constexpr std::int32_t GRID = 4;
    const double Margin = Size * 0.04;
    const double Radius = Size * 0.18;
    std::int32_t Inside = 0;
    for (std::int32_t SubY = 0; SubY < GRID; ++SubY) {
        for (std::int32_t SubX = 0; SubX < GRID; ++SubX) {
            const double PX = X + (SubX + 0.5) / GRID;
            const double PY = Y + (SubY + 0.5) / GRID;
            // Clamping gives the nearest point of the inner square that runs from 0.22 to 0.78 of
            // Size, and the sample is inside when that point is within Radius. At Size 100, a
            // sample at Y 3.125 above the middle clamps to 22 and is 18.875 away, so outside 18;
            // one at 5.125 is 16.875 away and counts.
            const double CX = std::clamp(PX, Margin + Radius, Size - Margin - Radius);
            const double CY = std::clamp(PY, Margin + Radius, Size - Margin - Radius);
            if (std::hypot(PX - CX, PY - CY) <= Radius) {
                ++Inside;
            }
        }
    }
    return Inside / double{GRID * GRID};
}

// Straight (not premultiplied) RGBA bytes, rows top-down.
struct TIconImage {
    std::int32_t Side = 0;
    std::vector<std::uint8_t> Rgba;

    // X and Y must be in 0 .. Side - 1, which is not checked. With Side 16, pixel (3, 2) starts at
    // byte (2 * 16 + 3) * 4 = 140. The pointer lasts only until Rgba reallocates.
    const std::uint8_t* At(const std::int32_t X, const std::int32_t Y) const {
        return Rgba.data() + (static_cast<std::size_t>(Y) * static_cast<std::size_t>(Side) + static_cast<std::size_t>(X)) * 4;
    }
};

// Lays the ball over the tile pixel by pixel, appending in the row order that At relies on.
TIconImage DrawIcon(const std::int32_t Side) {
    TIconImage Image{Side, {}};
    Image.Rgba.reserve(static_cast<std::size_t>(Side) * static_cast<std::size_t>(Side) * 4);
    const double Size = Side;
    for (std::int32_t Y = 0; Y < Side; ++Y) {
        for (std::int32_t X = 0; X < Side; ++X) {
            const double Tile = TileCoverage(X, Y, Size);
            // The tile darkens downwards, from 0.90 in the top row to just above 0.55 in the last.
            const double Shade = 0.55 + 0.35 * (1.0 - Y / Size);
            const TRgba Ball = SampleBall(X, Y, Size * 0.16, Size * 0.14, Size * 0.68);
            // Coverage of the ball over the tile: the tile shows only through what the ball leaves
            // free, so 0.5 over 0.5 gives 0.75.
            const double Alpha = Ball.Alpha + Tile * (1.0 - Ball.Alpha);
            // Weights each colour by its visible share, then divides by Alpha to return to
            // straight colour. A pixel that neither shape touches has Alpha 0 and would otherwise
            // divide 0 by 0.
            const auto Mix = [&](const double BallPart, const double TilePart) {
                return Alpha == 0.0 ? 0.0 : (BallPart * Ball.Alpha + TilePart * Tile * (1.0 - Ball.Alpha)) / Alpha;
            };
            Image.Rgba.insert(Image.Rgba.end(), {ToByte(Mix(Ball.Red, 0.20 * Shade)), ToByte(Mix(Ball.Green, 0.42 * Shade)),
                                                 ToByte(Mix(Ball.Blue, 0.62 * Shade)), ToByte(Alpha)});
        }
    }
    return Image;
}

// Low byte first, as ICO and BMP fields are stored: 0x1234 becomes 34 12. Bits above the lower 16
// are dropped.
void PutU16(std::vector<std::uint8_t>& Out, const std::uint32_t Value) {
    Out.push_back(static_cast<std::uint8_t>(Value));
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
}

void PutU32(std::vector<std::uint8_t>& Out, const std::uint32_t Value) {
    PutU16(Out, Value & 0xFFFFu);
    PutU16(Out, Value >> 16);
}

// One icon image as a DIB: info header of double height, BGRA rows bottom-up, then the AND mask.
std::vector<std::uint8_t> IconDib(const TIconImage& Image) {
    const auto Side = static_cast<std::uint32_t>(Image.Side);
    // The mask has one bit per pixel, each row padded to 4 bytes: a side of 48 needs 8 bytes a
    // row, not 6.
    const std::uint32_t MaskRow = (Side + 31) / 32 * 4;
    std::vector<std::uint8_t> Out;
    PutU32(Out, 40);
    PutU32(Out, Side);
    // The height counts the colour rows and the mask rows together.
    PutU32(Out, 2 * Side);
    PutU16(Out, 1);
    PutU16(Out, 32);
    PutU32(Out, 0);
    PutU32(Out, Side * Side * 4 + MaskRow * Side);
    // Resolution and palette counts, unused here; these 16 bytes complete the 40 the header
    // announces.
    for (std::int32_t Unused = 0; Unused < 4; ++Unused) {
        PutU32(Out, 0);
    }
    for (std::int32_t Y = Image.Side - 1; Y >= 0; --Y) {
        for (std::int32_t X = 0; X < Image.Side; ++X) {
            const std::uint8_t* const Rgba = Image.At(X, Y);
            Out.insert(Out.end(), {Rgba[2], Rgba[1], Rgba[0], Rgba[3]});
        }
    }
    // The alpha channel decides; an all-zero mask lets it.
    Out.resize(Out.size() + MaskRow * Side, 0);
    return Out;
}

// Builds the DIBs first, because each directory entry holds the length and offset of data that
// comes after the whole directory.
std::vector<std::uint8_t> IcoFile(const std::vector<TIconImage>& Images) {
    std::vector<std::vector<std::uint8_t>> Dibs;
    for (const TIconImage& Image : Images) {
        Dibs.push_back(IconDib(Image));
    }
    std::vector<std::uint8_t> Out;
    PutU16(Out, 0);
    PutU16(Out, 1);
    PutU16(Out, static_cast<std::uint32_t>(Images.size()));
    // The first image follows the 6-byte header and one 16-byte entry per image: with three
    // images, at 54.
    auto Offset = static_cast<std::uint32_t>(6 + 16 * Images.size());
    for (std::size_t Index = 0; Index < Images.size(); ++Index) {
        // A side of 256 is stored as 0.
        const auto Side = static_cast<std::uint8_t>(Images[Index].Side & 0xFF);
        Out.push_back(Side);
        Out.push_back(Side);
        Out.push_back(0);
        Out.push_back(0);
        PutU16(Out, 1);
        PutU16(Out, 32);
        PutU32(Out, static_cast<std::uint32_t>(Dibs[Index].size()));
        PutU32(Out, Offset);
        Offset += static_cast<std::uint32_t>(Dibs[Index].size());
    }
    // Must keep the order of the entries, since their offsets were added up that way.
    for (const std::vector<std::uint8_t>& Dib : Dibs) {
        Out.insert(Out.end(), Dib.begin(), Dib.end());
    }
    return Out;
}

#if BMPV_ICON_PNGS
bool SavePng(const TIconImage& Image, const std::string& Name) {
    // The QImage uses the vector's bytes without copying them, so Image must outlive Picture.
    const QImage Picture(Image.Rgba.data(), Image.Side, Image.Side, Image.Side * 4, QImage::Format_RGBA8888);
    return Picture.save(QString::fromLocal8Bit(Name.c_str()), "PNG");
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: bmpv_make_icon OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    const std::string Folder = argv[1];
    std::vector<TIconImage> Images;
    for (const std::int32_t Side : ICON_SIDES) {
        Images.push_back(DrawIcon(Side));
#if BMPV_ICON_PNGS
        if (!SavePng(Images.back(), Folder + "/bmpviewer_" + std::to_string(Side) + ".png")) {
            std::fprintf(stderr, "bmpv_make_icon: cannot write the %d-pixel PNG in %s\n", Side, argv[1]);
            return 1;
        }
#endif
    }
    const std::vector<std::uint8_t> Ico = IcoFile(Images);
    std::ofstream File(Folder + "/bmpviewer.ico", std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Ico.data()), static_cast<std::streamsize>(Ico.size()));
    // Closing flushes the buffered bytes, so the check below catches a failed open, write or flush
    // alike.
    File.close();
    if (!File) {
        std::fprintf(stderr, "bmpv_make_icon: cannot write bmpviewer.ico in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
