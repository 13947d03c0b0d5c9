/*
 * Checks how the report list and the Close button look, in real widgets drawn to images. Luminance
 * and Contrast turn two colours into one ratio, and Shown turns a widget into pixels to measure
 * with it. ShowWidestReport swaps the list's lines for the longest ones, and WidestReportFits
 * builds on it to try out a font. Each test starts its own form, so environment, application
 * palette and sample file must be in place before Start is called.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "viewer_test.h"

// These also run at each scale factor and under a dark style that tests/form/CMakeLists.txt sets up.

namespace {

// The widest value each line can show: ten digits for the unsigned fields and the sizes, a sign and ten digits
// for the signed ones and for a file size less a header larger than the file.
const std::vector<QString> WIDEST_REPORT = {
    "BITMAPFILEHEADER", "================", "bfType = FFFF", "bfSize = 4294967295", "bfReserved = 4294967295",
    "bfOffBits = 4294967295", " ", "BITMAPINFOHEADER", "================", "biSize = 4294967295",
    "biWidth = -2147483648", "biHeight = -2147483648", "biPlanes = 65535", "biBitCount = 65535",
    "biCompression = 4294967295", "biSizeImage = 4294967295", "biXPelsPerMeter = -2147483648",
    "biYPelsPerMeter = -2147483648", "biClrUsed = 4294967295", "biClrImportant = 4294967295", " ",
    "FileSize (Raw) = 2147483647", "FileSize (Raw without Header) = -4294967309",
    "DataSize ((W+F)*H*3) = 4294967295",
};

// Relative luminance of an sRGB colour: each channel is made linear first, then weighted by how
// bright the eye finds it. Black gives 0 and white gives 1, as the three weights add up to 1.
double Luminance(const QColor& Colour) {
    const auto Linear = [](const double Value) {
        return Value <= 0.04045 ? Value / 12.92 : std::pow((Value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * Linear(Colour.redF()) + 0.7152 * Linear(Colour.greenF()) + 0.0722 * Linear(Colour.blueF());
}

// Contrast ratio from 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 + 0.05). The
// order of the arguments does not matter, and the added 0.05 keeps the divisor above zero.
double Contrast(const QColor& First, const QColor& Second) {
    const double A = Luminance(First) + 0.05;
    const double B = Luminance(Second) + 0.05;
    return std::max(A, B) / std::min(A, B);
}

// The image is in device pixels, so at scale factor 2 it is twice as wide as the widget's logical
// width. One fixed pixel format lets images be compared and read alike.
QImage Shown(QWidget* Widget) { return Widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

void ShowWidestReport(QListWidget* List) {
    List->clear();
    for (const QString& Line : WIDEST_REPORT) List->addItem(Line);
    // Lays the rows out at once and lets pending events run, so that the scroll bars' ranges and
    // visibility match the new lines when the caller reads them.
    List->doItemsLayout();
    QCoreApplication::processEvents();
}

// Whether the widest report shows in the list in Font without scrolling either way.
bool WidestReportFits(QListWidget* List, const QFont& Font) {
    // The list keeps this font and the widest lines afterwards, so a caller that needs the list's
    // own font must read it first.
    List->setFont(Font);
    ShowWidestReport(List);
    return List->horizontalScrollBar()->maximum() == 0 && List->verticalScrollBar()->maximum() == 0;
}

}  // namespace

class TReportViewTest : public TViewerTest {};

TEST_F(TReportViewTest, WidestReportShowsWholeWithoutScrolling) {
    if (qEnvironmentVariableIsSet("QT_STYLE_OVERRIDE")) {
        // The style's name is in lower case, so the requested one is lowered before comparing.
        // Without this check a missing style would let the test pass under another one.
        ASSERT_EQ(Utf8(QApplication::style()->name()), Utf8(qEnvironmentVariable("QT_STYLE_OVERRIDE").toLower()))
            << "the style asked for did not take effect";
    }
    const auto Form = Start();
    QListWidget* const List = Form->Controls().ListBox1;
    for (const QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive}) {
        // 4.5 is the least contrast WCAG asks for text of normal size.
        EXPECT_GE(Contrast(List->palette().color(Group, QPalette::Text), List->palette().color(Group, QPalette::Base)),
                  4.5)
            << "the text is too faint in colour group " << Group;
    }
    ShowWidestReport(List);
    EXPECT_FALSE(List->horizontalScrollBar()->isVisible()) << "the widest line needs a horizontal scroll bar";
    EXPECT_FALSE(List->verticalScrollBar()->isVisible()) << "the 24 lines need a vertical scroll bar";
    // A hidden bar alone proves little, since a list can hide its bars and still have more to
    // scroll; a maximum of 0 says that nothing lies outside.
    EXPECT_EQ(List->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(List->verticalScrollBar()->maximum(), 0);
    const QRect Room = List->viewport()->rect();
    for (int Row = 0; Row < List->count(); ++Row) {
        const QString Text = List->item(Row)->text();
        const QRect Item = List->visualItemRect(List->item(Row));
        EXPECT_TRUE(Room.contains(Item)) << Utf8(Text) << " lies beyond the list";
        // Measures the text itself, because a row's rectangle can lie inside the list while its
        // text is cut.
        EXPECT_LE(Item.left() + List->fontMetrics().horizontalAdvance(Text), Room.right()) << Utf8(Text) << " is cut";
    }

    // What the screen shows, in device pixels: no text pixel in the last device pixel column or row of the list's
    // inside, where a cut line would end.
    const QImage Pixels = Shown(List->viewport());
    const QRgb Background = Pixels.pixel(Pixels.width() - 1, Pixels.height() - 1);
    int Right = -1;
    int Bottom = -1;
    for (int Y = 0; Y < Pixels.height(); ++Y) {
        for (int X = 0; X < Pixels.width(); ++X) {
            // Pixels this close to the background, such as the faintest edges of smoothed letters,
            // do not count as text.
            if (Contrast(QColor(Pixels.pixel(X, Y)), QColor(Background)) < 1.5) continue;
            Right = std::max(Right, X);
            Bottom = std::max(Bottom, Y);
        }
    }
    // Right is still -1 when no text was found, and the two checks below would then pass on an
    // empty list.
    ASSERT_GE(Right, 0) << "the list shows no text";
    EXPECT_LT(Right, Pixels.width() - 1) << "the widest line reaches the list's edge";
    EXPECT_LT(Bottom, Pixels.height() - 1) << "the last line reaches the list's bottom";
}

// No family the report may take shows the widest report at a larger size, nor the family the system gives for
// Tahoma at the same size where a narrow face was taken.
TEST_F(TReportViewTest, ReportFontIsTheLargestThatFits) {
    constexpr int REQUESTED_SIZE = 19;
    const auto Form = Start();
    QListWidget* const List = Form->Controls().ListBox1;
    const QFont Chosen = List->font();
    const QString ChosenFamily = Chosen.families().value(0);
    QFont Requested(Chosen);
    Requested.setFamilies({QStringLiteral("Tahoma")});
    Requested.setPixelSize(REQUESTED_SIZE);
    // The family the system really uses for Tahoma, which is a substitute where Tahoma is not
    // installed. Only then do the narrow faces below become candidates.
    const QString Given = QFontInfo(Requested).family();
    QStringList Families{Given};
    if (Given.compare(QStringLiteral("Tahoma"), Qt::CaseInsensitive) != 0) {
        for (const char* const Narrow : {"DejaVu Sans Condensed", "Liberation Sans Narrow", "Arial Narrow"}) {
            if (QFontDatabase::families().contains(QLatin1String(Narrow), Qt::CaseInsensitive)) Families << QLatin1String(Narrow);
        }
    }
    RecordProperty("report_font", Utf8(ChosenFamily + QStringLiteral(" %1 px").arg(Chosen.pixelSize())));
    ASSERT_TRUE(Families.contains(ChosenFamily, Qt::CaseInsensitive)) << Utf8(ChosenFamily) << " is no candidate";
    ASSERT_TRUE(WidestReportFits(List, Chosen));
    for (const QString& Family : Families) {
        // At equal size the given family is preferred, so if a narrow face was chosen at 15 px,
        // the given family must fail from 15 to 19 px, while the other families are tried from 16
        // px on.
        const bool WinsTies = Family == Given && ChosenFamily.compare(Given, Qt::CaseInsensitive) != 0;
        QFont Other(Chosen);
        Other.setFamilies({Family});
        for (int Size = Chosen.pixelSize() + (WinsTies ? 0 : 1); Size <= REQUESTED_SIZE; ++Size) {
            Other.setPixelSize(Size);
            EXPECT_FALSE(WidestReportFits(List, Other)) << Utf8(Family) << " at " << Size << " px fits too";
        }
    }
}

struct TPaletteCase {
    const char* Name;
    QColor Text;
    QColor Base;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const TPaletteCase& Case, std::ostream* Out) { *Out << Case.Name; }

class TReportContrastTest : public TViewerTest, public testing::WithParamInterface<TPaletteCase> {};

TEST_P(TReportContrastTest, ReportTextKeepsItsContrastAgainstTheList) {
    // The palette belongs to the whole application, so it is put back at the end for later tests.
    // The checks in between are EXPECTs, which do not leave the test early.
    const QPalette Previous = QApplication::palette();
    QPalette Palette = Previous;
    for (const QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive}) {
        Palette.setColor(Group, QPalette::Text, GetParam().Text);
        Palette.setColor(Group, QPalette::Base, GetParam().Base);
    }
    QApplication::setPalette(Palette);
    const auto Form = Start();
    // From here on this name hides the function Shown.
    const QPalette Shown = Form->Controls().ListBox1->palette();
    for (const QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive}) {
        SCOPED_TRACE(Group);
        EXPECT_EQ(Shown.color(Group, QPalette::Base), GetParam().Base) << "the list keeps its background";
        EXPECT_GE(Contrast(Shown.color(Group, QPalette::Text), Shown.color(Group, QPalette::Base)), 4.5);
        // Both grey texts fall short, at about 2.9 on the light base and 4.4 on the dark one, so
        // only their resulting contrast is checked. The black and the near-white text must come
        // through unchanged.
        if (Contrast(GetParam().Text, GetParam().Base) >= 4.5) {
            EXPECT_EQ(Shown.color(Group, QPalette::Text), GetParam().Text) << "a legible text colour is kept";
        }
    }
    QApplication::setPalette(Previous);
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Palettes, TReportContrastTest,
                         testing::Values(TPaletteCase{"light", QColor(0, 0, 0), QColor(255, 255, 255)},
                                         TPaletteCase{"light_grey_text", QColor(146, 149, 149), QColor(252, 252, 252)},
                                         TPaletteCase{"dark", QColor(238, 238, 236), QColor(45, 45, 45)},
                                         TPaletteCase{"dark_grey_text", QColor(145, 145, 144), QColor(45, 45, 45)}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TReportViewTest, FocusShowsOnCloseFromTheFirstFrame) {
    const auto Form = Start();
    const Ui::Form1& C = Form->Controls();
    QCoreApplication::processEvents();
    ASSERT_TRUE(C.ButtonClose->hasFocus());
    const QImage Focused = Shown(C.ButtonClose);
    // Moves the focus to another button, so that Close is drawn a second time with nothing but its
    // focus changed.
    C.ButtonLoadBitmap->setFocus(Qt::OtherFocusReason);
    ASSERT_FALSE(C.ButtonClose->hasFocus());
    EXPECT_NE(Shown(C.ButtonClose), Focused) << "Close looks the same with and without the focus";
}

TEST_F(TReportViewTest, ListFocusMarkHasThreeToOneContrast) {
    CopySample();
    const auto Form = Start();
    QListWidget* const List = Form->Controls().ListBox1;
    QCoreApplication::processEvents();
    // Tab from Close wraps round to the list, the first stop in the order that screen_test.cpp
    // expects.
    QTest::keyClick(Form->Controls().ButtonClose, Qt::Key_Tab);
    ASSERT_TRUE(List->hasFocus());
    ASSERT_TRUE(List->currentItem() != nullptr) << "the focused list has no current row to mark";
    const QImage Pixels = Shown(List->viewport());
    // Row rectangles are in logical pixels but the image is in device pixels, hence the factor. At
    // scale 2 a row starting at 0 is sampled at floor(0.5 * 2) = 1, within the mark's two device
    // pixels.
    const double Scale = Pixels.devicePixelRatio();
    const QRect Row = List->visualItemRect(List->currentItem());
    const QColor Base = List->palette().color(QPalette::Active, QPalette::Base);
    // The middle of the mark's left and top edges, a logical pixel wide, inside the row, where no text reaches.
    const int Left = static_cast<int>(std::floor((Row.left() + 0.5) * Scale));
    const int Top = static_cast<int>(std::floor((Row.top() + 0.5) * Scale));
    // Starts at the highest ratio there is, so the first sampled pixel can only lower it. One
    // faint pixel or gap along either edge then decides the result.
    double Weakest = 21;
    // Stays clear of the corners at both ends, where the two edges meet.
    for (int Y = Top + 2; Y < static_cast<int>(Row.bottom() * Scale) - 1; ++Y) {
        Weakest = std::min(Weakest, Contrast(QColor(Pixels.pixel(Left, Y)), Base));
    }
    for (int X = Left + 2; X < static_cast<int>(Row.right() * Scale) - 1; ++X) {
        Weakest = std::min(Weakest, Contrast(QColor(Pixels.pixel(X, Top)), Base));
    }
    // 3 to 1 is the WCAG minimum for parts of a control that are not text.
    EXPECT_GE(Weakest, 3.0) << "the current row's focus mark is too faint against the list";
}
