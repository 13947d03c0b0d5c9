// Our model against files written by Pillow: the pixels it reads, the files it writes, the depths it refuses.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_builder.h"
#include "peer_support.h"
#include "rgraphics.h"

namespace {

// A standard file keeps blue, green, red, so 0xRRGGBB's bytes are the stored bytes from the low one up.
std::uint32_t ExpectedWordOf(const std::uint32_t Rgb) {
    // For 0x102030 the stored bytes are 0x30, 0x20, 0x10. Their mean, 0x20, becomes the top byte,
    // so the word is 0x20102030.
    return ExpectedWord(static_cast<std::uint8_t>(Rgb), static_cast<std::uint8_t>(Rgb >> 8),
                        static_cast<std::uint8_t>(Rgb >> 16));
}

// A run of Size bytes starting Offset bytes into the file. Name is used in failure messages.
struct THeaderField {
    std::size_t Offset;
    std::size_t Size;
    const char* Name;
};

// What a reader needs from the headers; the resolution and palette counts are free to differ.
constexpr std::array<THeaderField, 10> READER_FIELDS{{{0, 2, "bfType"},
                                                     {2, 4, "bfSize"},
                                                     {6, 4, "bfReserved"},
                                                     {10, 4, "bfOffBits"},
                                                     {14, 4, "biSize"},
                                                     {18, 4, "biWidth"},
                                                     {22, 4, "biHeight"},
                                                     {26, 2, "biPlanes"},
                                                     {28, 2, "biBitCount"},
                                                     {30, 8, "biCompression, biSizeImage"}}};

::testing::AssertionResult SameReaderHeaders(const std::vector<std::uint8_t>& Ours,
                                             const std::vector<std::uint8_t>& Peer) {
    for (const THeaderField& Field : READER_FIELDS) {
        for (std::size_t At = Field.Offset; At < Field.Offset + Field.Size; ++At) {
            // The length checks come first, so a file that ends inside a field fails as a
            // difference, reported as "nothing", and is not read past its end.
            if (At >= Ours.size() || At >= Peer.size() || Ours[At] != Peer[At])
                return ::testing::AssertionFailure()
                       << Field.Name << " differs at byte " << At << ": Pillow wrote "
                       << (At < Peer.size() ? Hex(Peer[At], 2) : "nothing") << ", we wrote "
                       << (At < Ours.size() ? Hex(Ours[At], 2) : "nothing");
        }
    }
    return ::testing::AssertionSuccess();
}

// Both files keep their rows right after the two headers.
::testing::AssertionResult SameRows(const std::vector<std::uint8_t>& Ours, const std::vector<std::uint8_t>& Peer,
                                    const std::size_t RowLength) {
    // Equal sizes are settled first, because the loop below indexes Ours up to the size of Peer.
    if (Ours.size() != Peer.size())
        return ::testing::AssertionFailure()
               << "file size: Pillow wrote " << Peer.size() << " bytes, we wrote " << Ours.size();
    // Runs over every byte after the headers, so row padding has to match as well as pixels.
    for (std::size_t At = HEADERS_SIZE; At < Peer.size(); ++At) {
        if (Ours[At] == Peer[At]) continue;
        // With a RowLength of 16, a difference 20 bytes after the headers is stored row 1, byte 4.
        // Rows count in file order, so in a bottom-up file row 0 is the bottom of the picture.
        const std::size_t InRows = At - HEADERS_SIZE;
        return ::testing::AssertionFailure()
               << "stored row " << InRows / RowLength << ", byte " << InRows % RowLength << " (file offset " << At
               << "): Pillow wrote " << Hex(Peer[At], 2) << ", we wrote " << Hex(Ours[At], 2);
    }
    return ::testing::AssertionSuccess();
}

// Runs each test below once per entry of TrueColourCases: 27 bottom-up sizes and one top-down
// file.
class PeerTrueColour : public ::testing::TestWithParam<TTrueColourCase> {};

TEST_P(PeerTrueColour, LoadGivesThePixelsPillowWasGiven) {
    const TTrueColourCase& Case = GetParam();
    const TExpectedPicture Expected = ReadExpected(Case.Stem);
    TBitmap Bitmap;
    // ASSERT ends the test here, since the later checks mean nothing without a loaded picture.
    ASSERT_TRUE(Bitmap.LoadFromFile(BmpPath(Case.Stem))) << Case.Stem << ".bmp: error code " << int{Bitmap.Error_Code};
    // A negative biHeight marks rows stored top first. This confirms that the fixture really has
    // the row order its case claims, so the top-down path is exercised.
    ASSERT_EQ(Bitmap.BitmapInfoHeader.biHeight < 0, Case.TopDown) << Case.Stem << ".bmp: row order of the fixture";
    // Width and height must agree before pixels are compared, because Expected.At computes an
    // index without a bounds check.
    ASSERT_EQ(Bitmap.GetWidth(), Expected.Width) << Case.Stem << ".bmp: width";
    ASSERT_EQ(Bitmap.GetHeight(), Expected.Height) << Case.Stem << ".bmp: height";
    // Words are shown with 8 digits because the top byte, the mean, is compared along with the
    // three colour bytes.
    EXPECT_TRUE(SamePixels(
        Case.Stem + ".bmp (packed words)", Expected.Width, Expected.Height,
        [&](const std::uint32_t X, const std::uint32_t Y) { return Bitmap.GetPixel(X, Y); },
        [&](const std::uint32_t X, const std::uint32_t Y) { return ExpectedWordOf(Expected.At(X, Y)); }, 8));
    // Read after SamePixels has called GetPixel for each pixel, so an error set by one of those
    // calls shows here.
    EXPECT_EQ(Bitmap.Error_Code, EC_NO_ERRORS) << Case.Stem << ".bmp: a pixel inside the picture was refused";
}

TEST_P(PeerTrueColour, SavedFileMatchesPillowsFile) {
    const TTrueColourCase& Case = GetParam();
    // Saved names a file inside Scratch, so Scratch has to stay in scope until that file has been
    // read.
    const TScratchDir Scratch;
    const std::string Saved = SavedCopy(Case.Stem, Scratch);

    const std::vector<std::uint8_t> Ours = ReadBytes(Saved);
    // The twin is the file itself except for topdown_w6_h3, whose twin is rgb24_w6_h3: a top-down
    // picture must be saved bottom-up.
    const std::vector<std::uint8_t> Peer = ReadBytes(BmpPath(Case.Twin));
    EXPECT_TRUE(SameReaderHeaders(Ours, Peer)) << "saved " << Case.Stem << " against " << Case.Twin << ".bmp";
    // The row length does not affect the verdict; it turns a file offset into a row and byte for
    // the message.
    EXPECT_TRUE(SameRows(Ours, Peer, static_cast<std::size_t>(StoredRowLength(ReadExpected(Case.Stem).Width))))
        << "saved " << Case.Stem << " against " << Case.Twin << ".bmp";
}

INSTANTIATE_TEST_SUITE_P(Pillow, PeerTrueColour, ::testing::ValuesIn(TrueColourCases()), TStemName{});

// Runs once for the 8-bit fixture and once for the 32-bit one.
class PeerOtherDepth : public ::testing::TestWithParam<TOtherDepthCase> {};

TEST_P(PeerOtherDepth, LoadRefusesTheDepthAndLeavesNoPicture) {
    const TOtherDepthCase& Case = GetParam();
    const std::string Earlier = "rgb24_w5_h2";
    TBitmap Bitmap;
    // A good picture is loaded first, so the zeros checked below prove that the refusal cleared
    // it; on a fresh bitmap they could simply be initial values.
    ASSERT_TRUE(Bitmap.LoadFromFile(BmpPath(Earlier))) << Earlier << ".bmp: error code " << int{Bitmap.Error_Code};
    const std::string File = BmpPath(Case.Stem);

    EXPECT_FALSE(Bitmap.LoadFromFile(File)) << Case.Stem << ".bmp was accepted";
    EXPECT_EQ(int{Bitmap.Error_Code}, int{EC_COLOR_DEPTH_IS_NOT_24}) << Case.Stem << ".bmp: error code";
    // The headers and file size must describe the refused file, 8 or 32 bits here, and not the
    // 24-bit picture loaded before it.
    EXPECT_EQ(Bitmap.BitmapInfoHeader.biBitCount, Case.BitCount) << Case.Stem << ".bmp: the refused file's header";
    EXPECT_EQ(Bitmap.BM_FileSize, static_cast<std::int64_t>(ReadBytes(File).size())) << Case.Stem << ".bmp: file size";
    EXPECT_EQ(Bitmap.GetWidth(), 0u) << "width after refusing " << Case.Stem << ".bmp";
    EXPECT_EQ(Bitmap.GetHeight(), 0u) << "height after refusing " << Case.Stem << ".bmp";
    EXPECT_EQ(Bitmap.GetSize(), 0u) << "size after refusing " << Case.Stem << ".bmp";
    // The pixel buffer must be emptied too, not just the reported dimensions.
    EXPECT_EQ(Bitmap.BM_Raw_Memory.GetSize(), 0) << "buffer after refusing " << Case.Stem << ".bmp";
}

INSTANTIATE_TEST_SUITE_P(Pillow, PeerOtherDepth, ::testing::ValuesIn(OtherDepthCases()), TStemName{});

}  // namespace
