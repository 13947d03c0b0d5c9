/*
 * Drives drags over the form and its edit box with hand-made Qt events and checks what a drop
 * loads. DragAndDrop() sends enter, move and drop straight to one widget and records each answer.
 * The parameterised test crosses a table of offers with the two targets; it checks the window once
 * right after the drop and again after processEvents(), because the load itself runs from the
 * event loop. Two plain tests cover which widgets take drops at all, and text dropped as text.
 */
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <filesystem>

#include "unreadable_file.h"
#include "viewer_test.h"

namespace fs = std::filesystem;

namespace {

// What the window answered at each step of one drag that ended in a drop.
struct TDragAnswers {
    bool EnterAccepted = false;
    bool MoveAccepted = false;
    bool DropAccepted = false;
    Qt::DropAction Action = Qt::IgnoreAction;
};

// The three events a drag over Receiver brings, in order; the drop is sent even where the drag was refused.
// What the drop starts runs later, from the event loop.
TDragAnswers DragAndDrop(QWidget& Receiver, const QMimeData& Data, const Qt::DropActions Possible,
                         const Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    // The point is only what the events report. sendEvent() hands them to Receiver itself and does
    // no hit test, so a child lying under the centre doesn't matter.
    const QPoint At = Receiver.rect().center();
    TDragAnswers Answers;
    QDragEnterEvent Enter(At, Possible, &Data, Qt::LeftButton, Modifiers);
    QApplication::sendEvent(&Receiver, &Enter);
    Answers.EnterAccepted = Enter.isAccepted();
    QDragMoveEvent Move(At, Possible, &Data, Qt::LeftButton, Modifiers);
    QApplication::sendEvent(&Receiver, &Move);
    Answers.MoveAccepted = Move.isAccepted();
    QDropEvent Drop(At, Possible, &Data, Qt::LeftButton, Modifiers);
    QApplication::sendEvent(&Receiver, &Drop);
    Answers.DropAccepted = Drop.isAccepted();
    // Read after the event has been handled, so that an action the receiver set in its handler is
    // what gets recorded, not just the proposed one.
    Answers.Action = Drop.dropAction();
    return Answers;
}

// Resolves against the current folder at the moment of the call. The case table is built before
// any test body runs, so it can hold only bare names, and the full path has to be worked out
// inside the test.
QString Absolute(const std::string& Name) { return QString::fromStdString(fs::absolute(Name).string()); }

}  // namespace

// Where on the window the drop lands: the edit box takes drops of its own; anywhere else reaches the form.
enum class TDropOn { Form, EditBox };

// One offer and its expected outcome. Rows are filled by position, so the order of the fields
// matters. Taken and Loaded go together: a refused row has Loaded at nullptr, a taken row names a
// file or folder.
struct TDropCase {
    const char* Label;
    std::vector<QString> Addresses;  // "file:" names are made absolute in the test's folder
    Qt::DropActions Possible;
    Qt::KeyboardModifiers Modifiers;  // Shift asks for a move
    bool Taken;
    const char* Loaded;  // the name that goes into the edit box and loads; nullptr where nothing loads
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TDropCase.
void PrintTo(const TDropCase& Case, std::ostream* Out) { *Out << '"' << Case.Label << '"'; }

class TDropTest : public TViewerTest, public testing::WithParamInterface<std::tuple<TDropCase, TDropOn>> {};

TEST_P(TDropTest, LoadsTheFirstLocalFileAsTheButtonDoesAndRefusesAnythingElse) {
    const auto& [Case, On] = GetParam();
    CopySample();
    // A file other than the one the form starts with, so that a load of it shows as a changed name
    // in the edit box.
    WriteBytes("four.bmp", BuildBmp({.biWidth = 2, .biHeight = 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    fs::create_directory("pictures");
    // A named object, not a temporary, so that it lives until the test ends; the load that meets
    // it runs well after this line.
    const TUnreadableFile Pipe("pipe.bmp");
    QMimeData Data;
    QList<QUrl> Urls;
    for (const QString& Address : Case.Addresses) {
        // "file:four.bmp" loses its first five characters and becomes the absolute path of
        // four.bmp as a local file address. Any other address goes in as it is written.
        Urls.push_back(Address.startsWith("file:") ? QUrl::fromLocalFile(Absolute(Address.mid(5).toStdString()))
                                                   : QUrl(Address));
    }
    Data.setUrls(Urls);
    // Browsers and file managers offer the addresses as text too, which the edit box would take on its own.
    Data.setText(QUrl::toStringList(Urls).join('\n'));
    const auto Form = Start();
    // Taken after the start and before the drop: a refused drop and a failed load are both
    // measured against this state.
    const std::vector<std::string> Before = ListLines(*Form);
    const QImage PictureBefore = ShownPicture(*Form);
    // The nullptr test has to come first, because a std::string must not be built from a null
    // pointer.
    const bool FailsToOpen = Case.Loaded != nullptr && std::string(Case.Loaded) == "pipe.bmp";
    // The answer has to be waiting before processEvents() runs the load, since that is when the
    // error dialog comes up.
    if (FailsToOpen) Answer(QMessageBox::Ok);

    // The cast gives both branches of the conditional a common type, QWidget.
    QWidget& Receiver = On == TDropOn::Form ? static_cast<QWidget&>(*Form) : *Form->Controls().Edit1;
    const TDragAnswers Answers = DragAndDrop(Receiver, Data, Case.Possible, Case.Modifiers);
    EXPECT_EQ(Utf8(Form->Controls().Edit1->text()), SAMPLE) << "nothing may keep the source waiting in the drop";
    // Runs the load that the drop has put off. The checks above this line see the window before
    // it, those below see the result.
    QApplication::processEvents();

    EXPECT_EQ(Answers.EnterAccepted, Case.Taken);
    EXPECT_EQ(Answers.MoveAccepted, Case.Taken);
    EXPECT_EQ(Answers.DropAccepted, Case.Taken);
    // The action is compared only for drops that were taken. With Shift held the source proposes a
    // move, and the answer must still be a copy.
    if (Case.Taken) {
        EXPECT_EQ(Answers.Action, Qt::CopyAction) << "a move would let the source delete the file";
    }
    // A refused drop must leave the name, list and picture alone and show no dialog. The return is
    // needed because the rest of the test uses Loaded as a string.
    if (Case.Loaded == nullptr) {
        EXPECT_EQ(Utf8(Form->Controls().Edit1->text()), SAMPLE);
        EXPECT_EQ(ListLines(*Form), Before);
        EXPECT_EQ(ShownPicture(*Form), PictureBefore);
        EXPECT_TRUE(Dialogs.empty());
        return;
    }
    const std::string FullName = Utf8(Absolute(Case.Loaded));
    EXPECT_EQ(Utf8(Form->Controls().Edit1->text()), FullName);
    EXPECT_EQ(Form->CurrentFileName(), FullName);
    if (FailsToOpen) {
        ASSERT_EQ(Dialogs.size(), 1u);
        // A long name without blanks gets invisible break opportunities in the dialog.
        EXPECT_TRUE(QString(Dialogs[0].Text)
                        .remove(QChar(0x200B))
                        .startsWith("Unable to open file \"" + Absolute(Case.Loaded) + "\"."))
            << Utf8(Dialogs[0].Text);
        // At this point the edit box and CurrentFileName() already hold the new name; only the
        // list is still that of the start.
        EXPECT_EQ(ListLines(*Form), Before) << "the failed load changed nothing";
    } else if (fs::is_directory(Case.Loaded)) {
        // A folder counts as a missing file: it gives one line in the list instead of the error
        // dialog.
        EXPECT_EQ(ListLines(*Form), std::vector<std::string>{"*** File:" + FullName + NOT_FOUND_TAIL});
    } else {
        EXPECT_EQ(ListLines(*Form), ExpectedReport({FullName}));
        // QImage's comparison also compares the pixel formats, so the expected picture is brought
        // to RGB32 first.
        EXPECT_EQ(ShownPicture(*Form), ExpectedPicture(*Form, {FullName}).convertToFormat(QImage::Format_RGB32));
    }
}

constexpr Qt::DropActions ANY_ACTION = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// Eight offers on two targets make sixteen tests. WebAddressBeforeAFile is refused although a
// local file follows, which shows that the first address decides.
INSTANTIATE_TEST_SUITE_P(
    Drops, TDropTest,
    testing::Combine(
        testing::Values(
            TDropCase{"OneLocalFile", {"file:four.bmp"}, ANY_ACTION, Qt::NoModifier, true, "four.bmp"},
            TDropCase{"TwoFilesTakeTheFirst", {"file:four.bmp", "file:ball_01.bmp"}, ANY_ACTION, Qt::NoModifier,
                      true, "four.bmp"},
            TDropCase{"MoveAskedForIsACopy", {"file:four.bmp"}, ANY_ACTION, Qt::ShiftModifier, true, "four.bmp"},
            TDropCase{"FileThatCannotBeOpened", {"file:pipe.bmp"}, ANY_ACTION, Qt::NoModifier, true, "pipe.bmp"},
            TDropCase{"FolderIsAMissingFile", {"file:pictures"}, ANY_ACTION, Qt::NoModifier, true, "pictures"},
            TDropCase{"WebAddress", {"https://example.org/ball_01.bmp"}, ANY_ACTION, Qt::NoModifier, false, nullptr},
            TDropCase{"WebAddressBeforeAFile", {"https://example.org/x.bmp", "file:four.bmp"}, ANY_ACTION,
                      Qt::NoModifier, false, nullptr},
            TDropCase{"OnlyAMoveOffered", {"file:four.bmp"}, Qt::MoveAction, Qt::NoModifier, false, nullptr}),
        testing::Values(TDropOn::Form, TDropOn::EditBox)),
    [](const testing::TestParamInfo<std::tuple<TDropCase, TDropOn>>& Info) {
        // Label and suffix together must be unique, as in "OneLocalFileOnTheForm", because
        // GoogleTest refuses duplicate test names.
        return std::string(std::get<0>(Info.param).Label) +
               (std::get<1>(Info.param) == TDropOn::Form ? "OnTheForm" : "OnTheEditBox");
    });

class TDropTargetTest : public TViewerTest {};

// findChildren() goes down through all levels, so inner widgets such as scroll area viewports are
// checked as well.
TEST_F(TDropTargetTest, OnlyTheFormAndTheEditBoxTakeDrops) {
    const auto Form = Start();
    EXPECT_TRUE(Form->acceptDrops());
    for (QWidget* const Child : Form->findChildren<QWidget*>()) {
        EXPECT_EQ(Child->acceptDrops(), Child == Form->Controls().Edit1) << Child->objectName().toStdString();
    }
}

TEST_F(TDropTargetTest, PlainTextStillDropsIntoTheEditBoxAndLoadsNothing) {
    const auto Form = Start();
    const std::vector<std::string> Before = ListLines(*Form);
    QMimeData Text;
    Text.setText("typed.bmp");
    QLineEdit& Edit = *Form->Controls().Edit1;
    // Emptied first, so that the text after the drop is exactly what was dropped and isn't mixed
    // with the starting name.
    Edit.clear();

    EXPECT_FALSE(DragAndDrop(*Form, Text, ANY_ACTION).DropAccepted) << "the form takes no text";
    EXPECT_TRUE(DragAndDrop(Edit, Text, ANY_ACTION).DropAccepted);
    // Gives a load that the drop might have queued its chance to run; without this the unchanged
    // list would prove nothing.
    QApplication::processEvents();
    EXPECT_EQ(Utf8(Edit.text()), "typed.bmp");
    EXPECT_EQ(ListLines(*Form), Before);
}
