#include "report.h"

#include <cstdint>

namespace {

std::string Hex4(const std::uint16_t Value) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string Text(4, '0');
    for (std::size_t Digit = 0; Digit < Text.size(); ++Digit) {
        Text[Text.size() - 1 - Digit] = DIGITS[(Value >> (4 * Digit)) & 0xFu];
    }
    return Text;
}

// Wraps like two's-complement 64-bit arithmetic instead of overflowing on a nonsensical file size.
std::int64_t SizeWithoutHeader(const TBitmap& Bitmap) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(Bitmap.BM_FileSize) - FILE_HEADER_SIZE -
                                     Bitmap.BitmapInfoHeader.biSize);
}

}  // namespace

std::vector<std::string> HeaderReportLines(const TBitmap& Bitmap) {
    const TBitmapFileHeader& File = Bitmap.BitmapFileHeader;
    const TBitmapInfoHeader& Info = Bitmap.BitmapInfoHeader;
    return {
        "BITMAPFILEHEADER",
        "================",
        "bfType = " + Hex4(File.bfType),
        "bfSize = " + std::to_string(File.bfSize),
        "bfReserved = " + std::to_string(File.bfReserved),
        "bfOffBits = " + std::to_string(File.bfOffBits),
        " ",
        "BITMAPINFOHEADER",
        "================",
        "biSize = " + std::to_string(Info.biSize),
        "biWidth = " + std::to_string(Info.biWidth),
        "biHeight = " + std::to_string(Info.biHeight),
        "biPlanes = " + std::to_string(Info.biPlanes),
        "biBitCount = " + std::to_string(Info.biBitCount),
        "biCompression = " + std::to_string(Info.biCompression),
        "biSizeImage = " + std::to_string(Info.biSizeImage),
        "biXPelsPerMeter = " + std::to_string(Info.biXPelsPerMeter),
        "biYPelsPerMeter = " + std::to_string(Info.biYPelsPerMeter),
        "biClrUsed = " + std::to_string(Info.biClrUsed),
        "biClrImportant = " + std::to_string(Info.biClrImportant),
        " ",
        "FileSize (Raw) = " + std::to_string(Bitmap.BM_FileSize),
        "FileSize (Raw without Header) = " + std::to_string(SizeWithoutHeader(Bitmap)),
        "DataSize ((W+F)*H*3) = " + std::to_string(DataSize(Bitmap.GetWidth(), Bitmap.GetHeight())),
    };
}
