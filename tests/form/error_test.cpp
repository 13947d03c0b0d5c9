/*
 * Checks what happens when a handler throws: the message shown, the answers offered and what the
 * program does next. The tests built on TViewerTest set an answer with Answer before the step that
 * fails, then read the dialog back from Dialogs. After OK further handlers run; after Cancel the
 * application counts as terminated and handlers are skipped, yet destroying the form still writes
 * its list to a file. The last suite runs the real modal dialog and closes it by key or close box.
 */
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "errordialog.h"
#include "systems.h"
#include "unreadable_file.h"
#include "viewer_test.h"

namespace fs = std::filesystem;

namespace {

// Follows the message in every dialog text compared here. It is a QString, so joining a literal to
// it gives a QString, which Utf8 makes comparable with the other side.
const QString GOING_ON = "\n\nPress OK to ignore the error and go on.\nPress Cancel to end the program.";

}  // namespace

struct TMessageCase {
    const char* Raised;
    const char* Shown;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TMessageCase& Case, std::ostream* Out) { *Out << '"' << Case.Raised << '"'; }

class TErrorMessageTest : public testing::TestWithParam<TMessageCase> {};

// Only the last character decides: "a.b" gets a full stop in spite of the one inside it. An empty
// message stays empty, so that it does not turn into a lone full stop.
TEST_P(TErrorMessageTest, GetsAFullStopUnlessEmptyOrEndingInOne) {
    EXPECT_EQ(ErrorDialogMessage(GetParam().Raised), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(Messages, TErrorMessageTest,
                         testing::Values(TMessageCase{"", ""}, TMessageCase{"Division by zero", "Division by zero."},
                                         TMessageCase{"Already ends.", "Already ends."},
                                         TMessageCase{"a.b", "a.b."}, TMessageCase{".", "."},
                                         TMessageCase{"Unable to open file \"x.bmp\"",
                                                      "Unable to open file \"x.bmp\"."}));

class TErrorDialogTest : public TViewerTest {};

TEST_F(TErrorDialogTest, LoadThatCannotOpenIsReportedAndOkGoesOn) {
    CopySample();
    // This file exists but cannot be opened, which raises an error. A missing file raises none and
    // is reported in the list, as the end of this test shows.
    const TUnreadableFile Pipe("pipe.bmp");
    const auto Form = Start();
    const std::vector<std::string> Report = ListLines(*Form);
    const QImage Picture = ShownPicture(*Form);

    // Has to come before the click, because the dialog opens and is answered while the handler
    // runs.
    Answer(QMessageBox::Ok);
    TypeName(*Form, "pipe.bmp");
    Click(Form->Controls().ButtonLoadBitmap);

    ASSERT_EQ(Dialogs.size(), 1u);
    const TDialogSeen& Seen = Dialogs[0];
    EXPECT_EQ(Utf8(Seen.Title), "form_tests") << "the title is the executable's name";
    EXPECT_EQ(Seen.Icon, QMessageBox::Critical);
    EXPECT_EQ(Utf8(Seen.Text), Utf8("Unable to open file \"pipe.bmp\"." + GOING_ON));
    EXPECT_EQ(Seen.Buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(Seen.DefaultButton, QMessageBox::Ok);
    EXPECT_EQ(Seen.EscapeButton, QMessageBox::Cancel);
    EXPECT_EQ(Seen.Modality, Qt::ApplicationModal);

    EXPECT_FALSE(App.Terminated());
    EXPECT_EQ(Form->CurrentFileName(), "pipe.bmp") << "the name was taken before the load failed";
    EXPECT_EQ(ListLines(*Form), Report) << "the rest of the handler is skipped";
    EXPECT_EQ(ShownPicture(*Form), Picture);

    TypeName(*Form, "missing.bmp");
    Click(Form->Controls().ButtonLoadBitmap);
    EXPECT_EQ(ListLines(*Form), std::vector<std::string>{"*** File:missing.bmp" + NOT_FOUND_TAIL})
        << "the program must go on after OK";
}

TEST_F(TErrorDialogTest, CancelEndsTheProgramAndNoFurtherHandlerOrDialogRuns) {
    CopySample();
    const TUnreadableFile Pipe("pipe.bmp");
    auto Form = Start();
    const std::vector<std::string> Report = ListLines(*Form);

    Answer(QMessageBox::Cancel);
    TypeName(*Form, "pipe.bmp");
    Click(Form->Controls().ButtonLoadBitmap);
    EXPECT_TRUE(App.Terminated());

    // The name still in the edit box is the unreadable one, so a handler that ran would raise a
    // second dialog. The missing name after it would replace the list instead, so both ways of
    // noticing a handler are tried.
    Click(Form->Controls().ButtonLoadBitmap);
    TypeName(*Form, "missing.bmp");
    Click(Form->Controls().ButtonLoadBitmap);
    EXPECT_EQ(Dialogs.size(), 1u) << "no second dialog after Cancel";
    EXPECT_EQ(ListLines(*Form), Report) << "no handler runs after Cancel";
    // The list file is written while the form is destroyed, so this must come before reading it.
    Form.reset();
    EXPECT_EQ(ListFile(), CrLfText(Report)) << "FormDestroy still runs";
}

TEST_F(TErrorDialogTest, SaveThatCannotCreateIsReportedAndTheFolderInTheWayStays) {
    CopySample();
    // The save writes to the loaded name plus "_new"; a folder of that name makes creating the
    // file fail.
    fs::create_directory("ball_01.bmp_new");
    const auto Form = Start();
    Answer(QMessageBox::Ok);
    Click(Form->Controls().ButtonSaveBitmap);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Utf8(Dialogs[0].Text), Utf8("Unable to create file \"ball_01.bmp_new\"." + GOING_ON));
    EXPECT_TRUE(fs::is_directory("ball_01.bmp_new"));
    EXPECT_FALSE(App.Terminated());
}

// The message stays the runtime's own; the system's reason for the failed step is under "Show Details...".
TEST_F(TErrorDialogTest, AFailedSaveKeepsItsReasonUnderShowDetails) {
    struct TCase {
        const char* What;
        std::string Name;   // saved as Name + "_new"
        int Error;          // the errno value whose words the details hold
    };
    // "folder.bmp" is saved as "folder.bmp_new", where a folder stands. 300 characters plus "_new"
    // make 304, more than the 255 that common file systems allow.
    const TCase Cases[] = {
        {"a folder at the name", "folder.bmp", EISDIR},
        {"a name too long for the file system", std::string(300, 'n'), ENAMETOOLONG},
    };
    CopySample();
    const auto Form = Start();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        // Dialogs keeps what earlier rounds left in it, so without this the second round would
        // find two.
        Dialogs.clear();
        if (Case.Error == EISDIR) fs::create_directory(Case.Name + "_new");
        Answer(QMessageBox::Ok);
        TypeName(*Form, QString::fromStdString(Case.Name));
        Click(Form->Controls().ButtonSaveBitmap);
        ASSERT_EQ(Dialogs.size(), 1u);
        // Zero-width spaces (U+200B) may stand in a long name as places to wrap; they are taken
        // out before comparing.
        EXPECT_EQ(Utf8(QString(Dialogs[0].Text).remove(QChar(0x200B))),
                  "Unable to create file \"" + Case.Name + "_new\"." + Utf8(GOING_ON));
        // Wine may name another cause for the long name than Windows does; either is the system's own.
        if (THIS_SYSTEM == TSystem::Linux || Case.Error == EISDIR) {
            EXPECT_EQ(Utf8(Dialogs[0].Details), std::generic_category().message(Case.Error));
        } else {
            EXPECT_FALSE(Dialogs[0].Details.isEmpty());
            EXPECT_NE(Utf8(Dialogs[0].Details), std::generic_category().message(EIO));
        }
    }
}

TEST_F(TErrorDialogTest, MarkupInTheNameIsShownAsTyped) {
    // A real picture for the name's img tag to point to. If the text were taken as markup, the
    // picture would be drawn and make the text at least 300 pixels high.
    QImage Picture(300, 300, QImage::Format_RGB32);
    Picture.fill(Qt::red);
    ASSERT_TRUE(Picture.save("big.png"));
    const std::string Name = "<b>big & <i>small<br><img src=\"big.png\">.bmp";
    // Linux takes these characters in a name, so a folder stands in the way; Windows refuses the name itself.
    if (THIS_SYSTEM == TSystem::Linux) fs::create_directory(PathOf(Name + "_new"));
    // No sample was copied, so the start puts its complaint in the list and raises no dialog; the
    // one counted below is from the save.
    const auto Form = Start();
    Answer(QMessageBox::Ok);
    TypeName(*Form, QString::fromStdString(Name));
    Click(Form->Controls().ButtonSaveBitmap);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Utf8(Dialogs[0].Text), "Unable to create file \"" + Name + "_new\"." + Utf8(GOING_ON));
    EXPECT_LT(Dialogs[0].TextHeight, Picture.height()) << "the dialog showed the picture the name's markup names";
    EXPECT_TRUE(Dialogs[0].TextFits);
}

TEST_F(TErrorDialogTest, ALongNameIsWrappedSoThatAllOfItCanBeRead) {
    CopySample();
    // No blank to wrap at, and with "_new" too long for a file name, so the save fails.
    const std::string Name = "picture_" + std::string(292, 'x');
    const auto Form = Start();
    Answer(QMessageBox::Ok);
    TypeName(*Form, QString::fromStdString(Name));
    Click(Form->Controls().ButtonSaveBitmap);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Utf8(QString(Dialogs[0].Text).remove(QChar(0x200B))),
              "Unable to create file \"" + Name + "_new\"." + Utf8(GOING_ON))
        << "only invisible break opportunities may be added";
    EXPECT_TRUE(Dialogs[0].TextFits) << "the name is cut off";
    // Counted while the form still lives, because its destruction adds ListBox1.txt. The one entry
    // is the sample.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
        << "something was left beside the sample";
}

TEST_F(TErrorDialogTest, FailedStartAnsweredOkStillCompletesAndShowsTheForm) {
    const TUnreadableFile Pipe(SAMPLE);
    // The load that fails runs inside Start here, so the answer must be ready before it.
    Answer(QMessageBox::Ok);
    auto Form = Start();
    ASSERT_EQ(Dialogs.size(), 1u) << "the failure of FormCreate must be shown";
    EXPECT_EQ(Utf8(Dialogs[0].Text), Utf8("Unable to open file \"ball_01.bmp\"." + GOING_ON));
    EXPECT_TRUE(Form->isVisible()) << "after OK the form is shown";
    EXPECT_EQ(Utf8(Form->Controls().Edit1->text()), SAMPLE) << "set before the load";
    EXPECT_TRUE(ListLines(*Form).empty());
    Form.reset();
    EXPECT_EQ(ListFile(), "") << "an empty list gives an empty file";
    EXPECT_TRUE(fs::exists("ListBox1.txt"));
}

TEST_F(TErrorDialogTest, FailedStartAnsweredCancelShowsNoWindowButStillDestroysTheForm) {
    const TUnreadableFile Pipe(SAMPLE);
    Answer(QMessageBox::Cancel);
    auto Form = Start();
    EXPECT_TRUE(App.Terminated());
    App.Run(*Form);  // must return at once without showing anything
    EXPECT_FALSE(Form->isVisible());
    Form.reset();
    EXPECT_TRUE(fs::exists("ListBox1.txt")) << "FormDestroy runs on the way out";
    EXPECT_EQ(ListFile(), "");
}

TEST_F(TErrorDialogTest, OutOfMemoryAndUnknownExceptionsAreShownToo) {
    Answer(QMessageBox::Ok);
    App.RunHandler([] { throw std::bad_alloc(); });
    Answer(QMessageBox::Ok);
    App.RunHandler([] { throw std::runtime_error(""); });
    Answer(QMessageBox::Ok);
    // Not derived from std::exception, so it has no what() to show and must be caught apart.
    App.RunHandler([] { throw 42; });
    ASSERT_EQ(Dialogs.size(), 3u);
    EXPECT_EQ(Utf8(Dialogs[0].Text), Utf8("Out of memory." + GOING_ON));
    EXPECT_EQ(Utf8(Dialogs[1].Text), Utf8(GOING_ON)) << "an empty message gets no full stop";
    EXPECT_EQ(Utf8(Dialogs[2].Text), Utf8("Unknown exception." + GOING_ON));
    EXPECT_FALSE(App.Terminated());
}

// The dialog as a person meets it: run modally and answered by key or close box.
struct TModalCase {
    const char* Label;
    int Key;  // 0: the dialog's close box
    bool EndsProgram;
};

void PrintTo(const TModalCase& Case, std::ostream* Out) { *Out << '"' << Case.Label << '"'; }

// Not built on TViewerTest: no answer is set up, so the real dialog opens and has to be closed
// from outside.
class TModalDialogTest : public testing::TestWithParam<TModalCase> {};

TEST_P(TModalDialogTest, AnswersAsOkOrCancel) {
    TApplication App;
    bool Answered = false;
    QTimer Poll;
    // RunHandler does not return while the dialog is open, so the answer must come from a timer
    // that fires in the dialog's own event loop. Answered is declared before Poll and so outlives
    // the callback that uses it.
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        QWidget* const Box = QApplication::activeModalWidget();
        if (Box == nullptr || Answered) {
            return;
        }
        // Set before answering, so that a tick that arrives while the dialog closes does not
        // answer again.
        Answered = true;
        if (GetParam().Key == 0) {
            Box->close();
        } else {
            QTest::keyClick(Box, static_cast<Qt::Key>(GetParam().Key));
        }
    });
    Poll.start(20);
    // A safety net so that a dialog that ignores the answer fails the test instead of hanging it.
    QTimer::singleShot(20000, [] {
        if (QWidget* const Box = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "the dialog did not close";
            // Hiding a modal dialog ends its event loop, so RunHandler returns and the test can
            // finish.
            Box->hide();
        }
    });
    // Both timers have to be set before this call, which blocks until the dialog is closed.
    App.RunHandler([] { throw std::runtime_error("Stream read error"); });
    EXPECT_TRUE(Answered) << "the dialog was never shown modally";
    EXPECT_EQ(App.Terminated(), GetParam().EndsProgram);
}

// Enter takes the default button, OK; Escape and the close box take the escape button, Cancel, and
// only that one ends the program.
INSTANTIATE_TEST_SUITE_P(Answers, TModalDialogTest,
                         testing::Values(TModalCase{"EnterIsOk", Qt::Key_Return, false},
                                         TModalCase{"EscapeIsCancel", Qt::Key_Escape, true},
                                         TModalCase{"CloseBoxIsCancel", 0, true}),
                         [](const testing::TestParamInfo<TModalCase>& Info) { return std::string(Info.param.Label); });
