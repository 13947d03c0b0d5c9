/*
 * Checks what the form shows after a file is loaded, at start-up or by typing a name and clicking
 * the load button. Creating the form already tries to load the name in its edit box, so files
 * meant for that first load must exist before Start(). Many checks compare the list and the
 * picture with ExpectedReport() and ExpectedPicture(), which replay the same loads on a separate
 * bitmap. Three parameterised suites cover missing names, unusual but existing names, and files
 * that are found but refused.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <filesystem>

#include "report.h"
#include "viewer_test.h"

namespace fs = std::filesystem;

namespace {

// Four blocks of distinct colours, so that any scaling or shifting of the shown picture is seen.
TPixels FourColours() { return {0x10, 0x20, 0x30, 0xF0, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0xF0}; }

std::string QuoteNotFound(const std::string& Name) { return "*** File:" + Name + NOT_FOUND_TAIL; }

}  // namespace

class TLoadTest : public TViewerTest {};

TEST_F(TLoadTest, StartWithoutSampleShowsTheNotFoundLineAndNoPicture) {
    const auto Form = Start();
    EXPECT_EQ(Utf8(Form->Controls().Edit1->text()), SAMPLE);
    // The line is spelled out instead of built by QuoteNotFound(), so a changed NOT_FOUND_TAIL
    // fails here even though the tests that use the constant would still agree with it.
    EXPECT_EQ(ListLines(*Form), std::vector<std::string>{"*** File:ball_01.bmp not found ..."});
    EXPECT_TRUE(ShownPicture(*Form).isNull()) << "the image area must show only the panel";
    EXPECT_EQ(Form->focusWidget(), Form->Controls().ButtonClose);
    EXPECT_TRUE(Dialogs.empty());
}

// Start() passes no name, so the form is created directly and is not shown. No file is put in
// place, so the not-found line must appear, quoting what the box kept and not the 40000 characters
// passed in.
TEST_F(TLoadTest, StartOnANameLongerThanTheBoxHoldsLooksForWhatTheBoxShows) {
    App.Initialize();
    const auto Form = App.CreateForm(std::string(40000, 'a'));
    const std::string Shown = Utf8(Form->Controls().Edit1->text());
    ASSERT_LT(Shown.size(), 40000u);
    EXPECT_EQ(ListLines(*Form), std::vector<std::string>{QuoteNotFound(Shown)});
    EXPECT_EQ(Form->CurrentFileName(), Shown);
}

TEST_F(TLoadTest, StartWithSampleShowsReportAndPictureBeforeTheWindowAppears) {
    CopySample();
    App.Initialize();
    const auto Form = App.CreateForm();
    EXPECT_FALSE(Form->isVisible());
    const std::vector<std::string> Lines = ListLines(*Form);
    ASSERT_EQ(Lines.size(), REPORT_LINE_COUNT);
    EXPECT_EQ(Lines, ExpectedReport({SAMPLE}));
    EXPECT_EQ(Lines[0], "BITMAPFILEHEADER");
    EXPECT_EQ(Lines[2], "bfType = 4D42");
    const QImage Expected = ExpectedPicture(*Form, {SAMPLE});
    ASSERT_FALSE(Expected.isNull());
    EXPECT_EQ(ShownPicture(*Form), Expected.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(Form->Picture(), Expected);
    // The sample is a ball: its centre is far redder than the corner's background.
    const QColor Centre = Expected.pixelColor(Expected.width() / 2, Expected.height() / 2);
    // An expected picture with red and blue swapped would still equal a form picture with the same
    // mistake; the known colours of the sample rule that out.
    const QColor Corner = Expected.pixelColor(0, 0);
    EXPECT_GT(Centre.red(), Centre.blue() + 60) << "centre of the sample is not the red ball";
    EXPECT_GT(Corner.blue(), Corner.red()) << "corner of the sample is not the bluish background";
}

// The panel is 588 pixels square, so each bitmap pixel becomes a 294 x 294 block: columns 0 to 293
// show the first, 294 to 587 the second. The label is 586 square, so its last column and row are
// 585 and two of each are cut off. The points lie on both sides of the block edge and in the far
// corners.
TEST_F(TLoadTest, PictureIsShownUnscaledFromTheTopLeftAndCutAtTheEdge) {
    WriteBytes("four.bmp", BuildBmp({.biWidth = 2, .biHeight = 2}, FourColours()));
    const auto Form = Start();
    TypeName(*Form, "four.bmp");
    Click(Form->Controls().ButtonLoadBitmap);
    const QImage Picture = Form->Picture();
    ASSERT_EQ(Picture.size(), Form->Controls().Panel1->size()) << "2 x 2 pixels enlarged by 294 each way";
    // Render the label as the screen would; the panel's bevel is outside it.
    const QImage Shown = Form->Controls().Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(Shown.size(), QSize(586, 586));
    for (const QPoint At : {QPoint(0, 0), QPoint(293, 0), QPoint(294, 0), QPoint(0, 294), QPoint(585, 585)}) {
        EXPECT_EQ(Shown.pixel(At), Picture.pixel(At))
            << "at " << At.x() << "," << At.y() << ": shown " << std::hex << Shown.pixel(At) << ", picture "
            << Picture.pixel(At);
    }
    EXPECT_NE(Shown.pixel(293, 0), Shown.pixel(294, 0)) << "the block edge must stay at column 294";
}

struct TMissingCase {
    // Becomes part of the generated test name, so it must be unique in its suite and hold just
    // letters, digits or underscores.
    const char* Label;
    const char* Typed;
    bool MakeFolder;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TMissingCase& Case, std::ostream* Out) { *Out << '"' << Case.Label << '"'; }

class TMissingNameTest : public TViewerTest, public testing::WithParamInterface<TMissingCase> {};

TEST_P(TMissingNameTest, GivesTheOneNotFoundLineAndKeepsThePicture) {
    const TMissingCase& Case = GetParam();
    CopySample();
    if (Case.MakeFolder) {
        fs::create_directory(PathOf(Case.Typed));
    }
    auto Form = Start();
    const QImage Before = ShownPicture(*Form);
    // Two null images would compare equal, so the later check that the picture stays needs a real
    // one to start from.
    ASSERT_FALSE(Before.isNull());

    TypeName(*Form, QString::fromUtf8(Case.Typed));
    Click(Form->Controls().ButtonLoadBitmap);

    EXPECT_EQ(ListLines(*Form), std::vector<std::string>{QuoteNotFound(Case.Typed)});
    EXPECT_EQ(Form->CurrentFileName(), Case.Typed) << "the name is kept as typed";
    EXPECT_EQ(ShownPicture(*Form), Before) << "the previous picture must stay";
    EXPECT_TRUE(Dialogs.empty());
    Click(Form->Controls().ButtonClose);
    EXPECT_TRUE(App.Terminated());
    // With the form gone before the file is read, it does not matter whether the list is written
    // on Close or on destruction.
    Form.reset();
    EXPECT_EQ(ListFile(), QuoteNotFound(Case.Typed) + "\r\n") << "ListBox1.txt holds the line in UTF-8";
}

// In the blanks case ball_01.bmp does exist in the folder, so a form that trimmed the text would
// find it and fail the test.
INSTANTIATE_TEST_SUITE_P(
    Names, TMissingNameTest,
    testing::Values(TMissingCase{"Empty", "", false}, TMissingCase{"Folder", "pictures", true},
                    TMissingCase{"FolderWithBmpName", "folder.bmp", true},
                    TMissingCase{"BlanksAroundAnExistingName", " ball_01.bmp ", false},
                    TMissingCase{"NonAscii", "B\xC3\xA4lle \xE2\x82\xAC\xC3\xBC.bmp", false}),
    [](const testing::TestParamInfo<TMissingCase>& Info) { return std::string(Info.param.Label); });

struct TExistingCase {
    const char* Label;
    const char* Name;
};

void PrintTo(const TExistingCase& Case, std::ostream* Out) { *Out << '"' << Case.Label << '"'; }

class TExistingNameTest : public TViewerTest, public testing::WithParamInterface<TExistingCase> {};

// The sample is loaded first, at start-up. Just the second name goes to ExpectedReport(), because
// a successful load is expected to leave nothing of the earlier file.
TEST_P(TExistingNameTest, IsFoundAndLoadedUnderExactlyThatName) {
    const TExistingCase& Case = GetParam();
    CopySample();
    WriteBytes(Case.Name, BuildBmp({.biWidth = 2, .biHeight = 2}, FourColours()));
    const auto Form = Start();
    TypeName(*Form, QString::fromUtf8(Case.Name));
    Click(Form->Controls().ButtonLoadBitmap);
    EXPECT_EQ(ListLines(*Form), ExpectedReport({Case.Name}));
    EXPECT_EQ(ShownPicture(*Form), ExpectedPicture(*Form, {Case.Name}).convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(Form->Picture().size(), Form->Controls().Panel1->size());
}

INSTANTIATE_TEST_SUITE_P(Names, TExistingNameTest,
                         testing::Values(TExistingCase{"InnerBlank", "my ball.bmp"},
                                         TExistingCase{"LeadingAndTrailingBlank", " four.bmp "},
                                         TExistingCase{"NonAscii", "B\xC3\xA4lle \xE2\x82\xAC\xC3\xBC.bmp"}),
                         [](const testing::TestParamInfo<TExistingCase>& Info) {
                             return std::string(Info.param.Label);
                         });

struct TRejectedCase {
    const char* Label;
    std::vector<std::uint8_t> Bytes;
};

void PrintTo(const TRejectedCase& Case, std::ostream* Out) { *Out << '"' << Case.Label << '"'; }

class TRejectedFileTest : public TViewerTest, public testing::WithParamInterface<TRejectedCase> {};

// Both files are replayed in order on one bitmap, so the expectation includes whatever the refused
// load leaves of the sample without stating it; the test for eight.bmp below spells such values
// out.
TEST_P(TRejectedFileTest, AfterAGoodOneRefillsTheReportFromWhatTheLoadLeft) {
    CopySample();
    WriteBytes("rejected.bmp", GetParam().Bytes);
    const auto Form = Start();
    TypeName(*Form, "rejected.bmp");
    Click(Form->Controls().ButtonLoadBitmap);
    const std::vector<std::string> Lines = ListLines(*Form);
    EXPECT_EQ(Lines.size(), REPORT_LINE_COUNT) << "a rejected file is no missing file: the report, not the not-found line";
    EXPECT_EQ(Lines, ExpectedReport({SAMPLE, "rejected.bmp"}));
    EXPECT_EQ(Form->Picture(), ExpectedPicture(*Form, {SAMPLE, "rejected.bmp"}));
    EXPECT_TRUE(Dialogs.empty());
}

// Each file is wrong in one way: 10 bytes are fewer than the 14 of a bitmap file header, 5858
// stands in place of 4D42, and 8 bits per pixel are declared over data of 3 bytes per pixel.
INSTANTIATE_TEST_SUITE_P(
    Files, TRejectedFileTest,
    testing::Values(TRejectedCase{"TooShort", std::vector<std::uint8_t>(10, 0x42)},
                    TRejectedCase{"WrongMagic", BuildBmp({.bfType = 0x5858, .biWidth = 2,
                                                          .biHeight = 2}, FourColours())},
                    TRejectedCase{"EightBits", BuildBmp({.biWidth = 2, .biHeight = 2,
                                                         .biBitCount = 8}, FourColours())}),
    [](const testing::TestParamInfo<TRejectedCase>& Info) { return std::string(Info.param.Label); });

TEST_F(TLoadTest, ARefusedFileAfterAGoodOneShowsItsHeadersButNoPictureAndSavesNone) {
    CopySample();
    WriteBytes("eight.bmp", BuildBmp({.biWidth = 2, .biHeight = 2, .biBitCount = 8}, FourColours()));
    const auto Form = Start();
    ASSERT_FALSE(ShownPicture(*Form).isNull());
    TypeName(*Form, "eight.bmp");
    Click(Form->Controls().ButtonLoadBitmap);

    const std::vector<std::string> Lines = ListLines(*Form);
    ASSERT_EQ(Lines.size(), REPORT_LINE_COUNT);
    EXPECT_EQ(Lines[10], "biWidth = 2");
    EXPECT_EQ(Lines[13], "biBitCount = 8");
    // The headers take 14 + 40 = 54 bytes. A row has 2 x 3 = 6 colour bytes, padded to 8, and two
    // rows add 16, giving 70: the size of the file read, even though no picture came of it.
    EXPECT_EQ(Lines[21], "FileSize (Raw) = 70");
    EXPECT_EQ(Lines[23], "DataSize ((W+F)*H*3) = 0") << "no picture is left to hold data";
    EXPECT_TRUE(ShownPicture(*Form).isNull());
    // A null pixmap alone does not prove that nothing is painted, so the label is rendered and its
    // pixels are compared with the top-left one.
    const QImage Shown = Form->Controls().Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(Shown.isNull());
    bool Uniform = true;
    for (int Y = 0; Y < Shown.height(); ++Y)
        for (int X = 0; X < Shown.width(); ++X) Uniform = Uniform && Shown.pixel(X, Y) == Shown.pixel(0, 0);
    EXPECT_TRUE(Uniform) << "the image area must show only the panel's background";

    Click(Form->Controls().ButtonSaveBitmap);
    const std::string Saved = ReadText("eight.bmp_new");
    ASSERT_EQ(Saved.size(), 54u) << "the earlier picture must not be saved under the refused file's name";
    // Offset 18 is the 14-byte file header plus the 4 bytes of biSize; width and height follow
    // with 4 bytes each.
    EXPECT_EQ(Saved.substr(18, 8), std::string(8, '\0')) << "biWidth and biHeight of the saved file";
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(TLoadTest, LoadingASmallerPictureAfterALargerOneShrinksIt) {
    CopySample();
    WriteBytes("wide.bmp", BuildBmp({.biWidth = 3, .biHeight = 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const auto Form = Start();
    const QSize Before = Form->Picture().size();
    TypeName(*Form, "wide.bmp");
    Click(Form->Controls().ButtonLoadBitmap);
    EXPECT_EQ(Form->Picture().size(), Form->Controls().Panel1->size()) << "3 x 1 enlarged by 196 x 588";
    EXPECT_NE(Form->Picture().size(), Before);
    TypeName(*Form, SAMPLE);
    Click(Form->Controls().ButtonLoadBitmap);
    EXPECT_EQ(Form->Picture().size(), Before);
    EXPECT_EQ(ShownPicture(*Form).size(), Before);
}
