// The public BMP suite beside the repository: every file is taken through the viewer, and the good
// uncompressed 24-bit ones must give the pixels Pillow reads from them.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#if BMPV_HOSTILE_DRAWING
#include <QImage>

#include "drawing.h"
#include "panel.h"
#endif
#include "bitmap_buffer.h"
#include "bmp_builder.h"
#include "child_process.h"
#include "expected_load.h"
#include "file_lists.h"
#include "systems.h"
#include "viewer_pipeline.h"

namespace {

const std::filesystem::path SUITE = BMPSUITE_DIR;
const std::string PYTHON = "/usr/bin/python3";
const std::string PIL_DUMP = PIL_DUMP_SCRIPT;

// Goes by the outcome expected for the file's bytes; whether TBitmap really loads the file is
// checked later, in GivesThePixelsPillowReads.
bool IsUncompressed24Bit(const std::vector<std::uint8_t>& File) { return ExpectedLoadOf(File).Code == EC_NO_ERRORS; }

std::vector<std::filesystem::path> SuiteFiles() { return FilesUnder(SUITE, ".bmp"); }

// The good files, and the questionable ones that differ from them only in their headers.
std::vector<std::filesystem::path> Uncompressed24BitFiles() {
    std::vector<std::filesystem::path> Files;
    // Only g and q are searched, so a fitting file in another folder of the suite is run through
    // ViewerCopes alone.
    for (const auto& Folder : {SUITE / "g", SUITE / "q"})
        for (const auto& File : FilesUnder(Folder, ".bmp"))
            if (IsUncompressed24Bit(ReadBytes(File.string()))) Files.push_back(File);
    return Files;
}

std::string NameOf(const testing::TestParamInfo<std::filesystem::path>& Info) { return TestNameOf(Info.param, SUITE); }

// Without the suite the file lists are empty and the parameterised tests below have no instances,
// so this test is what reports the absence. The two counts are lower bounds that catch a partial
// copy.
TEST(BmpSuite, IsThereOrSkipped) {
    if (!std::filesystem::is_directory(SUITE)) GTEST_SKIP() << "no BMP suite at " << SUITE << "; its tests are skipped";
    EXPECT_GE(SuiteFiles().size(), 50u) << "the suite at " << SUITE << " looks incomplete";
    EXPECT_GE(Uncompressed24BitFiles().size(), 2u) << "no good uncompressed 24-bit files found in " << SUITE;
}

class BmpSuiteFile : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(BmpSuiteFile, ViewerCopes) {
    TScratchDir Scratch;
    ExpectTheViewerCopesWith(GetParam().string(), Scratch);
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, BmpSuiteFile, testing::ValuesIn(SuiteFiles()), NameOf);
// GoogleTest otherwise reports a failure for a parameterised suite that ends up with no instances,
// as happens when the folder is absent.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BmpSuiteFile);

// Rgb holds three bytes a pixel in the order red, green, blue, top row first and without row
// padding. A Width of 0 marks a reference that could not be made.
struct TReference {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint8_t> Rgb;
};

constexpr TOnlyOn PILLOW_REFERENCE =
    LinuxOnly("the reference pixels come from Pillow under the system's python3, which a Windows program cannot "
              "start; the Linux builds compare them");

// Runs python3 with Arguments, its output kept from the test's; true where it ends with exit code 0.
bool PythonSucceeds(const std::vector<std::string>& Arguments, const std::filesystem::path& Folder) {
    std::vector<std::string> Command{PYTHON};
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    TChild Python(Command, {}, Folder, {.Capture = true});
    return Python.WaitFor(std::chrono::minutes(1)) == 0;
}

bool PillowIsThere() {
    // A local static, so Python is started for this check once per process, at the first call, and
    // later tests reuse the answer.
    static const bool There = PythonSucceeds({"-c", "import PIL"}, std::filesystem::current_path());
    return There;
}

// The script's output file holds the width in bytes 0 to 3, the height in bytes 4 to 7 and the
// pixels from byte 8 on: a 127 x 64 picture takes 8 + 127 * 64 * 3 = 24392 bytes. Each failure
// returns an empty TReference, which the caller's check of Width reports.
TReference PillowReads(const std::filesystem::path& Source, const TScratchDir& Scratch) {
    const std::string Target = Scratch.File("reference.rgb");
    if (!PythonSucceeds({PIL_DUMP, Source.string(), Target}, Scratch.Path())) return {};
    std::vector<std::uint8_t> Bytes = ReadBytes(Target);
    if (Bytes.size() < 8) return {};
    TReference Reference;
    Reference.Width = U32At(Bytes, 0);
    Reference.Height = U32At(Bytes, 4);
    Reference.Rgb.assign(Bytes.begin() + 8, Bytes.end());
    return Reference;
}

#if BMPV_HOSTILE_DRAWING
// Each pixel becomes a block of whole-factor size; its top-left picture pixel shows Pillow's colour.
void ExpectDrawnInPillowsColours(const TBitmap& Bitmap, const TReference& Reference) {
    constexpr auto PANEL = static_cast<std::uint32_t>(PANEL_SIZE);
    // A side longer than the panel would make its factor below 0 by whole division, and there
    // would be no blocks to sample.
    ASSERT_LE(Reference.Width, PANEL);
    ASSERT_LE(Reference.Height, PANEL);
    QImage Image;
    DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Image);
    // Whole division, so the drawn image may be smaller than the panel: with a panel of 500, a
    // width of 127 gives factor 3 and an image 381 wide.
    const std::uint32_t XFactor = PANEL / Reference.Width;
    const std::uint32_t YFactor = PANEL / Reference.Height;
    ASSERT_EQ(Image.width(), static_cast<int>(Reference.Width * XFactor));
    ASSERT_EQ(Image.height(), static_cast<int>(Reference.Height * YFactor));
    std::uint64_t Wrong = 0;
    std::ostringstream FirstWrong;
    for (std::uint32_t Y = 0; Y < Reference.Height; ++Y) {
        for (std::uint32_t X = 0; X < Reference.Width; ++X) {
            const std::uint8_t* const Rgb = Reference.Rgb.data() + (std::size_t{Y} * Reference.Width + X) * 3;
            const QRgb Shown = Image.pixel(static_cast<int>(X * XFactor), static_cast<int>(Y * YFactor));
            if (qRed(Shown) == Rgb[0] && qGreen(Shown) == Rgb[1] && qBlue(Shown) == Rgb[2]) continue;
            // Counts every wrong pixel but describes only the first, so a wholly wrong picture
            // gives one short message. The int casts make the bytes print as numbers, not
            // characters.
            if (Wrong++ == 0)
                FirstWrong << "(" << X << ", " << Y << ") shown as " << qRed(Shown) << "," << qGreen(Shown) << ","
                           << qBlue(Shown) << ", Pillow's colour " << int{Rgb[0]} << "," << int{Rgb[1]} << ","
                           << int{Rgb[2]};
        }
    }
    EXPECT_EQ(Wrong, 0u) << "pixels drawn in another colour; first: " << FirstWrong.str();
}
#endif

class BmpSuite24Bit : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(BmpSuite24Bit, GivesThePixelsPillowReads) {
    // The platform is checked first, so that PillowIsThere does not try to start Python where it
    // cannot run.
    if (!PILLOW_REFERENCE.Here()) GTEST_SKIP() << PILLOW_REFERENCE.Elsewhere;
    if (!PillowIsThere()) GTEST_SKIP() << PYTHON << " with PIL (python3-pil) is missing; the pixel comparison is skipped";
    TScratchDir Scratch;
    const TReference Reference = PillowReads(GetParam(), Scratch);
    ASSERT_GT(Reference.Width, 0u) << "Pillow could not read " << GetParam();
    // The loop below indexes Rgb by width and height, so this must hold before it starts; the size
    // checks on Bitmap do the same for WordAt.
    ASSERT_EQ(Reference.Rgb.size(), std::size_t{Reference.Width} * Reference.Height * 3);

    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromFile(GetParam().string()));
    ASSERT_EQ(Bitmap.GetWidth(), Reference.Width);
    ASSERT_EQ(Bitmap.GetHeight(), Reference.Height);
    std::uint64_t Wrong = 0;
    std::ostringstream FirstWrong;
    // Pixels are numbered row by row from the top: in a picture 127 wide, pixel 300 is (46, 2) and
    // its colour starts at byte 900 of Rgb.
    for (std::uint64_t Pixel = 0; Pixel < std::uint64_t{Reference.Width} * Reference.Height; ++Pixel) {
        const std::uint8_t* const Rgb = Reference.Rgb.data() + Pixel * 3;
        // The file stores blue, green, red: stored byte 0 is Pillow's blue.
        const std::uint32_t Expected = ExpectedWord(Rgb[2], Rgb[1], Rgb[0]);
        const std::uint32_t Word = WordAt(Bitmap, Pixel);
        // Wrong grows only on a mismatch, since the right side of && is skipped otherwise. The
        // coordinates are written before std::hex, which stays in force for the numbers after it.
        if (Word != Expected && Wrong++ == 0)
            FirstWrong << "pixel (" << Pixel % Reference.Width << ", " << Pixel / Reference.Width << ") holds 0x"
                       << std::hex << Word << ", Pillow's gives 0x" << Expected;
    }
    EXPECT_EQ(Wrong, 0u) << "first: " << FirstWrong.str();
#if BMPV_HOSTILE_DRAWING
    // Runs even when the words differed, because the check above is not fatal, so one run shows
    // both storage and drawing errors.
    ExpectDrawnInPillowsColours(Bitmap, Reference);
#endif
}

// GoogleTest calls this generator while it sets up, before the first test runs, so every .bmp file
// in g and q is read even when a filter leaves these tests out.
INSTANTIATE_TEST_SUITE_P(BmpSuite, BmpSuite24Bit, testing::ValuesIn(Uncompressed24BitFiles()), NameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BmpSuite24Bit);

}  // namespace
