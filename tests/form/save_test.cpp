/*
 * Checks what the save button writes: a file named by the text in the edit box plus _new, holding
 * the bitmap of the last load, even when the two no longer belong together. Start() loads the
 * sample if it is there; a test may then change the text or load another file before it clicks.
 * Results are mostly read back through TBitmap and compared with the source file.
 */
#include <QLineEdit>
#include <filesystem>

#include "viewer_test.h"

namespace fs = std::filesystem;

namespace {

// Width, height and pixel words of a file as the bitmap model reads it back.
struct TReadBack {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint32_t> Pixels;
    bool operator==(const TReadBack&) const = default;
};

TReadBack ReadBack(const std::string& Name) {
    TBitmap Bitmap;
    TReadBack Result;
    if (!Bitmap.LoadFromFile(Name)) {
        // The failure is not fatal, so an empty 0 x 0 result is still returned. Two such results
        // compare equal, but the test is already marked as failed.
        ADD_FAILURE() << Name << " does not load back";
        return Result;
    }
    Result.Width = Bitmap.GetWidth();
    Result.Height = Bitmap.GetHeight();
    for (std::uint32_t Y = 0; Y < Result.Height; ++Y) {
        for (std::uint32_t X = 0; X < Result.Width; ++X) {
            Result.Pixels.push_back(Bitmap.GetPixel(X, Y));
        }
    }
    return Result;
}

}  // namespace

class TSaveTest : public TViewerTest {};

TEST_F(TSaveTest, SavesUnderTheTextWithNewAppendedAndTheSecondSaveReplacesTheFirst) {
    CopySample();
    WriteBytes("small.bmp",
               BuildBmp({.biWidth = 3,
                         .biHeight = 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    const auto Form = Start();
    const std::vector<std::string> Report = ListLines(*Form);

    Click(Form->Controls().ButtonSaveBitmap);
    ASSERT_TRUE(fs::exists("ball_01.bmp_new")) << "the suffix goes after the extension";
    EXPECT_EQ(ReadBack("ball_01.bmp_new"), ReadBack(SAMPLE));
    EXPECT_EQ(ListLines(*Form), Report) << "saving must not touch the list";

    TypeName(*Form, "small.bmp");
    Click(Form->Controls().ButtonLoadBitmap);
    // A new name in the box, not loaded: the name is the text, the bitmap the last one loaded.
    TypeName(*Form, SAMPLE);
    Click(Form->Controls().ButtonSaveBitmap);
    EXPECT_EQ(ReadBack("ball_01.bmp_new"), ReadBack("small.bmp")) << "the second save must replace the first";
    EXPECT_EQ(Form->CurrentFileName(), "small.bmp") << "saving does not change the file name";
    // The form is still open here, so ListBox1.txt is not among the expected names.
    EXPECT_EQ(NamesIn(fs::current_path()), (std::vector<std::string>{"ball_01.bmp", "ball_01.bmp_new", "small.bmp"}))
        << "a save leaves nothing else behind";
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(TSaveTest, EmptyTextSavesAsNew) {
    CopySample();
    const auto Form = Start();
    TypeName(*Form, "");
    Click(Form->Controls().ButtonSaveBitmap);
    ASSERT_TRUE(fs::exists("_new"));
    EXPECT_EQ(ReadBack("_new"), ReadBack(SAMPLE));
}

TEST_F(TSaveTest, NonAsciiTextSavesUnderThatName) {
    CopySample();
    // The literal is split because a hex escape takes in all hex digits that follow it, and the b
    // and e of the next part would be read as such.
    const std::string Name = "\xC3\x9C" "ber \xE2\x82\xAC.bmp";
    const auto Form = Start();
    TypeName(*Form, QString::fromUtf8(Name));
    Click(Form->Controls().ButtonSaveBitmap);
    EXPECT_TRUE(fs::exists(PathOf(Name + "_new"))) << "expected a file named " << Name << "_new";
}

TEST_F(TSaveTest, WithoutAnyLoadSavesTheEmptyBitmap) {
    const auto Form = Start();
    Click(Form->Controls().ButtonSaveBitmap);
    // The start-up load found no file, yet the name still comes from the box. The 54 bytes below
    // are 14 of file header and 40 of info header.
    ASSERT_TRUE(fs::exists("ball_01.bmp_new"));
    const std::string Bytes = ReadText("ball_01.bmp_new");
    EXPECT_EQ(Bytes.size(), 54u) << "an empty bitmap is just the two headers";
}
