#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <tuple>
#include <algorithm>
#include <cmath>
#include <ostream>

#include "viewer_test.h"

// These run once on each screen and scale factor that tests/form/CMakeLists.txt sets up.

namespace {

// Where the frame's top-left corner ends up, and how large the client area is; the offscreen window system
// frames the client area with 2 pixels on every side, so the stored window's frame is 1030 x 676 and starts
// at the stored 123, 146.
struct TScreenCase {
    QSize Screen;
    QPoint FrameTopLeft;
    QSize Client;
};

const TScreenCase SCREENS[] = {
    {{1920, 1080}, {123, 146}, {1026, 672}},
    // 146 + 676 would end on row 821: up by 54 to end on the last row.
    {{1366, 768}, {123, 92}, {1026, 672}},
    {{1280, 800}, {123, 124}, {1026, 672}},
    // Smaller than the frame both ways: as large as the screen, frame and all, from its top-left corner.
    {{1024, 600}, {0, 0}, {1020, 596}},
    {{800, 600}, {0, 0}, {796, 596}},
};

const TScreenCase* CaseForThisScreen() {
    const QSize Size = QGuiApplication::primaryScreen()->availableGeometry().size();
    const auto Found = std::find_if(std::begin(SCREENS), std::end(SCREENS),
                                    [&Size](const TScreenCase& Case) { return Case.Screen == Size; });
    return Found == std::end(SCREENS) ? nullptr : Found;
}

// A bitmap of W x H pixels, each a colour of its own.
struct TColourCase {
    std::int32_t Width;
    std::int32_t Height;
};

void PrintTo(const TColourCase& Case, std::ostream* Out) { *Out << Case.Width << " x " << Case.Height; }

TPixels DistinctColours(const TColourCase& Case) {
    TPixels Pixels;
    for (std::int32_t Index = 0; Index < Case.Width * Case.Height; ++Index) {
        Pixels.push_back(static_cast<std::uint8_t>(Index * 7));
        Pixels.push_back(static_cast<std::uint8_t>(Index / 3));
        Pixels.push_back(static_cast<std::uint8_t>(200 - Index / 11));
    }
    return Pixels;
}

QSet<QRgb> ColoursOf(const TPixels& Pixels) {
    QSet<QRgb> Colours;
    for (std::size_t Index = 0; Index + 2 < Pixels.size(); Index += 3) {
        Colours.insert(qRgb(Pixels[Index + 2], Pixels[Index + 1], Pixels[Index]));
    }
    return Colours;
}

// Every device pixel of the shown picture must be one of the bitmap's colours: a block scaled by a
// fractional factor would blend into its neighbours along its edges. Blocks must also have one width in
// device pixels.
void ExpectExactColours(TForm1& Form, const TPixels& Pixels) {
    const double Scale = Form.devicePixelRatioF();
    // What the window's client area shows, in device pixels, cut to the part of Image1 that the picture covers;
    // one device pixel is left out at each edge, where the label's own edge may fall inside a pixel. The whole
    // client area, also where a window smaller than it shows only part of it.
    QWidget* const Client = Form.findChild<QWidget*>("ClientArea");
    ASSERT_NE(Client, nullptr);
    const QImage Shown = Client->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QLabel* const Image1 = Form.Controls().Image1;
    const QPointF Start = QPointF(Image1->mapTo(Client, QPoint(0, 0))) * Scale;
    const QSizeF Covered = (Form.Picture().deviceIndependentSize() * Scale).boundedTo(QSizeF(Image1->size()) * Scale);
    const QRect Region(QPoint(static_cast<int>(std::ceil(Start.x())) + 1, static_cast<int>(std::ceil(Start.y())) + 1),
                       QPoint(static_cast<int>(std::floor(Start.x() + Covered.width())) - 2,
                              static_cast<int>(std::floor(Start.y() + Covered.height())) - 2));
    ASSERT_FALSE(Region.isEmpty());

    const QSet<QRgb> Expected = ColoursOf(Pixels);
    QSet<QRgb> Seen;
    int Foreign = 0;
    for (int Y = Region.top(); Y <= Region.bottom(); ++Y) {
        for (int X = Region.left(); X <= Region.right(); ++X) {
            const QRgb Colour = Shown.pixel(X, Y);
            Seen.insert(Colour);
            Foreign += Expected.contains(Colour) ? 0 : 1;
        }
    }
    EXPECT_EQ(Foreign, 0) << "pixels whose colour is not in the bitmap, at scale " << Scale;
    EXPECT_EQ(Seen.size(), Expected.size()) << "colours seen, at scale " << Scale;

    // All runs of one colour along a row, but the clipped first and last, are equally long.
    std::vector<int> Runs{1};
    for (int X = Region.left() + 1; X <= Region.right(); ++X) {
        if (Shown.pixel(X, Region.top()) == Shown.pixel(X - 1, Region.top())) {
            ++Runs.back();
        } else {
            Runs.push_back(1);
        }
    }
    ASSERT_GE(Runs.size(), 3u);
    const std::vector<int> Inner(Runs.begin() + 1, Runs.end() - 1);
    EXPECT_TRUE(std::all_of(Inner.begin(), Inner.end(), [&Inner](const int Run) { return Run == Inner.front(); }))
        << "block widths differ along a row, at scale " << Scale;
}

}  // namespace

class TScreenTest : public TViewerTest {};

TEST_F(TScreenTest, WindowIsMovedTheLeastDistanceThatFitsItsFrameOnTheScreen) {
    const TScreenCase* const Case = CaseForThisScreen();
    const QSize Screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    ASSERT_NE(Case, nullptr) << "no expectation for a " << Screen.width() << " x " << Screen.height() << " screen";
    const auto Form = Start();
    QCoreApplication::processEvents();
    const QRect Frame = Form->frameGeometry();
    EXPECT_EQ(Frame.topLeft(), Case->FrameTopLeft) << "got " << Frame.x() << ", " << Frame.y();
    EXPECT_EQ(Form->size(), Case->Client) << "got " << Form->width() << " x " << Form->height();
    EXPECT_EQ(Frame.size(), Case->Client.grownBy(QMargins(2, 2, 2, 2))) << "the window system's frame is part of the fit";
}

// Where the window is smaller than its client area, that scrolls: the scroll bars reach all of it, and Tab
// brings each control it stops at into view.
TEST_F(TScreenTest, EveryControlCanBeReachedWithTheMouseAndTheKeyboard) {
    const auto Form = Start();
    QCoreApplication::processEvents();
    const QRect Available = Form->screen()->availableGeometry();
    EXPECT_TRUE(Available.contains(Form->frameGeometry())) << "the frame reaches beyond the screen";
    const auto* const Scroller = Form->findChild<QScrollArea*>();
    ASSERT_NE(Scroller, nullptr);
    const QWidget* const Viewport = Scroller->viewport();
    const QSize Content(1026, 672);
    const bool Smaller = Form->width() < Content.width() || Form->height() < Content.height();
    for (const auto& [Bar, Length, Shown] :
         {std::tuple(Scroller->horizontalScrollBar(), Content.width(), Viewport->width()),
          std::tuple(Scroller->verticalScrollBar(), Content.height(), Viewport->height())}) {
        EXPECT_EQ(Bar->minimum(), 0);
        EXPECT_EQ(Bar->maximum(), std::max(0, Length - Shown)) << "the bar does not reach the end of the client area";
        EXPECT_EQ(Bar->isVisible(), Bar->maximum() > 0);
    }
    EXPECT_EQ(Scroller->horizontalScrollBar()->isVisible() || Scroller->verticalScrollBar()->isVisible(), Smaller);

    const auto InView = [Viewport](const QWidget* const Control) {
        return Viewport->rect().contains(QRect(Control->mapTo(Viewport, QPoint(0, 0)), Control->size()));
    };
    const Ui::Form1& C = Form->Controls();
    Scroller->horizontalScrollBar()->setValue(Scroller->horizontalScrollBar()->maximum());
    Scroller->verticalScrollBar()->setValue(Scroller->verticalScrollBar()->maximum());
    EXPECT_TRUE(InView(C.ButtonClose)) << "scrolled to the end, Close is in view";
    EXPECT_TRUE(InView(C.ButtonSaveBitmap)) << "scrolled to the end, Save Bitmap is in view";
    Scroller->horizontalScrollBar()->setValue(0);
    Scroller->verticalScrollBar()->setValue(0);
    EXPECT_TRUE(InView(C.Edit1) && InView(C.ButtonLoadBitmap)) << "scrolled back, the top-left controls are in view";

    std::vector<std::string> Reached;
    for (int Step = 0; Step < 5; ++Step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* const Focus = QApplication::focusWidget();
        ASSERT_NE(Focus, nullptr);
        Reached.push_back(Utf8(Focus->objectName()));
        EXPECT_TRUE(Focus == C.ListBox1 ? Viewport->rect().intersects(QRect(Focus->mapTo(Viewport, QPoint(0, 0)),
                                                                          Focus->size()))
                                        : InView(Focus))
            << Reached.back() << " has the focus out of view";
    }
    EXPECT_EQ(Reached, (std::vector<std::string>{"ListBox1", "ButtonLoadBitmap", "Edit1", "ButtonSaveBitmap",
                                                 "ButtonClose"}));
}

TEST_F(TScreenTest, WindowTheUserMovesStaysWhereTheUserPutIt) {
    const auto Form = Start();
    QCoreApplication::processEvents();
    const QPoint PartlyOff(1200, 500);
    Form->move(PartlyOff);
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->frameGeometry().topLeft(), PartlyOff);
}

class TExactColourTest : public TViewerTest, public testing::WithParamInterface<TColourCase> {};

TEST_P(TExactColourTest, EveryShownPixelOfThePictureIsABitmapColour) {
    const TPixels Pixels = DistinctColours(GetParam());
    WriteBytes("colours.bmp", BuildBmp({.biWidth = GetParam().Width, .biHeight = GetParam().Height}, Pixels));
    const auto Form = Start();
    ASSERT_DOUBLE_EQ(Form->devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble())
        << "the scale factor did not take effect";
    TypeName(*Form, "colours.bmp");
    Click(Form->Controls().ButtonLoadBitmap);
    ExpectExactColours(*Form, Pixels);
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, TExactColourTest, testing::Values(TColourCase{5, 3}, TColourCase{49, 33}));

// Run at each scale factor too: at a whole factor the picture has the size it has at 1, each of its pixels a
// block of factor x factor device pixels; at a fractional factor it fills the panel's whole device pixels.
class TPictureScaleTest : public TViewerTest {};

TEST_F(TPictureScaleTest, AtAWholeFactorThePictureKeepsItsSizeAtOne) {
    WriteBytes(SAMPLE, BuildBmp({.biWidth = 100, .biHeight = 50}, DistinctColours({100, 50})));
    const auto Form = Start();
    const double Scale = Form->devicePixelRatioF();
    ASSERT_DOUBLE_EQ(Scale, qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble());
    const QImage& Picture = Form->Picture();
    if (Scale != std::floor(Scale)) {
        const int Panel = static_cast<int>(std::floor(588 * Scale));
        EXPECT_EQ(Picture.size(), QSize(Panel / 100 * 100, Panel / 50 * 50));
        return;
    }
    const auto Factor = static_cast<int>(Scale);
    EXPECT_EQ(Picture.deviceIndependentSize(), QSizeF(500, 550)) << "5 x 11 blocks, as at scale 1";
    ASSERT_EQ(Picture.size(), QSize(500 * Factor, 550 * Factor));
    const QImage AtOne = ExpectedPicture(*Form, {SAMPLE});
    ASSERT_EQ(AtOne.size(), QSize(500, 550));
    int Differ = 0;
    for (int Y = 0; Y < Picture.height(); ++Y) {
        for (int X = 0; X < Picture.width(); ++X) {
            Differ += Picture.pixel(X, Y) == AtOne.pixel(X / Factor, Y / Factor) ? 0 : 1;
        }
    }
    EXPECT_EQ(Differ, 0) << "device pixels that are not their logical pixel's colour";
}

// Run on two screens side by side: the one that holds the stored place at a device pixel ratio of 1.5,
// the primary screen at its left at 1.
class TScreenChangeTest : public TViewerTest {};

TEST_F(TScreenChangeTest, PictureIsDrawnAgainAtTheScaleOfTheScreenTheWindowIsOn) {
    QScreen* const Plain = QGuiApplication::primaryScreen();
    QScreen* const Scaled = QGuiApplication::screenAt(QPoint(123, 146));
    ASSERT_NE(Scaled, nullptr);
    ASSERT_DOUBLE_EQ(Plain->devicePixelRatio(), 1.0);
    ASSERT_DOUBLE_EQ(Scaled->devicePixelRatio(), 1.5);
    const TPixels Pixels = DistinctColours({5, 3});
    WriteBytes(SAMPLE, BuildBmp({.biWidth = 5, .biHeight = 3}, Pixels));
    const auto Form = Start();
    ASSERT_EQ(Form->screen(), Scaled);
    EXPECT_DOUBLE_EQ(Form->Picture().devicePixelRatio(), 1.5);
    ExpectExactColours(*Form, Pixels);

    Form->move(Plain->geometry().topLeft() + QPoint(40, 40));
    QCoreApplication::processEvents();
    ASSERT_EQ(Form->screen(), Plain);
    EXPECT_DOUBLE_EQ(Form->Picture().devicePixelRatio(), 1.0);
    ExpectExactColours(*Form, Pixels);
    EXPECT_EQ(ListLines(*Form), ExpectedReport({SAMPLE})) << "only the picture is drawn again";
}
