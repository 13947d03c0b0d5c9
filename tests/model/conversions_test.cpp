/*
 * Checks the pixel conversions in both directions: three stored bytes are packed into a 32-bit
 * word with their mean in the top byte, then unpacked and turned into a screen colour. A table of
 * fixed values pins the byte order, and two further tests cover the mean on its own.
 */
#include <gtest/gtest.h>

#include "rgraphics.h"

namespace {

struct TConversionCase {
    std::uint8_t Byte0, Byte1, Byte2;
    std::uint32_t Word;
    // Byte 0 sits in the lowest byte of Word but in bits 16 to 23 here, so 10, 20, 30 gives
    // 0x000A141E.
    TGraphicsColor Color;
};

}  // namespace

TEST(PixelConversions, StoredPixelToWordToColour) {
    // Stored byte 0 is blue in a standard file and must come out blue on the screen.
    const TConversionCase Cases[] = {
        {10, 20, 30, 0x141E140Au, 0x000A141E},
        {255, 255, 254, 0xFEFEFFFFu, 0x00FFFFFE},
        {255, 255, 255, 0xFFFFFFFFu, 0x00FFFFFF},
        {0, 0, 0, 0x00000000u, 0x00000000},
        {255, 0, 0, 0x550000FFu, 0x00FF0000},
        {0, 0, 255, 0x55FF0000u, 0x000000FF},
        {1, 1, 0, 0x00000101u, 0x00010100},
        {2, 2, 2, 0x02020202u, 0x00020202},
    };
    for (const TConversionCase& Case : Cases) {
        const TPixel_24RGB Stored{Case.Byte0, Case.Byte1, Case.Byte2};
        const std::uint32_t Word = COLOR24RGB_TO_COLOR_32ABGR(Stored);
        // The unary plus promotes each byte to int; without it the stream would print a character.
        EXPECT_EQ(Word, Case.Word) << std::hex << "bytes " << +Case.Byte0 << ' ' << +Case.Byte1 << ' ' << +Case.Byte2;
        const TPixel_24RGB Back = COLOR_32ABGR_TO_COLOR24RGB(Word);
        EXPECT_EQ(Back.RED, Case.Byte0);
        EXPECT_EQ(Back.GREEN, Case.Byte1);
        EXPECT_EQ(Back.BLUE, Case.Byte2);
        EXPECT_EQ(COLOR24RGB_TO_TCOLOR(Back), Case.Color) << std::hex << "word " << Word;
    }
}

TEST(PixelConversions, TheMeanByteIsIgnoredOnTheWayBack) {
    const std::uint32_t Right = COLOR24RGB_TO_COLOR_32ABGR({10, 20, 30});
    // Swaps the mean 20 (0x14) for 0x7F and keeps the three colour bytes.
    const std::uint32_t Wrong = (Right & 0x00FFFFFFu) | 0x7F000000u;
    const TPixel_24RGB A = COLOR_32ABGR_TO_COLOR24RGB(Right);
    const TPixel_24RGB B = COLOR_32ABGR_TO_COLOR24RGB(Wrong);
    EXPECT_EQ(COLOR24RGB_TO_TCOLOR(A), COLOR24RGB_TO_TCOLOR(B));
    EXPECT_EQ(A.RED, B.RED);
    EXPECT_EQ(A.GREEN, B.GREEN);
    EXPECT_EQ(A.BLUE, B.BLUE);
}

TEST(PixelConversions, MeanIsRoundedDownForEverySum) {
    for (int Sum = 0; Sum <= 765; ++Sum) {
        // Fills the bytes in turn up to 255, so sum 600 becomes 255, 255, 90 and 765 uses up all
        // three.
        const int B0 = Sum < 255 ? Sum : 255;
        const int B1 = Sum - B0 < 255 ? Sum - B0 : 255;
        const int B2 = Sum - B0 - B1;
        const TPixel_24RGB Stored{static_cast<std::uint8_t>(B0), static_cast<std::uint8_t>(B1),
                                  static_cast<std::uint8_t>(B2)};
        ASSERT_EQ(COLOR24RGB_TO_COLOR_32ABGR(Stored) >> 24, static_cast<std::uint32_t>(Sum / 3)) << "sum " << Sum;
    }
}
