#include <QImage>
#include <cmath>

#include <gtest/gtest.h>

#include "bmp_builder.h"
#include "drawing.h"
#include "explain.h"
#include "panel.h"

namespace {

// The pixel tip's map stands beside the drawing: at every scale of the screen it must cover the picture as drawn,
// and nothing beyond it.
TEST(PictureMap, CoversThePictureAsDrawnAtEveryRatio) {
    for (const auto& [Width, Height] : {std::pair{5, 3}, {588, 588}, {600, 40}, {1000, 700}, {1, 2000}}) {
        TBitmap Bitmap;
        ASSERT_TRUE(Bitmap.LoadFromMemory(BuildBmp({.biWidth = Width, .biHeight = Height})));
        for (const double Ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
            QImage Picture;
            DrawBitmapForScreen(Bitmap, PANEL_SIZE, PANEL_SIZE, Ratio, Picture);
            const TPictureMap Map(Bitmap, PANEL_SIZE, PANEL_SIZE, Ratio);
            const auto Label = std::to_string(Width) + "x" + std::to_string(Height) + " at " + std::to_string(Ratio);
            EXPECT_DOUBLE_EQ(Map.Width() * Ratio, Picture.width()) << Label;
            EXPECT_DOUBLE_EQ(Map.Height() * Ratio, Picture.height()) << Label;
            // Half a device pixel inside the picture's corner is its bottom-right cell; half a one past it is off.
            const double Last = 1 / (2 * Ratio);
            const auto Corner = Map.CellAt(Map.Width() - Last, Map.Height() - Last);
            ASSERT_TRUE(Corner) << Label;
            EXPECT_EQ(Corner->EndColumn, static_cast<std::uint32_t>(Width)) << Label;
            EXPECT_EQ(Corner->EndRow, static_cast<std::uint32_t>(Height)) << Label;
            EXPECT_LT(Corner->PictureX, static_cast<std::uint32_t>(Picture.width())) << Label;
            EXPECT_LT(Corner->PictureY, static_cast<std::uint32_t>(Picture.height())) << Label;
            EXPECT_FALSE(Map.CellAt(Map.Width() + Last, 0)) << Label;
            EXPECT_FALSE(Map.CellAt(0, Map.Height() + Last)) << Label;
            // The bottom-up file's top-left pixel is its last stored row's first.
            EXPECT_EQ(Map.CellAt(0, 0)->FileOffset, 54 + RowBytes(static_cast<std::uint64_t>(Width)) * (Height - 1))
                << Label;
        }
    }
}

}  // namespace
