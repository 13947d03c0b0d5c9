/*
 * Drives the form by key presses and mouse clicks in a fresh working folder and collects what it
 * shows, for comparison with results worked out from a separate TBitmap. SetUp hands App a
 * callback that records each error box in Dialogs and answers it from the front of FAnswers. A
 * test must therefore queue its answers before the action that raises the box, and TearDown fails
 * if one is left over.
 */
#include "viewer_test.h"

#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <system_error>

#include "drawing.h"
#include "formtext.h"
#include "report.h"

namespace fs = std::filesystem;

// FFolder is declared before FPrevious, so the scratch folder exists when the body enters it. The
// current folder belongs to the whole process.
TWorkingFolder::TWorkingFolder() : FPrevious(fs::current_path()) { fs::current_path(FFolder.Path()); }

// The folder itself goes afterwards, with its member.
TWorkingFolder::~TWorkingFolder() {
    std::error_code Ignored;
    // The error_code overload keeps a failure from throwing out of the destructor, which would end
    // the program.
    fs::current_path(FPrevious, Ignored);
}

std::string Utf8(const QString& Text) { return Text.toStdString(); }

namespace {

std::unique_ptr<TBitmap> LoadedAs(const std::vector<std::string>& LoadedNames) {
    auto Bitmap = std::make_unique<TBitmap>();
    for (const std::string& Name : LoadedNames) {
        // The result is dropped on purpose: a refused load is part of the sequence, and what the
        // bitmap holds after it is what gets compared.
        static_cast<void>(Bitmap->LoadFromFile(Name));
    }
    return Bitmap;
}

}  // namespace

std::vector<std::string> ExpectedReport(const std::vector<std::string>& LoadedNames) {
    return HeaderReportLines(*LoadedAs(LoadedNames));
}

QImage ExpectedPicture(const TForm1& Form, const std::vector<std::string>& LoadedNames) {
    QImage Picture;
    const QFrame* const Panel = Form.Controls().Panel1;
    // Uses the panel's size at the time of the call.
    DrawBitmapToImage(*LoadedAs(LoadedNames), Panel->width(), Panel->height(), Picture);
    return Picture;
}

namespace {

// The box is shown first so that its labels have been laid out. If no label carries the box's
// text, TextHeight stays 0 and TextFits false.
void MeasureShownText(QMessageBox& Box, TDialogSeen& Seen) {
    Box.show();
    for (const QLabel* const Label : Box.findChildren<QLabel*>()) {
        if (Label->text() != Box.text()) continue;
        const QSize Screen = Box.screen()->availableGeometry().size();
        Seen.TextHeight = Label->heightForWidth(Label->width());
        // The width test catches a word too long to wrap, which the height alone would miss.
        Seen.TextFits = Label->minimumSizeHint().width() <= Label->width() && Seen.TextHeight <= Label->height() &&
                        Box.frameGeometry().width() <= Screen.width() && Box.frameGeometry().height() <= Screen.height();
    }
    Box.hide();
}

}  // namespace

void TViewerTest::SetUp() {
    App.SetDialogAnswer([this](QMessageBox& Box) {
        TDialogSeen Seen;
        Seen.Title = Box.windowTitle();
        Seen.Text = Box.text();
        Seen.Details = Box.detailedText();
        Seen.Icon = Box.icon();
        Seen.DefaultButton = Box.standardButton(Box.defaultButton());
        Seen.EscapeButton = Box.standardButton(Box.escapeButton());
        Seen.Buttons = Box.standardButtons();
        Seen.Modality = Box.windowModality();
        MeasureShownText(Box, Seen);
        Dialogs.push_back(Seen);
        if (FAnswers.empty()) {
            // This failure does not stop the test; Ok is returned so that the code that raised the
            // box can go on.
            ADD_FAILURE() << "unexpected error dialog: " << Utf8(Seen.Text);
            return QMessageBox::Ok;
        }
        const QMessageBox::StandardButton Button = FAnswers.front();
        FAnswers.pop_front();
        return Button;
    });
}

void TViewerTest::TearDown() {
    EXPECT_TRUE(FAnswers.empty()) << FAnswers.size() << " announced error dialog(s) never appeared";
}

std::unique_ptr<TForm1> TViewerTest::Start() {
    App.Initialize();
    std::unique_ptr<TForm1> Form = App.CreateForm();
    if (!App.Terminated()) {
        App.ShowMainForm(*Form);
    }
    return Form;
}

void TViewerTest::CopySample(const std::string& Name) const {
    fs::copy_file(BMPV_SAMPLE_BMP, Scratch.Path() / PathOf(Name), fs::copy_options::overwrite_existing);
}

void TViewerTest::TypeName(TForm1& Form, const QString& Text) {
    QLineEdit* const Edit = Form.Controls().Edit1;
    Edit->selectAll();
    QTest::keyClick(Edit, Qt::Key_Delete);
    for (const QChar Char : Text) {
        if (Char.unicode() < 0x80) {
            QTest::keyClick(Edit, Char.toLatin1());
        } else {
            // QTest maps only ASCII to keys; a character from an input method arrives as text alone.
            QTest::sendKeyEvent(QTest::Click, Edit, Qt::Key_unknown, QString(Char), Qt::NoModifier);
        }
    }
    // A fatal failure here leaves only this helper; the calling test runs on.
    ASSERT_EQ(Utf8(Edit->text()), Utf8(Text)) << "typing did not reach the edit box";
}

void TViewerTest::Click(QPushButton* Button) { QTest::mouseClick(Button, Qt::LeftButton); }

std::vector<std::string> TViewerTest::ListLines(const TForm1& Form) {
    std::vector<std::string> Lines;
    const QListWidget* const List = Form.Controls().ListBox1;
    for (int Index = 0; Index < List->count(); ++Index) {
        Lines.push_back(Utf8(List->item(Index)->text()));
    }
    return Lines;
}

QImage TViewerTest::ShownPicture(const TForm1& Form) {
    const QPixmap Shown = Form.Controls().Image1->pixmap();
    // One fixed format, because QImage counts pictures of different formats as unequal.
    return Shown.isNull() ? QImage() : Shown.toImage().convertToFormat(QImage::Format_RGB32);
}

std::string TViewerTest::ListFile() { return ReadText(LIST_FILE_NAME); }
