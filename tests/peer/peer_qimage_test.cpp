// Qt's BMP reader as a second opinion: on the files we save, and on the fixtures themselves.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include "peer_support.h"
#include "rgraphics.h"

namespace {

::testing::AssertionResult ReadsAs(const std::string& FileName, const std::string& What,
                                   const TExpectedPicture& Expected) {
    // The constructor reports failure through a null image, not an exception, so isNull has to be
    // tested before anything else is read.
    const QImage Image(QString::fromStdString(FileName));
    if (Image.isNull()) return ::testing::AssertionFailure() << What << ": QImage cannot read " << FileName;
    const auto Width = static_cast<std::uint32_t>(Image.width());
    const auto Height = static_cast<std::uint32_t>(Image.height());
    // Sizes are compared first because SamePixels walks the image's own dimensions and Expected.At
    // does not check its index.
    if (Width != Expected.Width || Height != Expected.Height)
        return ::testing::AssertionFailure() << What << ": QImage reads " << Width << " x " << Height << ", expected "
                                             << Expected.Width << " x " << Expected.Height;
    return SamePixels(
        What + " through QImage (0xRRGGBB)", Width, Height,
        [&](const std::uint32_t X, const std::uint32_t Y) {
            // pixel gives 0xAARRGGBB, and the mask drops the alpha: 0xFF102030 becomes 0x102030,
            // the form the text file uses.
            return static_cast<std::uint32_t>(Image.pixel(static_cast<int>(X), static_cast<int>(Y))) & 0xFFFFFF;
        },
        [&](const std::uint32_t X, const std::uint32_t Y) { return Expected.At(X, Y); }, 6);
}

class PeerSavedThroughQImage : public ::testing::TestWithParam<TTrueColourCase> {};

TEST_P(PeerSavedThroughQImage, QImageReadsThePixelsPillowWasGiven) {
    const TTrueColourCase& Case = GetParam();
    const TScratchDir Scratch;
    const std::string Saved = SavedCopy(Case.Stem, Scratch);
    // Reading the saved file with Qt keeps a mistake shared by the model's reader and writer from
    // cancelling itself out.
    EXPECT_TRUE(ReadsAs(Saved, "saved " + Case.Stem, ReadExpected(Case.Stem)));
}

INSTANTIATE_TEST_SUITE_P(Pillow, PeerSavedThroughQImage, ::testing::ValuesIn(TrueColourCases()), TStemName{});

// Keeps just the stem, so that true-colour and other-depth fixtures can run in one suite.
struct TFixtureCase {
    std::string Stem;
};

void PrintTo(const TFixtureCase& Case, std::ostream* Out) { *Out << Case.Stem; }

// Gives 30 cases, 28 true-colour and 2 of other depths. The stems must stay distinct, since
// TStemName makes them test names and gtest requires those to be unique.
std::vector<TFixtureCase> AllFixtures() {
    std::vector<TFixtureCase> Cases;
    for (const TTrueColourCase& Case : TrueColourCases()) Cases.push_back({Case.Stem});
    for (const TOtherDepthCase& Case : OtherDepthCases()) Cases.push_back({Case.Stem});
    return Cases;
}

// The top-down file is made by our own script, and the refused depths are checked against nothing else.
class PeerFixtureThroughQImage : public ::testing::TestWithParam<TFixtureCase> {};

// No model code takes part: a failure points at the fixture pair or at Qt's reading. For the
// palette file, pixel returns the looked-up colour, not the index.
TEST_P(PeerFixtureThroughQImage, HoldsThePixelsOfItsTextFile) {
    const std::string& Stem = GetParam().Stem;
    EXPECT_TRUE(ReadsAs(BmpPath(Stem), Stem + ".bmp", ReadExpected(Stem)));
}

INSTANTIATE_TEST_SUITE_P(Pillow, PeerFixtureThroughQImage, ::testing::ValuesIn(AllFixtures()), TStemName{});

}  // namespace
