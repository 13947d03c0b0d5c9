#include "viewer_test.h"

#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "bmp_bytes.h"
#include "drawing.h"
#include "report.h"

namespace fs = std::filesystem;

TScratchFolder::TScratchFolder() : FPrevious(fs::current_path()) {
    std::string Template = (fs::temp_directory_path() / "form_tests_XXXXXX").string();
    if (::mkdtemp(Template.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    FPath = Template;
    fs::current_path(FPath);
}

TScratchFolder::~TScratchFolder() {
    std::error_code Ignored;
    fs::current_path(FPrevious, Ignored);
    fs::remove_all(FPath, Ignored);
}

std::vector<std::uint8_t> Bmp24File(const std::int32_t Width, const std::int32_t Height, const TPixels& Pixels,
                                    const std::uint16_t Magic, const std::uint16_t BitCount) {
    const auto W = static_cast<std::uint32_t>(Width);
    const auto H = static_cast<std::uint32_t>(Height);
    const std::uint32_t Row = (3 * W + 3) / 4 * 4;
    TBmpHeaderFields Header;
    Header.bfType = Magic;
    Header.bfSize = 54 + Row * H;
    Header.biWidth = Width;
    Header.biHeight = Height;
    Header.biBitCount = BitCount;
    Header.biSizeImage = Row * H;
    std::vector<std::uint8_t> Out = HeaderBytes(Header);
    for (std::uint32_t Y = H; Y-- > 0;) {
        const auto First = Pixels.begin() + static_cast<std::ptrdiff_t>(Y * W * 3);
        Out.insert(Out.end(), First, First + static_cast<std::ptrdiff_t>(W * 3));
        Out.resize(Out.size() + (Row - 3 * W), 0);
    }
    return Out;
}

void WriteBytes(const fs::path& Path, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    ASSERT_TRUE(File.good()) << "could not write the fixture " << Path;
}

std::string ReadBytes(const fs::path& Path) {
    std::ifstream File(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

fs::path Utf8Path(const std::string& Name) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(Name.data()), Name.size()));
}

std::string Utf8(const QString& Text) { return Text.toStdString(); }

namespace {

std::unique_ptr<TBitmap> LoadedAs(const std::vector<std::string>& LoadedNames) {
    auto Bitmap = std::make_unique<TBitmap>();
    for (const std::string& Name : LoadedNames) {
        static_cast<void>(Bitmap->LoadFromFile(Name));
    }
    return Bitmap;
}

}  // namespace

std::vector<std::string> ExpectedReport(const std::vector<std::string>& LoadedNames) {
    return HeaderReportLines(*LoadedAs(LoadedNames));
}

QImage ExpectedPicture(const std::vector<std::string>& LoadedNames) {
    QImage Picture;
    DrawBitmapToImage(*LoadedAs(LoadedNames), 588, 588, Picture);
    return Picture;
}

std::string CrLfText(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines) {
        Text += Line + "\r\n";
    }
    return Text;
}

namespace {

void MeasureShownText(QMessageBox& Box, TDialogSeen& Seen) {
    Box.show();
    for (const QLabel* const Label : Box.findChildren<QLabel*>()) {
        if (Label->text() != Box.text()) continue;
        const QSize Screen = Box.screen()->availableGeometry().size();
        Seen.TextHeight = Label->heightForWidth(Label->width());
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
        Seen.Icon = Box.icon();
        Seen.DefaultButton = Box.standardButton(Box.defaultButton());
        Seen.EscapeButton = Box.standardButton(Box.escapeButton());
        Seen.Buttons = Box.standardButtons();
        Seen.Modality = Box.windowModality();
        MeasureShownText(Box, Seen);
        Dialogs.push_back(Seen);
        if (FAnswers.empty()) {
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
    fs::copy_file(BMPV_SAMPLE_BMP, Scratch.Path() / Utf8Path(Name), fs::copy_options::overwrite_existing);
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
    return Shown.isNull() ? QImage() : Shown.toImage().convertToFormat(QImage::Format_RGB32);
}

std::string TViewerTest::ListFile() { return ReadBytes("ListBox1.txt"); }
