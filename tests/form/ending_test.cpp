/*
 * Checks how the running program ends and what it leaves in ListBox1.txt. The first test ends the
 * event loop in several ways from inside it and shows that the list is written when the form is
 * destroyed, not when the loop stops. The others destroy the form with something already standing
 * under the file's name: an old file, a folder, a read-only file or a link. Each test must
 * therefore call Form.reset() before it looks at the result.
 */
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>

#include "report.h"
#include "systems.h"
#include "unreadable_file.h"
#include "viewer_test.h"

namespace fs = std::filesystem;

namespace {

// What a load of "x.bmp" puts in the list while no such file exists; the ending test types that
// name.
const std::string MISSING_LINE = "*** File:x.bmp not found ...";

}  // namespace

// One way of ending the running program, done from inside its event loop.
struct TEndingCase {
    const char* Label;
    // Takes the fixture as its base class, because TEndingTest is itself declared in terms of
    // TEndingCase and doesn't exist yet at this point.
    std::function<void(TViewerTest&, TForm1&)> End;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TEndingCase& Case, std::ostream* Out) { *Out << '"' << Case.Label << '"'; }

// The ways in the table are lambdas outside the class; they reach the fixture's Answer() and
// Click() through these public forwards.
class TEndingTest : public TViewerTest, public testing::WithParamInterface<TEndingCase> {
public:
    void AnswerNext(QMessageBox::StandardButton Button) { Answer(Button); }
    static void ClickButton(QPushButton* Button) { Click(Button); }
};

TEST_P(TEndingTest, EndsTheLoopAndWritesTheListAtDestruction) {
    CopySample();
    const TUnreadableFile Pipe("pipe.bmp");
    auto Form = Start();
    // Replaces the sample's report with one known line, so that the file at the end can be
    // compared as a whole.
    TypeName(*Form, "x.bmp");
    Click(Form->Controls().ButtonLoadBitmap);
    ASSERT_EQ(ListLines(*Form), std::vector<std::string>{MISSING_LINE});

    bool TimedOut = false;
    // A zero timer fires only once the event loop runs, so End acts from inside App.Run(). With
    // the form as context object the call is dropped if the form is gone.
    QTimer::singleShot(0, Form.get(), [this, &Form] { GetParam().End(*this, *Form); });
    QTimer::singleShot(20000, [&TimedOut] {
        TimedOut = true;
        QCoreApplication::exit(1);
    });
    App.Run(*Form);
    ASSERT_FALSE(TimedOut) << "the event loop did not end";
    EXPECT_TRUE(App.Terminated());
    // This and the next check must stay ahead of Form.reset(), which takes the window away and
    // writes the file.
    EXPECT_TRUE(Form->isVisible()) << "the window stays until the form is destroyed";
    EXPECT_FALSE(fs::exists("ListBox1.txt")) << "written only as the form is destroyed";
    Form.reset();
    EXPECT_EQ(ListFile(), MISSING_LINE + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TEndingTest,
    testing::Values(
        TEndingCase{"CloseButton",
                    [](TViewerTest&, TForm1& Form) { TEndingTest::ClickButton(Form.Controls().ButtonClose); }},
        TEndingCase{"WindowCloseRequest", [](TViewerTest&, TForm1& Form) { Form.windowHandle()->close(); }},
        TEndingCase{"CloseButtonByKeyboard",
                    [](TViewerTest&, TForm1& Form) { QTest::keyClick(Form.Controls().ButtonClose, Qt::Key_Space); }},
        TEndingCase{"CancelInTheErrorDialog",
                    [](TViewerTest& Test, TForm1& Form) {
                        // The downcast holds because the test passes itself, a TEndingTest, to
                        // End. The answer is set before the click, whose load raises the dialog.
                        static_cast<TEndingTest&>(Test).AnswerNext(QMessageBox::Cancel);
                        // The name stays "x.bmp" in the list: the failed load skips the report.
                        Form.Controls().Edit1->setText("pipe.bmp");
                        TEndingTest::ClickButton(Form.Controls().ButtonLoadBitmap);
                    }}),
    [](const testing::TestParamInfo<TEndingCase>& Info) { return std::string(Info.param.Label); });

class TListFileTest : public TViewerTest {};

TEST_F(TListFileTest, HoldsTheReportLinesEachEndingInCrLf) {
    CopySample();
    auto Form = Start();
    const std::vector<std::string> Report = ListLines(*Form);
    // Stops here if the sample wasn't loaded, since the later checks on the text need a full
    // report.
    ASSERT_EQ(Report.size(), REPORT_LINE_COUNT);
    Click(Form->Controls().ButtonClose);
    Form.reset();
    const std::string Text = ListFile();
    EXPECT_EQ(Text, CrLfText(Report));
    // "BITMAPFILEHEADER" has 16 characters and CR LF adds two, which makes 18. A byte-order mark
    // would shift the text and break the match.
    EXPECT_EQ(Text.substr(0, 18), "BITMAPFILEHEADER\r\n") << "no byte-order mark, CR LF after each line";
    EXPECT_EQ(Text.substr(Text.size() - 2), "\r\n");
    EXPECT_EQ(Text.find("\r\n\r\n"), std::string::npos) << "line 7 is a blank, not an empty line";
}

TEST_F(TListFileTest, AnExistingFileIsReplacedNotAppendedTo) {
    // Much longer than the single line of 36 bytes written later, so that writing over the old
    // file without cutting it short would leave some 'z' behind. No sample is copied, hence the
    // "not found" line.
    WriteBytes("ListBox1.txt", std::vector<std::uint8_t>(5000, 'z'));
    auto Form = Start();
    Form.reset();
    EXPECT_EQ(ListFile(), "*** File:ball_01.bmp not found ...\r\n");
}

TEST_F(TListFileTest, AFolderInItsPlaceIsSkippedSilently) {
    fs::create_directory("ListBox1.txt");
    auto Form = Start();
    Click(Form->Controls().ButtonClose);
    // The failed write happens inside the form's destruction, and it must not get out of there as
    // an exception.
    EXPECT_NO_THROW(Form.reset());
    EXPECT_TRUE(fs::is_directory("ListBox1.txt"));
    EXPECT_TRUE(Dialogs.empty()) << "a failure in FormDestroy shows nothing";
}

// No write bit for anyone: the file stays as it was, also for root, who could write it.
TEST_F(TListFileTest, AReadOnlyFileIsLeftAsItWas) {
    WriteBytes("ListBox1.txt", {'o', 'l', 'd'});
    const fs::perms ReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions("ListBox1.txt", ReadOnly);
    auto Form = Start();
    Click(Form->Controls().ButtonClose);
    EXPECT_NO_THROW(Form.reset());
    EXPECT_EQ(ListFile(), "old");
    // Compared as well as the text, so that a file whose write protection was lifted on the way
    // doesn't pass.
    EXPECT_EQ(fs::status("ListBox1.txt").permissions(), ReadOnly);
    EXPECT_TRUE(Dialogs.empty()) << "a failure in FormDestroy shows nothing";
}

TEST_F(TListFileTest, ALinkInItsPlaceIsReplacedNotFollowed) {
    constexpr TOnlyOn ONLY = LinuxOnly("a symbolic link needs a privilege or developer mode on Windows");
    // Decided at run time, so the rest of the test is still compiled on the systems that skip it.
    if (!ONLY.Here()) GTEST_SKIP() << ONLY.Elsewhere;
    WriteBytes("elsewhere.txt", {'k', 'e', 'p', 't'});
    fs::create_symlink("elsewhere.txt", "ListBox1.txt");
    auto Form = Start();
    Form.reset();
    EXPECT_FALSE(fs::is_symlink("ListBox1.txt"));
    EXPECT_EQ(ListFile(), "*** File:ball_01.bmp not found ...\r\n");
    EXPECT_EQ(ReadText("elsewhere.txt"), "kept");
    // The full listing also shows that no helper file is left in the folder once the link has been
    // replaced.
    EXPECT_EQ(NamesIn(Scratch.Path()), (std::vector<std::string>{"ListBox1.txt", "elsewhere.txt"}));
}
