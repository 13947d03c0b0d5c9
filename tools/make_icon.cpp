// Draws the application icon in all its sizes: PNG files for the desktop and for the window, and
// one .ico holding every size at 32 bits per pixel for a Windows build.
#include <QImage>
#include <QString>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "ballshading.h"

namespace {

constexpr std::array<std::int32_t, 6> SIZES{256, 128, 64, 48, 32, 16};

// Share of the pixel (X, Y) inside a rounded square that fills the icon less a small margin.
double TileCoverage(const std::int32_t X, const std::int32_t Y, const double Size) {
    constexpr std::int32_t GRID = 4;
    const double Margin = Size * 0.04;
    const double Radius = Size * 0.18;
    std::int32_t Inside = 0;
    for (std::int32_t SubY = 0; SubY < GRID; ++SubY) {
        for (std::int32_t SubX = 0; SubX < GRID; ++SubX) {
            const double PX = X + (SubX + 0.5) / GRID;
            const double PY = Y + (SubY + 0.5) / GRID;
            const double CX = std::clamp(PX, Margin + Radius, Size - Margin - Radius);
            const double CY = std::clamp(PY, Margin + Radius, Size - Margin - Radius);
            if (std::hypot(PX - CX, PY - CY) <= Radius) {
                ++Inside;
            }
        }
    }
    return Inside / double{GRID * GRID};
}

// Straight (not premultiplied) RGBA, rows top-down.
QImage DrawIcon(const std::int32_t Side) {
    QImage Image(Side, Side, QImage::Format_RGBA8888);
    const double Size = Side;
    for (std::int32_t Y = 0; Y < Side; ++Y) {
        for (std::int32_t X = 0; X < Side; ++X) {
            const double Tile = TileCoverage(X, Y, Size);
            const double Shade = 0.55 + 0.35 * (1.0 - Y / Size);
            const TRgba Ball = SampleBall(X, Y, Size * 0.16, Size * 0.14, Size * 0.68);
            const double Alpha = Ball.Alpha + Tile * (1.0 - Ball.Alpha);
            const auto Mix = [&](const double BallPart, const double TilePart) {
                return Alpha == 0.0 ? 0.0 : (BallPart * Ball.Alpha + TilePart * Tile * (1.0 - Ball.Alpha)) / Alpha;
            };
            Image.setPixelColor(X, Y,
                                QColor(ToByte(Mix(Ball.Red, 0.20 * Shade)), ToByte(Mix(Ball.Green, 0.42 * Shade)),
                                       ToByte(Mix(Ball.Blue, 0.62 * Shade)), ToByte(Alpha)));
        }
    }
    return Image;
}

void PutU16(std::vector<std::uint8_t>& Out, const std::uint32_t Value) {
    Out.push_back(static_cast<std::uint8_t>(Value));
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
}

void PutU32(std::vector<std::uint8_t>& Out, const std::uint32_t Value) {
    PutU16(Out, Value & 0xFFFFu);
    PutU16(Out, Value >> 16);
}

// One icon image as a DIB: info header of double height, BGRA rows bottom-up, then the AND mask.
std::vector<std::uint8_t> IconDib(const QImage& Image) {
    const auto Side = static_cast<std::uint32_t>(Image.width());
    const std::uint32_t MaskRow = (Side + 31) / 32 * 4;
    std::vector<std::uint8_t> Out;
    PutU32(Out, 40);
    PutU32(Out, Side);
    PutU32(Out, 2 * Side);
    PutU16(Out, 1);
    PutU16(Out, 32);
    PutU32(Out, 0);
    PutU32(Out, Side * Side * 4 + MaskRow * Side);
    for (std::int32_t Unused = 0; Unused < 4; ++Unused) {
        PutU32(Out, 0);
    }
    for (std::int32_t Y = Image.height() - 1; Y >= 0; --Y) {
        for (std::int32_t X = 0; X < Image.width(); ++X) {
            const QColor Colour = Image.pixelColor(X, Y);
            Out.push_back(static_cast<std::uint8_t>(Colour.blue()));
            Out.push_back(static_cast<std::uint8_t>(Colour.green()));
            Out.push_back(static_cast<std::uint8_t>(Colour.red()));
            Out.push_back(static_cast<std::uint8_t>(Colour.alpha()));
        }
    }
    // The alpha channel decides; an all-zero mask lets it.
    Out.resize(Out.size() + MaskRow * Side, 0);
    return Out;
}

std::vector<std::uint8_t> IcoFile(const std::vector<QImage>& Images) {
    std::vector<std::vector<std::uint8_t>> Dibs;
    for (const QImage& Image : Images) {
        Dibs.push_back(IconDib(Image));
    }
    std::vector<std::uint8_t> Out;
    PutU16(Out, 0);
    PutU16(Out, 1);
    PutU16(Out, static_cast<std::uint32_t>(Images.size()));
    auto Offset = static_cast<std::uint32_t>(6 + 16 * Images.size());
    for (std::size_t Index = 0; Index < Images.size(); ++Index) {
        // A side of 256 is stored as 0.
        const auto Side = static_cast<std::uint8_t>(Images[Index].width() & 0xFF);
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
    for (const std::vector<std::uint8_t>& Dib : Dibs) {
        Out.insert(Out.end(), Dib.begin(), Dib.end());
    }
    return Out;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: bmpv_make_icon OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    const QString Folder = QString::fromLocal8Bit(argv[1]);
    std::vector<QImage> Images;
    for (const std::int32_t Side : SIZES) {
        Images.push_back(DrawIcon(Side));
        if (!Images.back().save(QStringLiteral("%1/bmpviewer_%2.png").arg(Folder).arg(Side), "PNG")) {
            std::fprintf(stderr, "bmpv_make_icon: cannot write the %d-pixel PNG in %s\n", Side, argv[1]);
            return 1;
        }
    }
    const std::vector<std::uint8_t> Ico = IcoFile(Images);
    std::ofstream File((Folder + QStringLiteral("/bmpviewer.ico")).toStdString(), std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Ico.data()), static_cast<std::streamsize>(Ico.size()));
    File.close();
    if (!File) {
        std::fprintf(stderr, "bmpv_make_icon: cannot write bmpviewer.ico in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
