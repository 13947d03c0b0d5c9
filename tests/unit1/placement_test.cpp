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

}  // namespace
