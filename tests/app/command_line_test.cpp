/*
 * Starts the built viewer as a child process and judges it from outside, by exit status, output
 * streams and the files it leaves. Two tables feed two parameterised tests. Rows of the first must
 * be answered on the console alone, with a status of 0 or 2. Rows of the second open a window,
 * click Save and then Close, and compare the list written at exit and the saved file's name with
 * what the row expects.
 */
#include "bmp_builder.h"
#include "console_text.h"
#include "viewer_process.h"

// bmpviewer [FILE] as a user starts it: the help, the version and the usage errors without a display, the
// start on a file under Xvfb.

namespace {

// Window coordinates of "Save Bitmap"'s centre, from the stored layout.
constexpr int SAVE_X = 424 + 60;
constexpr int SAVE_Y = 624 + 17;

// Defined ahead of ANSWERS, whose rows build strings from it: dynamic initialisation within one
// file follows the order of definition.
const std::string USAGE = "Usage: bmpviewer [FILE]\n";

struct TAnswerCase {
    const char* Name;
    std::vector<std::string> Arguments;
    int Status;
    // What standard output begins with (empty: it stays empty), and all of standard error.
    std::string OutStart;
    std::string Err;
};

void PrintTo(const TAnswerCase& Case, std::ostream* Out) { *Out << Case.Name; }

// The rows also fix precedence: help beats a second file, the version beats a later unknown
// option, and after "--" even "--help" counts as an operand, here one too many.
const TAnswerCase ANSWERS[] = {
    {"Help", {"--help"}, 0, USAGE + "Show an uncompressed 24-bit BMP file", ""},
    {"ShortHelpAfterAFile", {"a.bmp", "-h"}, 0, USAGE, ""},
    {"HelpWinsOverAnExtraFile", {"a.bmp", "b.bmp", "--help"}, 0, USAGE, ""},
    {"Version", {"--version", "--bogus"}, 0, "bmpviewer 1.0\n", ""},
    {"TwoFiles", {"a.bmp", "b.bmp"}, 2, "", "bmpviewer: extra operand 'b.bmp'. " + USAGE},
    {"TwoFilesAfterTheEndOfOptions", {"--", "a.bmp", "--help"}, 2, "", "bmpviewer: extra operand '--help'. " + USAGE},
    {"UnknownOption", {"--bogus", "a.bmp"}, 2, "", "bmpviewer: unrecognized option '--bogus'. " + USAGE},
    {"UnknownShortOption", {"-platform", "offscreen"}, 2, "", "bmpviewer: unrecognized option '-platform'. " + USAGE},
};

}  // namespace

class TCommandLineAnswer : public testing::TestWithParam<TAnswerCase> {};

TEST_P(TCommandLineAnswer, ComesWithoutADisplayAndOpensNothing) {
    const TAnswerCase& Case = GetParam();
    const TScratchDir Folder;
    fs::copy_file(BMPV_SAMPLE_BMP, Folder.Path() / DEFAULT_FILE_NAME);
    std::vector<std::string> Command = {BMPV_VIEWER};
    Command.insert(Command.end(), Case.Arguments.begin(), Case.Arguments.end());
    // Without a display a normal start ends with status 1, which no row expects, so the answer has
    // to come before the toolkit looks for one.
    const TEnvironment NoDisplay{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                                 {"QT_QPA_PLATFORM", std::nullopt}};
    TChild Viewer(Command, NoDisplay, Folder.Path(), {.Capture = true});
    const std::optional<int> Status = Viewer.WaitFor(30s);
    ASSERT_EQ(Status, Case.Status) << DescribeStatus(Status);
    const std::string Out = AsLinuxLines(Viewer.Output());
    // An empty prefix would match any output, so silence is checked on its own.
    if (Case.OutStart.empty()) {
        EXPECT_EQ(Out, "");
    } else {
        EXPECT_EQ(Out.substr(0, Case.OutStart.size()), Case.OutStart) << Out;
    }
    EXPECT_EQ(AsLinuxLines(Viewer.Errors()), Case.Err);
    EXPECT_EQ(NamesIn(Folder.Path()), std::vector<std::string>{DEFAULT_FILE_NAME}) << "no window ran, nothing is written";
}

INSTANTIATE_TEST_SUITE_P(Arguments, TCommandLineAnswer, testing::ValuesIn(ANSWERS),
                         [](const testing::TestParamInfo<TAnswerCase>& Info) { return std::string(Info.param.Name); });

namespace {

// What the list holds when the window closes.
enum class TShown { Sample, OtherPicture, NotFound };

struct TStartCase {
    const char* Name;
    std::vector<std::string> Arguments;
    // The first argument is made absolute in the working folder.
    bool Absolute;
    TShown Shown;
    // The file "Save Bitmap" writes: the edit box's text and "_new".
    const char* SavedAs;
};

void PrintTo(const TStartCase& Case, std::ostream* Out) { *Out << Case.Name; }

// The folder and the spaces show that the argument arrives whole.
const char* const OTHER_PICTURE = "some pictures/other picture.bmp";

const TStartCase STARTS[] = {
    {"NoFile", {}, false, TShown::Sample, "ball_01.bmp_new"},
    {"RelativeFile", {OTHER_PICTURE}, false, TShown::OtherPicture, "some pictures/other picture.bmp_new"},
    {"AbsoluteFile", {OTHER_PICTURE}, true, TShown::OtherPicture, "some pictures/other picture.bmp_new"},
    {"MissingFile", {"nosuch.bmp"}, false, TShown::NotFound, "nosuch.bmp_new"},
    {"NameLikeAnOptionAfterTheEndOfOptions", {"--", "-other.bmp"}, false, TShown::OtherPicture, "-other.bmp_new"},
};

}  // namespace

class TStartOnAFileTest : public TViewerProcessTest, public testing::WithParamInterface<TStartCase> {};

TEST_P(TStartOnAFileTest, WindowOpensOnTheFileAsIfItsNameHadBeenTypedAndLoaded) {
    const TStartCase& Case = GetParam();
    // Both files are written for every row, since the expected report below is read from
    // OTHER_PICTURE whichever file the row opens; "-other.bmp" holds the same bytes.
    const std::vector<std::uint8_t> Other = BuildBmp({.biWidth = 3, .biHeight = 2});
    fs::create_directories(FFolder / "some pictures");
    WriteBytes((FFolder / OTHER_PICTURE).string(), Other);
    WriteBytes((FFolder / "-other.bmp").string(), Other);
    std::vector<std::string> Command = {BMPV_VIEWER};
    Command.insert(Command.end(), Case.Arguments.begin(), Case.Arguments.end());
    if (Case.Absolute) {
        // Element 0 is the program, so a row with Absolute set needs its file as the very first
        // argument, not "--".
        Command[1] = (FFolder / Command[1]).string();
    }

    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(StartViewer("Form1", Command));
    // Save comes first because Close ends the process.
    ClickAt(SAVE_X, SAVE_Y);
    ClickAt(CLOSE_X, CLOSE_Y);
    ExpectExitZero();

    TBitmap OtherBitmap;
    ASSERT_TRUE(OtherBitmap.LoadFromFile((FFolder / OTHER_PICTURE).string()));
    // The not-found text names nosuch.bmp outright, so another NotFound row would need that same
    // name.
    const std::string Expected = Case.Shown == TShown::Sample         ? CrLfText(SampleReport())
                                 : Case.Shown == TShown::OtherPicture ? CrLfText(HeaderReportLines(OtherBitmap))
                                                                      : "*** File:nosuch.bmp not found ...\r\n";
    EXPECT_EQ(ListFile(), Expected);
    // Joining a folder with an absolute path yields the absolute path alone, so the check below
    // serves both forms.
    const fs::path Saved = Case.Absolute ? FFolder / Case.SavedAs : fs::path(Case.SavedAs);
    EXPECT_TRUE(fs::is_regular_file(FFolder / Saved)) << "the edit box did not show the name as given: no " << Saved;
}

INSTANTIATE_TEST_SUITE_P(Files, TStartOnAFileTest, testing::ValuesIn(STARTS),
                         [](const testing::TestParamInfo<TStartCase>& Info) { return std::string(Info.param.Name); });
