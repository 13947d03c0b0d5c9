/*
 * Turns fixture stems into the inputs of the peer tests. The case lists supply stems, and BmpPath
 * and ReadExpected map each to a .bmp and a .txt of that name in PEER_FIXTURE_DIR, so a new case
 * needs both files. A bad text file or a refused load throws, which gtest reports as a failed
 * test.
 */
#include "peer_support.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

std::vector<TTrueColourCase> TrueColourCases() {
    std::vector<TTrueColourCase> Cases;
    // Widths 1 to 4 need 1, 2, 3 and 0 padding bytes, so the range meets each padding at least
    // twice.
    for (int Width = 1; Width <= 9; ++Width) {
        for (int Height = 1; Height <= 3; ++Height) {
            const std::string Stem = "rgb24_w" + std::to_string(Width) + "_h" + std::to_string(Height);
            Cases.push_back({Stem, Stem, false});
        }
    }
    Cases.push_back({"topdown_w6_h3", "rgb24_w6_h3", true});
    return Cases;
}

std::vector<TOtherDepthCase> OtherDepthCases() { return {{"pal8_w4_h3", 8}, {"rgba32_w3_h2", 32}}; }

std::string BmpPath(const std::string& Stem) { return (std::filesystem::path(PEER_FIXTURE_DIR) / (Stem + ".bmp")).string(); }

TExpectedPicture ReadExpected(const std::string& Stem) {
    const std::string Name = (std::filesystem::path(PEER_FIXTURE_DIR) / (Stem + ".txt")).string();
    std::ifstream In(Name);
    if (!In) throw std::runtime_error("cannot open " + Name);
    TExpectedPicture Picture;
    if (!(In >> Picture.Width >> Picture.Height) || Picture.Width == 0 || Picture.Height == 0)
        throw std::runtime_error(Name + ": no \"width height\" line");
    std::string Token;
    while (In >> Token) {
        std::size_t Used = 0;
        // A token of another length leaves Used at 0, and "12G456" stops with Used at 2; both are
        // refused.
        const unsigned long Value = Token.size() == 6 ? std::stoul(Token, &Used, 16) : 0;
        if (Used != 6) throw std::runtime_error(Name + ": bad pixel \"" + Token + "\"");
        Picture.Rgb.push_back(static_cast<std::uint32_t>(Value));
    }
    // This count is what keeps TExpectedPicture::At inside Rgb for coordinates within the picture.
    if (Picture.Rgb.size() != std::size_t{Picture.Width} * Picture.Height)
        throw std::runtime_error(Name + ": " + std::to_string(Picture.Rgb.size()) + " pixels for " +
                                 std::to_string(Picture.Width) + " x " + std::to_string(Picture.Height));
    return Picture;
}


std::string Hex(const std::uint32_t Value, const int Digits) {
    char Text[16];
    // Digits is a minimum, padded with zeros: 0xA with 2 digits gives "0x0A".
    std::snprintf(Text, sizeof Text, "0x%0*X", Digits, static_cast<unsigned>(Value));
    return Text;
}


std::string SavedCopy(const std::string& Stem, const TScratchDir& Scratch) {
    TBitmap Bitmap;
    if (!Bitmap.LoadFromFile(BmpPath(Stem)))
        throw std::runtime_error(Stem + ".bmp: refused with error code " + std::to_string(int{Bitmap.Error_Code}));
    const std::string Saved = Scratch.File(Stem + ".bmp");
    Bitmap.SaveToFile(Saved);
    return Saved;
}
