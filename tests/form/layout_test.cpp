/*
 * Compares the started form with its stored layout: window, controls, tab order, fonts, panel and
 * icon. The form is started with no sample file copied beforehand, since none of these depend on a
 * loaded picture. Expected places come mainly from the CONTROLS table, and the controls are
 * reached by object name or through Controls(). The last test needs no form and reads the bytes of
 * the icon file itself.
 */
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <cstdint>
#include <cstring>

#include "icon_sides.h"
#include "panel.h"
#include "viewer_test.h"

namespace {

struct TControlCase {
    const char* Name;
    const char* Class;
    const char* Parent;
    // Relative to the parent. Image1 fills its panel inside the one-pixel bevel: 588 - 2 * 1 =
    // 586, starting at 1.
    QRect Geometry;
    // Null means not compared, as for the edit box, whose text is a file name and no caption.
    const char* Caption;
};

// The controls on the form lie on its client area, which fills the window where the window has its stored size
// and scrolls inside it where the window has to be smaller.
const TControlCase CONTROLS[] = {
    {"ButtonClose", "QPushButton", "ClientArea", {892, 624, 120, 35}, "Close"},
    {"ListBox1", "QListWidget", "ClientArea", {8, 64, 400, 595}, ""},
    {"ButtonLoadBitmap", "QPushButton", "ClientArea", {288, 16, 120, 35}, "Load Bitmap"},
    {"Edit1", "QLineEdit", "ClientArea", {8, 16, 264, 31}, nullptr},
    {"Panel1", "QFrame", "ClientArea", {424, 16, 588, 588}, ""},
    {"Image1", "QLabel", "Panel1", {1, 1, 586, 586}, ""},
    {"ButtonSaveBitmap", "QPushButton", "ClientArea", {424, 624, 120, 35}, "Save Bitmap"},
};

// A widget that is neither button nor label yields an empty text, which is what the table holds
// for the list and the panel.
QString Caption(const QWidget* Widget) {
    if (const auto* Button = qobject_cast<const QPushButton*>(Widget)) {
        return Button->text();
    }
    if (const auto* Label = qobject_cast<const QLabel*>(Widget)) {
        return Label->text();
    }
    return {};
}

}  // namespace

class TLayoutTest : public TViewerTest {};

TEST_F(TLayoutTest, WindowHasItsStoredPlaceSizeTitleAndStaysResizable) {
    const auto Form = Start();
    EXPECT_EQ(Form->objectName(), QString("Form1"));
    EXPECT_EQ(Utf8(Form->windowTitle()), "Form1");
    // pos counts the window's frame, while size below leaves it out.
    EXPECT_EQ(Form->pos(), QPoint(123, 146)) << "got " << Form->x() << "," << Form->y();
    EXPECT_EQ(Form->size(), QSize(1026, 672)) << "client area: got " << Form->width() << "x" << Form->height();
    EXPECT_NE(Form->minimumSize(), Form->maximumSize()) << "the window must stay resizable";
    EXPECT_EQ(Form->layout(), nullptr) << "a layout would move or grow the controls on resize";
    const auto* const Client = Form->findChild<QWidget*>("ClientArea");
    ASSERT_NE(Client, nullptr);
    // mapTo adds up the offsets of the widgets between the client area and the window, so a border
    // or margin around the client area would show here.
    EXPECT_EQ(QRect(Client->mapTo(Form.get(), QPoint(0, 0)), Client->size()), QRect(0, 0, 1026, 672))
        << "the client area fills the window";
    // The list's own bar is the list's: where the system's fonts set its 24 lines taller than it (Wine's), it
    // scrolls them.
    const auto* const Scroller = Form->findChild<QAbstractScrollArea*>("ClientScroller");
    ASSERT_NE(Scroller, nullptr);
    for (const QScrollBar* const Bar : {Scroller->horizontalScrollBar(), Scroller->verticalScrollBar()}) {
        EXPECT_FALSE(Bar->isVisible()) << "a window that fits shows no scroll bar";
    }
    // Larger than the stored size both ways, so a control tied to the right or bottom edge would
    // move.
    Form->resize(1400, 900);
    EXPECT_EQ(Form->Controls().ButtonClose->geometry(), QRect(892, 624, 120, 35)) << "a control moved on resize";
    EXPECT_EQ(Form->Controls().Panel1->geometry(), QRect(424, 16, 588, 588)) << "the panel grew on resize";
}

TEST_F(TLayoutTest, EveryControlHasItsKindParentPlaceAndCaption) {
    const auto Form = Start();
    for (const TControlCase& Case : CONTROLS) {
        SCOPED_TRACE(Case.Name);
        const auto* const Widget = Form->findChild<QWidget*>(Case.Name);
        ASSERT_NE(Widget, nullptr) << "no control named " << Case.Name;
        // The exact class is asked for: a subclass with its own meta-object would not match.
        EXPECT_STREQ(Widget->metaObject()->className(), Case.Class);
        EXPECT_EQ(Widget->parentWidget()->objectName(), QString(Case.Parent));
        EXPECT_EQ(Widget->geometry(), Case.Geometry)
            << "got " << Widget->x() << "," << Widget->y() << " " << Widget->width() << "x" << Widget->height();
        if (Case.Caption != nullptr) {
            EXPECT_EQ(Utf8(Caption(Widget)), Case.Caption);
        }
    }
}

TEST_F(TLayoutTest, TabOrderRunsFromCloseToSaveAndFocusStartsOnClose) {
    const auto Form = Start();
    const Ui::Form1& C = Form->Controls();
    EXPECT_EQ(Form->focusWidget(), C.ButtonClose) << "the focus must start on Close";
    // Tab follows the focus chain and stops at every widget that takes focus by Tab.
    std::vector<std::string> SeenNames;
    QWidget* Widget = C.ButtonClose;
    // The focus chain is a ring that also holds widgets Tab passes over, so the policy filters
    // those out and the walk ends when it is back at Close. The limit of 20 names stops a chain
    // that circles without reaching Close again.
    do {
        if ((Widget->focusPolicy() & Qt::TabFocus) != 0) {
            SeenNames.push_back(Utf8(Widget->objectName()));
        }
        Widget = Widget->nextInFocusChain();
    } while (Widget != C.ButtonClose && SeenNames.size() < 20);
    EXPECT_EQ(SeenNames, (std::vector<std::string>{"ButtonClose", "ListBox1", "ButtonLoadBitmap", "Edit1",
                                                   "ButtonSaveBitmap"}));
    EXPECT_EQ(C.Image1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(C.Panel1->focusPolicy(), Qt::NoFocus);
}

// Font A is the layout's request, Tahoma of 19 pixels; the report's own tests check that the font it is given fits.
TEST_F(TLayoutTest, FontAIsOnTheListAndTheEditOnly) {
    const auto Form = Start();
    const Ui::Form1& C = Form->Controls();
    const QFont Font = C.ListBox1->font();
    RecordProperty("report_font", Utf8(QFontInfo(Font).family() + QStringLiteral(" %1 px").arg(Font.pixelSize())));
    EXPECT_EQ(C.Edit1->font(), Font) << "the edit box and the list share their font";
    EXPECT_LE(Font.pixelSize(), 19);
    EXPECT_GE(Font.pixelSize(), 8);
    // The font is checked by name only where it is installed, because elsewhere Qt puts another in
    // its place.
    if (QFontDatabase::families().contains("Tahoma", Qt::CaseInsensitive)) {
        EXPECT_EQ(Utf8(QFontInfo(Font).family()), "Tahoma") << "where the system has Tahoma, the report uses it";
    }
    for (QWidget* const Widget : {C.ButtonClose, C.ButtonLoadBitmap, C.ButtonSaveBitmap}) {
        SCOPED_TRACE(Utf8(Widget->objectName()));
        // A widget gets its final font when it is polished, normally on first show, so this must
        // come before reading it.
        Widget->ensurePolished();
        EXPECT_EQ(Widget->font(), QApplication::font(Widget)) << "the buttons keep the toolkit's font";
    }
}

TEST_F(TLayoutTest, PanelHasARaisedOnePixelBevelAndImageShowsUnscaledFromTopLeft) {
    const auto Form = Start();
    const Ui::Form1& C = Form->Controls();
    EXPECT_EQ(C.Panel1->frameShape(), QFrame::Panel);
    EXPECT_EQ(C.Panel1->frameShadow(), QFrame::Raised);
    EXPECT_EQ(C.Panel1->frameWidth(), 1);
    // Ties the shared constant to the 588 pixels in the table: the two have to change together.
    EXPECT_EQ(C.Panel1->size(), QSize(PANEL_SIZE, PANEL_SIZE)) << "what draws for the panel elsewhere gets it wrong";
    EXPECT_EQ(C.Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_FALSE(C.Image1->hasScaledContents());
}

TEST_F(TLayoutTest, NoButtonIsDefaultAndEnterInTheEditLoadsNothing) {
    const auto Form = Start();
    const Ui::Form1& C = Form->Controls();
    // autoDefault counts too, because such a button in a dialog can become the default by taking
    // the focus.
    for (const QPushButton* Button : {C.ButtonClose, C.ButtonLoadBitmap, C.ButtonSaveBitmap}) {
        EXPECT_FALSE(Button->isDefault() || Button->autoDefault()) << Utf8(Button->objectName());
    }
    // Copied only after Start, so the list holds the not-found line from the start. A load through
    // Enter would now find the file and replace that line.
    CopySample();
    TypeName(*Form, SAMPLE);
    QTest::keyClick(C.Edit1, Qt::Key_Return);
    EXPECT_EQ(ListLines(*Form), std::vector<std::string>{"*** File:ball_01.bmp" + NOT_FOUND_TAIL})
        << "Enter must not run the load";
    EXPECT_FALSE(App.Terminated());
}

TEST_F(TLayoutTest, WindowIconHasTheSixSizes) {
    const auto Form = Start();
    const QList<QSize> Sizes = Form->windowIcon().availableSizes();
    for (const int Side : ICON_SIDES) {
        EXPECT_TRUE(Sizes.contains(QSize(Side, Side))) << "the window icon lacks " << Side << " x " << Side;
    }
    // Together with the loop this rules out extra sizes.
    EXPECT_EQ(static_cast<std::size_t>(Sizes.size()), ICON_SIDES.size());
}

TEST(IconFile, HoldsSixSquareSizesAt32BitsPerPixel) {
    const std::string Ico = ReadText(BMPV_ICON_ICO);
    // A header of 6 bytes plus 16 for each entry: six sizes need 102 bytes. The test stops here if
    // there are fewer, since the reads below index into the string.
    ASSERT_GE(Ico.size(), 6u + ICON_SIDES.size() * 16u) << "icon file too short";
    EXPECT_EQ(U16At(Ico, 0), 0u);
    EXPECT_EQ(U16At(Ico, 2), 1u) << "type 1 is an icon";
    ASSERT_EQ(U16At(Ico, 4), ICON_SIDES.size()) << "number of pictures";
    for (std::size_t Index = 0; Index < ICON_SIDES.size(); ++Index) {
        const auto Side = static_cast<std::uint32_t>(ICON_SIDES[Index]);
        SCOPED_TRACE(Side);
        const std::size_t Entry = 6 + 16 * Index;
        // One byte holds the side, so 256 is stored as 0 and smaller sides as themselves.
        const std::uint32_t Stored = Side & 0xFFu;
        EXPECT_EQ(static_cast<std::uint8_t>(Ico[Entry]), Stored);
        EXPECT_EQ(static_cast<std::uint8_t>(Ico[Entry + 1]), Stored);
        EXPECT_EQ(U16At(Ico, Entry + 6), 32u) << "bits per pixel in the directory";
        const std::uint32_t Size = U32At(Ico, Entry + 8);
        const std::uint32_t Offset = U32At(Ico, Entry + 12);
        // Added in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass. This must
        // hold before the picture's own header is read.
        ASSERT_LE(std::uint64_t{Offset} + Size, Ico.size()) << "picture lies beyond the file";
        EXPECT_EQ(U32At(Ico, Offset + 4), Side) << "DIB width";
        EXPECT_EQ(U32At(Ico, Offset + 8), 2 * Side) << "DIB height covers picture and mask";
        EXPECT_EQ(U16At(Ico, Offset + 14), 32u) << "DIB bits per pixel";
    }
    // The toolkit's own reader must take it as well, where it has one.
    if (!QImageReader::supportedImageFormats().contains("ico")) {
        // Comes after the byte checks, so these have run even where the rest is skipped.
        GTEST_SKIP() << "this Qt has no ICO reader (the static Qt for Windows is built without image format "
                        "plugins); Windows' own reader takes every size in resource_tests";
    }
    QImage Largest;
    EXPECT_TRUE(Largest.load(QString::fromUtf8(BMPV_ICON_ICO), "ICO"));
    // No size was chosen, so this is the picture the reader takes by itself.
    EXPECT_EQ(Largest.width(), 256);
}
