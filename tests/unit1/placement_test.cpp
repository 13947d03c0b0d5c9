#include "placement.h"

#include <ostream>

#include <gtest/gtest.h>

namespace {

// The window's frame at its stored place: a 1026 x 672 client area under a 24-pixel title bar with
// 4-pixel borders.
const QRect STORED_FRAME(123 - 4, 146 - 24, 1026 + 8, 672 + 28);

struct TPlacementCase {
    const char* Name;
    QRect Frame;
    QRect Available;
    QPoint TopLeft;
};

void PrintTo(const TPlacementCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Placement : public testing::TestWithParam<TPlacementCase> {};

TEST_P(Placement, MovesTheFrameTheLeastDistanceThatFitsIt) {
    const TPlacementCase& Case = GetParam();
    const QPoint TopLeft = FittedFrameTopLeft(Case.Frame, Case.Available);
    EXPECT_EQ(TopLeft, Case.TopLeft) << "got " << TopLeft.x() << ", " << TopLeft.y();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, Placement,
    testing::Values(
        // 146 - 24 + 700 reaches 822: up by 54 to end on the last row, 767.
        TPlacementCase{"Laptop1366x768", STORED_FRAME, {0, 0, 1366, 768}, {119, 68}},
        TPlacementCase{"Laptop1280x800", STORED_FRAME, {0, 0, 1280, 800}, {119, 100}},
        TPlacementCase{"Desktop1920x1080FitsWhereItIs", STORED_FRAME, {0, 0, 1920, 1080}, {119, 122}},
        TPlacementCase{"Small800x600SmallerBothWays", STORED_FRAME, {0, 0, 800, 600}, {0, 0}},
        // A 32-pixel panel at the top and a 48-pixel dock at the left of a 1366 x 768 screen.
        TPlacementCase{"PanelAndDockTakeTheirShare", STORED_FRAME, {48, 32, 1318, 736}, {119, 68}},
        TPlacementCase{"AreaShorterOnlyKeepsTheLeft", STORED_FRAME, {0, 0, 1920, 600}, {119, 0}},
        TPlacementCase{"AreaNarrowerOnlyKeepsTheTop", STORED_FRAME, {0, 0, 1000, 1080}, {0, 122}},
        TPlacementCase{"ExactFitStaysAtTheAreaStart", {0, 0, 1034, 700}, {0, 0, 1034, 700}, {0, 0}},
        TPlacementCase{"AboveAndLeftOfTheAreaMovesIn", {-50, -20, 1034, 700}, {0, 0, 1920, 1080}, {0, 0}},
        TPlacementCase{"BeyondTheRightMovesBack", {1500, 300, 1034, 700}, {0, 0, 1920, 1080}, {886, 300}},
        TPlacementCase{"SecondScreenLeftOfThePrimary", {-1300, 500, 1034, 700}, {-1280, 0, 1280, 1024},
                       {-1280, 324}},
        TPlacementCase{"AreaBelowTheScreenTop", {119, 122, 1034, 700}, {0, 1080, 1920, 1080}, {119, 1080}}),
    [](const testing::TestParamInfo<TPlacementCase>& Info) { return std::string(Info.param.Name); });

// The client area for the stored window (frame at 123, 146; client 1026 x 672), mostly under a 24-pixel title
// bar with 4-pixel borders, with 16-pixel scroll bars.
const QPoint STORED_PLACE(123, 146);
const QSize STORED_SIZE(1026, 672);
const QMargins TITLE_AND_BORDERS(4, 24, 4, 4);
const QSize BARS(16, 16);

struct TFitCase {
    const char* Name;
    QMargins Frame;
    QRect Available;
    double Ratio;
    QRect Client;
};

void PrintTo(const TFitCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ClientFit : public testing::TestWithParam<TFitCase> {};

TEST_P(ClientFit, KeepsTheStoredSizeWhereItFitsAndIsJustSmallEnoughWhereNot) {
    const TFitCase& Case = GetParam();
    const QRect Client = FittedClientArea(STORED_PLACE, STORED_SIZE, Case.Frame, Case.Available, Case.Ratio, BARS);
    EXPECT_EQ(Client, Case.Client) << "got " << Client.x() << ", " << Client.y() << ", " << Client.width() << " x "
                                   << Client.height();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ClientFit,
    testing::Values(
        TFitCase{"Desktop1920x1080StaysAsStored", TITLE_AND_BORDERS, {0, 0, 1920, 1080}, 1, {127, 170, 1026, 672}},
        TFitCase{"Laptop1366x768OnlyMoves", TITLE_AND_BORDERS, {0, 0, 1366, 768}, 1, {127, 92, 1026, 672}},
        TFitCase{"ExactFitStays", TITLE_AND_BORDERS, {0, 0, 1034, 700}, 1, {4, 24, 1026, 672}},
        // Room 1026 x 671: the vertical bar takes 16 of the width, which then scrolls too.
        TFitCase{"OnePixelTooLowScrollsBothWays", TITLE_AND_BORDERS, {0, 0, 1034, 699}, 1, {4, 24, 1026, 671}},
        TFitCase{"Small800x600FillsTheScreen", TITLE_AND_BORDERS, {0, 0, 800, 600}, 1, {4, 24, 792, 572}},
        TFitCase{"Netbook1024x600FillsTheScreen", TITLE_AND_BORDERS, {0, 0, 1024, 600}, 1, {4, 24, 1016, 572}},
        // Only the height scrolls, so the width takes the vertical bar besides the stored 1026.
        TFitCase{"ShorterOnlyWidensForTheBar", TITLE_AND_BORDERS, {0, 0, 1920, 600}, 1, {127, 24, 1042, 572}},
        TFitCase{"NarrowerOnlyDeepensForTheBar", TITLE_AND_BORDERS, {0, 0, 1000, 1080}, 1, {4, 170, 992, 688}},
        TFitCase{"PanelAtTheTopTakesItsShare", TITLE_AND_BORDERS, {0, 32, 1024, 568}, 1, {4, 56, 1016, 540}},
        TFitCase{"NoFrameNoWindowManager", {}, {0, 0, 800, 600}, 1, {0, 0, 800, 600}},
        TFitCase{"AreaSmallerThanTheFrameKeepsAPixel", TITLE_AND_BORDERS, {0, 0, 6, 20}, 1, {4, 24, 1, 1}},
        // 1920 x 1080 at 1.5: 1280 x 720 logical; openbox's frame (left 1, right 1, top 20, bottom 5 device
        // pixels) rounds to 1, 1, 13 and 3, and is taken as 2, 2, 14 and 4 in an area of 1, 1, 1278 x 718: its
        // bottom at 43 + 672 + 4 = 719, which puts the frame's bottom at about 65 + 1008 + 5 = 1078 device pixels.
        TFitCase{"Desktop1920x1080AtOneAndAHalfKeepsClearOfTheBottom", {1, 13, 1, 3}, {0, 0, 1280, 720}, 1.5,
                 {124, 43, 1026, 672}},
        // 1366 x 768 at 1.25: 1093 x 614 logical, rounded up from 1092.8 x 614.4.
        TFitCase{"Laptop1366x768AtOneAndAQuarterScrollsDown", {1, 16, 1, 4}, {0, 0, 1093, 614}, 1.25,
                 {48, 18, 1042, 590}}),
    [](const testing::TestParamInfo<TFitCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
