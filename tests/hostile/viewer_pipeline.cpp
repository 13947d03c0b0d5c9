/*
 * Runs one file through load, report, drawing, save and reload, and holds the results against what
 * the file's own bytes predict. The prediction is made first; then the file is loaded by name and
 * from memory, each time into a bitmap that already holds a 5 x 3 picture, so that a kept picture
 * can be told from a cleared one. Return value, error code and raised message travel together as
 * one outcome, which the checks and their failure texts share. Report, drawing and save then work
 * on whatever the load left behind, be it the new picture, the earlier one or none.
 */
#include "viewer_pipeline.h"

#include <gtest/gtest.h>

#include "bitmap_buffer.h"
#include "bmp_builder.h"
#include "errors.h"
#include "expected_load.h"
#include "report.h"

#if BMPV_HOSTILE_DRAWING
#include <QImage>

#include "drawing.h"
#include "panel.h"
#endif

namespace {

// A non-empty Raised decides how the outcome is read: Code then holds whatever the bitmap had, not
// the reason for the failure.
struct TOutcome {
    bool Loaded = false;
    std::uint8_t Code = EC_NO_ERRORS;
    std::string Raised;  // the runtime error's message, empty when none was raised
};

template <typename TLoad>
TOutcome LoadCatching(TBitmap& Bitmap, TLoad&& Load) {
    TOutcome Outcome;
    try {
        Outcome.Loaded = Load(Bitmap);
    } catch (const Exception& Error) {
        Outcome.Raised = Error.what();
    }
    // Read after the try block, so that it is filled in whether the load returned or raised.
    Outcome.Code = Bitmap.Error_Code;
    return Outcome;
}

std::string Describe(const TOutcome& Outcome) {
    if (!Outcome.Raised.empty()) return "raised \"" + Outcome.Raised + "\"";
    return (Outcome.Loaded ? "loaded, code " : "refused, code ") + std::to_string(Outcome.Code);
}

// Refusals and range errors read the same as in the other overload, but a good load gives its size
// here and its code there. The two texts are for messages, not for comparing with each other.
std::string Describe(const TExpectedLoad& Expected) {
    if (Expected.RangeError) return "raised \"Range check error\"";
    if (Expected.Code != EC_NO_ERRORS) return "refused, code " + std::to_string(Expected.Code);
    return "loaded " + std::to_string(Expected.Width) + " x " + std::to_string(Expected.Height);
}

void ExpectSamePicture(const TBitmap& Bitmap, const TBitmap& Wanted, const std::string& What) {
    EXPECT_EQ(Bitmap.GetWidth(), Wanted.GetWidth()) << What << ": width";
    EXPECT_EQ(Bitmap.GetHeight(), Wanted.GetHeight()) << What << ": height";
    EXPECT_EQ(Bitmap.GetSize(), Wanted.GetSize()) << What << ": FSize";
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole buffers.
    EXPECT_TRUE(BufferOf(Bitmap) == BufferOf(Wanted)) << What << ": pixel buffer";
}

// A file refused for its headers leaves no picture; one refused for its size, or a raised error, leaves
// the earlier one, and a raised error leaves its headers and file size too.
void ExpectOutcomeAsTheHeaderSays(const TOutcome& Outcome, const TBitmap& Bitmap, const TExpectedLoad& Expected,
                                  const TBitmap& Earlier) {
    const std::string Wanted = Describe(Expected);
    if (Expected.RangeError) {
        EXPECT_EQ(Outcome.Raised, "Range check error") << "expected " << Wanted << ", got " << Describe(Outcome);
        ExpectSamePicture(Bitmap, Earlier, Wanted);
        EXPECT_EQ(Bitmap.BM_FileSize, Earlier.BM_FileSize) << Wanted << ": BM_FileSize";
        EXPECT_EQ(Bitmap.BitmapInfoHeader.biWidth, Earlier.BitmapInfoHeader.biWidth) << Wanted << ": headers";
    } else if (Expected.Code != EC_NO_ERRORS) {
        EXPECT_TRUE(!Outcome.Loaded && Outcome.Raised.empty() && Outcome.Code == Expected.Code)
            << "expected " << Wanted << ", got " << Describe(Outcome);
        const TBitmap Empty;
        ExpectSamePicture(Bitmap, Expected.Code == EC_NO_FILEHEADER ? Earlier : Empty, Wanted);
    } else {
        // Ends only this helper; the caller goes on to the report, the drawing and the save.
        ASSERT_TRUE(Outcome.Loaded) << "expected " << Wanted << ", got " << Describe(Outcome);
        EXPECT_EQ(Bitmap.GetWidth(), Expected.Width);
        EXPECT_EQ(Bitmap.GetHeight(), Expected.Height);
        // The first factor is widened to 64 bits, so the whole product is computed there and
        // cannot wrap at 2^32.
        EXPECT_EQ(static_cast<std::uint64_t>(Bitmap.BM_Raw_Memory.GetSize()),
                  std::uint64_t{Expected.Width} * Expected.Height * 4);
    }
}

#if BMPV_HOSTILE_DRAWING
// The picture's size along one axis: enlarged by a whole factor when it fits, else reduced into the panel.
void ExpectPictureSide(const int Side, const std::uint32_t Source, const char* What) {
    // Each axis is judged by itself, so a picture may be enlarged in one and reduced in the other.
    constexpr auto PANEL = static_cast<std::uint32_t>(PANEL_SIZE);
    if (Source <= PANEL) {
        // Integer division gives the largest whole factor that fits: with a panel of 500, a side
        // of 120 is drawn as 120 * 4 = 480. Source must not be 0.
        EXPECT_EQ(static_cast<std::uint32_t>(Side), Source * (PANEL / Source)) << What << " of " << Source;
    } else {
        EXPECT_TRUE(Side > 0 && Side <= PANEL_SIZE) << What << " of " << Source << " drawn as " << Side;
    }
}

void ExpectDrawing(const TBitmap& Bitmap) {
    QImage Image;
    DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Image);
    // Returning here also keeps a side of 0 away from the division in ExpectPictureSide.
    if (Bitmap.GetWidth() == 0 || Bitmap.GetHeight() == 0) {
        EXPECT_TRUE(Image.isNull() || Image.size().isEmpty()) << "an empty bitmap drawn as " << Image.width()
                                                               << " x " << Image.height();
        return;
    }
    ExpectPictureSide(Image.width(), Bitmap.GetWidth(), "width");
    ExpectPictureSide(Image.height(), Bitmap.GetHeight(), "height");
}
#endif

// An exception becomes a test failure here, so the save is still tried afterwards. The number of
// report lines must be the same with and without a picture.
void ExpectReportAndDrawing(const TBitmap& Bitmap) {
    try {
        EXPECT_EQ(HeaderReportLines(Bitmap).size(), REPORT_LINE_COUNT);
#if BMPV_HOSTILE_DRAWING
        ExpectDrawing(Bitmap);
#endif
    } catch (const Exception& Error) {
        ADD_FAILURE() << "the report or the drawing of " << Bitmap.GetWidth() << " x " << Bitmap.GetHeight()
                      << " raised \"" << Error.what() << "\"";
    }
}

// Bitmap is not const because saving rewrites its info header. A bitmap without a picture goes the
// same way and must load back without one.
void ExpectSaveLoadsBackAlike(TBitmap& Bitmap, const std::string& Copy) {
    try {
        Bitmap.SaveToFile(Copy);
    } catch (const Exception& Error) {
        ADD_FAILURE() << "saving " << Bitmap.GetWidth() << " x " << Bitmap.GetHeight() << " raised \"" << Error.what()
                      << "\"";
        return;
    }
    TBitmap Reloaded;
    const TOutcome Outcome = LoadCatching(Reloaded, [&](TBitmap& Into) { return Into.LoadFromFile(Copy); });
    ASSERT_TRUE(Outcome.Loaded) << "the saved copy: " << Describe(Outcome);
    EXPECT_EQ(Reloaded.GetWidth(), Bitmap.GetWidth());
    EXPECT_EQ(Reloaded.GetHeight(), Bitmap.GetHeight());
    EXPECT_TRUE(BufferOf(Reloaded) == BufferOf(Bitmap)) << "the saved copy loads back with other pixels";
}

}  // namespace

void ExpectTheViewerCopesWith(const std::string& Name, const TScratchDir& Scratch) {
    const std::vector<std::uint8_t> File = ReadBytes(Name);
    const TExpectedLoad Expected = ExpectedLoadOf(File);

    // Loaded from the same bytes as Bitmap, so that its headers and file size can be compared as
    // well as its pixels.
    TBitmap Earlier;
    ASSERT_TRUE(Earlier.LoadFromMemory(BuildBmp({.biWidth = 5, .biHeight = 3})));
    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromMemory(BuildBmp({.biWidth = 5, .biHeight = 3})));
    const TOutcome Outcome = LoadCatching(Bitmap, [&](TBitmap& Into) { return Into.LoadFromFile(Name); });
    ExpectOutcomeAsTheHeaderSays(Outcome, Bitmap, Expected, Earlier);

    TBitmap FromMemory;
    ASSERT_TRUE(FromMemory.LoadFromMemory(BuildBmp({.biWidth = 5, .biHeight = 3})));
    const TOutcome MemoryOutcome = LoadCatching(FromMemory, [&](TBitmap& Into) { return Into.LoadFromMemory(File); });
    // The text covers the raised message, the result and the code, so one comparison checks all
    // three.
    EXPECT_EQ(Describe(MemoryOutcome), Describe(Outcome)) << "loading from memory and from the file differ";
    EXPECT_TRUE(BufferOf(FromMemory) == BufferOf(Bitmap)) << "loading from memory and from the file give other pixels";

    ExpectReportAndDrawing(Bitmap);
    // Only the last part of Name is used, so the copy lands in Scratch wherever the file came
    // from, and the suffix keeps it from overwriting a source that lies there itself.
    ExpectSaveLoadsBackAlike(Bitmap, Scratch.File(std::filesystem::path(Name).filename().string() + "_new"));
}
