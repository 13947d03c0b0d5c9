#include "viewer_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>

#include "unreadable_file.h"

#ifdef BMPV_HAVE_XCB
#include "xconnection.h"
#endif

namespace {

constexpr const char* NO_FIFO = "Windows has no FIFO, and no other kind of file at a name that a write waits on";

}  // namespace

TEST_F(TViewerProcessTest, ClickingCloseEndsWithExitZeroAndWritesTheSampleReport) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    EXPECT_FALSE(fs::exists(FFolder / "ListBox1.txt")) << "written only at exit";
    ClickAt(CLOSE_X, CLOSE_Y);
    ExpectExitZero();
    const std::vector<std::string> Report = SampleReport();
    ASSERT_EQ(Report.size(), REPORT_LINE_COUNT);
    EXPECT_EQ(ListFile(), CrLfText(Report));
}

TEST_F(TViewerProcessTest, TypedNameLoadThenCloseRequestWritesTheNotFoundLine) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ClickAt(EDIT_X, EDIT_Y);
    FWindow->RetypeText("nosuch.bmp");
    ClickAt(LOAD_X, LOAD_Y);
    FWindow->RequestClose();
    ExpectExitZero();
    EXPECT_EQ(ListFile(), "*** File:nosuch.bmp not found ...\r\n");
}

TEST_F(TViewerProcessTest, FailedStartShowsTheDialogTitledByTheProgramAndEscapeEndsIt) {
    // The first load fails while the form is built.
    fs::remove(FFolder / "ball_01.bmp");
    const TUnreadableFile Sample(FFolder / "ball_01.bmp");
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(StartViewer("bmpviewer"));
    FWindow->PressEscape();
    ExpectExitZero();
    EXPECT_EQ(ListFile(), "") << "FormDestroy still runs and writes the empty list";
    EXPECT_TRUE(fs::exists(FFolder / "ListBox1.txt"));
}

// Close with a FIFO at the report's name: the exit goes on and nothing goes into the FIFO, also when a reader at
// its other end would let a write through.
class TFifoListFileTest : public TViewerProcessTest, public testing::WithParamInterface<bool> {};

TEST_P(TFifoListFileTest, DoesNotHoldUpTheExitAndGetsNothing) {
#ifdef _WIN32
    GTEST_SKIP() << NO_FIFO;
#else
    const bool WithReader = GetParam();
    const fs::path Fifo = FFolder / "ListBox1.txt";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const int Reader = WithReader ? ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(Reader >= 0, WithReader);
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ClickAt(CLOSE_X, CLOSE_Y);
    ExpectExitZero();
    if (WithReader) {
        char Byte = 0;
        EXPECT_EQ(::read(Reader, &Byte, 1), 0) << "the report went into the FIFO";
        ::close(Reader);
    }
    EXPECT_TRUE(fs::is_fifo(Fifo));
#endif
}

INSTANTIATE_TEST_SUITE_P(Readers, TFifoListFileTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& Info) {
                             return std::string(Info.param ? "WithAReader" : "WithNoReader");
                         });

TEST_F(TViewerProcessTest, SessionEndEndsLikeTheCloseBoxAndWritesTheReport) {
    if (THIS_SYSTEM != TSystem::Windows) {
        GTEST_SKIP() << "an X session ends a program by a signal, which TQuitSignalTest sends";
    }
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    FWindow->EndSession();
    ExpectExitZero();
    EXPECT_EQ(ListFile(), CrLfText(SampleReport()));
}

#ifndef _WIN32
// Windows sends a window program none of these signals; its counterpart is the session's end, above.
class TQuitSignalTest : public TViewerProcessTest, public testing::WithParamInterface<int> {};

TEST_P(TQuitSignalTest, EndsLikeTheCloseBoxAndWritesTheReport) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    FViewer->Signal(GetParam());
    ExpectExitZero();
    EXPECT_EQ(ListFile(), CrLfText(SampleReport()));
}

INSTANTIATE_TEST_SUITE_P(Signals, TQuitSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& Info) { return std::string(sigabbrev_np(Info.param)); });

// Started as some launchers and services start programs: without standard streams and without a runtime folder,
// whose warning the toolkit writes to standard error. No later open may take a stream's number.
TEST_F(TViewerProcessTest, StartedWithTheStandardStreamsClosedShowsItsWindowAndEndsOnSigterm) {
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(StartViewer("Form1", {"/bin/sh", "-c", "exec \"$0\" <&- >&- 2>&-", BMPV_VIEWER},
                                        {{"XDG_RUNTIME_DIR", std::nullopt}}));
    FViewer->Signal(SIGTERM);
    ExpectExitZero();
    EXPECT_EQ(ListFile(), CrLfText(SampleReport()));
}
#endif

#ifdef BMPV_HAVE_XCB
namespace {

// Where the frame ends up on one axis of the screen: at the stored place, moved the least distance to end on
// the screen's last pixel, or as long as the screen, the window made smaller and its content scrolled.
enum class TFit { Stored, AgainstTheEnd, Filling };

struct TPlacementCase {
    const char* Name;
    const char* Screen;
    bool WindowManager;
    TFit Across;
    TFit Down;
    const char* Scale = "1";
};

void PrintTo(const TPlacementCase& Case, std::ostream* Out) { *Out << Case.Name; }

// One axis of the frame in device pixels: Start + Lead is the client area's start, Client its length.
struct TFrameAxis {
    int Start;
    int Lead;
    int Client;
    int Trail;
    int End() const { return Start + Lead + Client + Trail; }
};

// How near the frame must come to where the fit puts it, in device pixels: exactly at scale 1; elsewhere the
// toolkit's whole logical pixels may each be half a pixel off, and the fit keeps a pixel clear on every side.
int Slack(const double Scale) { return Scale == 1 ? 0 : static_cast<int>(std::ceil(4 * Scale)); }

void ExpectFitted(const TFrameAxis& Axis, const TFit Fit, const int Screen, const int Stored, const int StoredClient,
                  const double Scale, const char* What) {
    SCOPED_TRACE(What);
    EXPECT_GE(Axis.Start, 0) << "the frame starts before the screen";
    EXPECT_LE(Axis.End(), Screen) << "the frame reaches beyond the screen";
    const int Near = Slack(Scale);
    if (Fit == TFit::Stored) {
        EXPECT_NEAR(Axis.Start, Stored * Scale, Near) << "the frame left its stored place";
    } else {
        EXPECT_GE(Axis.End(), Screen - Near) << "the frame stops short of the screen's end";
    }
    if (Fit == TFit::Filling) {
        EXPECT_LE(Axis.Start, Near) << "a window as large as the screen starts at its start";
    } else if (Scale == 1) {
        EXPECT_GE(Axis.Client, StoredClient) << "the window was made smaller than it needs";
    }
}

}  // namespace

class TPlacementProcessTest : public TViewerProcessTest, public testing::WithParamInterface<TPlacementCase> {};

TEST_P(TPlacementProcessTest, WholeFrameIsOnTheScreenAndCloseCanBeClicked) {
    const TPlacementCase& Case = GetParam();
    if (Case.WindowManager && !FindProgram("openbox")) {
        GTEST_SKIP() << "openbox is not installed (apt-get install openbox)";
    }
    const double Scale = std::stod(Case.Scale);
    ASSERT_NO_FATAL_FAILURE(StartDesktop(Case.Screen));
    const TXConnection X(FDesktop->Display());
    ASSERT_TRUE(X.Connected());
    if (Case.WindowManager) {
        // openbox on the display, once it handles requests. It names itself on the root window before it does,
        // and a window mapped in between may stay unmapped until some other event reaches it; so it is asked for a
        // frame until it answers (a request that comes before it listens reaches nobody).
        FWindowManager = std::make_unique<TChild>(std::vector<std::string>{"openbox"}, ViewerEnvironment(), FFolder);
        const xcb_window_t Probe = X.CreateProbe();
        const auto Deadline = std::chrono::steady_clock::now() + 20s;
        while (!X.FrameExtentsAnswered(Probe, 100ms)) {
            ASSERT_FALSE(FWindowManager->WaitFor(0ms)) << "openbox ended at once";
            ASSERT_LT(std::chrono::steady_clock::now(), Deadline) << "openbox did not take over within 20 s";
        }
    }
    ASSERT_NO_FATAL_FAILURE(StartViewer("Form1", {BMPV_VIEWER}, {{"QT_SCALE_FACTOR", Case.Scale}}));
    const auto Window = static_cast<xcb_window_t>(std::stoul(FWindow->Id()));
    const std::string Screen = Case.Screen;
    const int ScreenWidth = std::stoi(Screen.substr(0, Screen.find('x')));
    const int ScreenHeight = std::stoi(Screen.substr(Screen.find('x') + 1));

    // Left, right, top and bottom of the frame; the window manager may set them a little after mapping,
    // and the viewer fits its window once more when they appear.
    std::vector<std::uint32_t> Extents = X.Values(Window, "_NET_FRAME_EXTENTS");
    const auto Deadline = std::chrono::steady_clock::now() + 10s;
    while (Case.WindowManager && Extents.size() != 4 && std::chrono::steady_clock::now() < Deadline) {
        std::this_thread::sleep_for(50ms);
        Extents = X.Values(Window, "_NET_FRAME_EXTENTS");
    }
    if (!Case.WindowManager) {
        Extents.assign(4, 0);
    }
    ASSERT_EQ(Extents.size(), 4u) << "the window manager set no frame extents";
    const int Left = static_cast<int>(Extents[0]);
    const int Right = static_cast<int>(Extents[1]);
    const int Top = static_cast<int>(Extents[2]);
    const int Bottom = static_cast<int>(Extents[3]);
    if (Case.WindowManager) {
        EXPECT_GT(Top, 0) << "openbox gave the window no title bar";
    }
    // The fit after the frame appears takes a round trip through the window manager.
    std::optional<std::array<int, 4>> Client;
    const auto Inside = [&] {
        Client = X.ClientArea(Window);
        return Client && (*Client)[0] - Left >= 0 && (*Client)[0] + (*Client)[2] + Right <= ScreenWidth &&
               (*Client)[1] - Top >= 0 && (*Client)[1] + (*Client)[3] + Bottom <= ScreenHeight;
    };
    const auto FitDeadline = std::chrono::steady_clock::now() + 5s;
    while (!Inside() && std::chrono::steady_clock::now() < FitDeadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(Client);
    const auto [ClientX, ClientY, ClientWidth, ClientHeight] = *Client;
    ExpectFitted({ClientX - Left, Left, ClientWidth, Right}, Case.Across, ScreenWidth, 123, 1026, Scale, "across");
    ExpectFitted({ClientY - Top, Top, ClientHeight, Bottom}, Case.Down, ScreenHeight, 146, 672, Scale, "down");

    const bool Smaller = Case.Across == TFit::Filling || Case.Down == TFit::Filling || Scale != 1;
    if (!Smaller) {
        EXPECT_EQ(ClientWidth, 1026) << "a window that fits keeps its size";
        EXPECT_EQ(ClientHeight, 672) << "a window that fits keeps its size";
        ClickAt(CLOSE_X, CLOSE_Y);
    } else {
        // The wheel over the panel, which takes no wheel of its own, scrolls the client area down and (buttons
        // 6 and 7) across, to its end.
        Xdotool({"mousemove", "--window", FWindow->Id(), std::to_string(ClientWidth * 3 / 4), std::to_string(ClientHeight / 2)});
        Xdotool({"click", "--repeat", "12", "--delay", "20", "5"});
        Xdotool({"click", "--repeat", "12", "--delay", "20", "7"});
        std::this_thread::sleep_for(300ms);
        // Scrolled to its end, the client area's bottom-right corner is the view's, which lies a scroll bar's
        // width inside the window's where the bar shows. Close spans 14 to 134 logical pixels from the right
        // and 13 to 48 from the bottom, so a point 92 from the right and 40 from the bottom hits it whichever
        // bars show, up to bars 27 pixels wide.
        ClickAt(ClientWidth - static_cast<int>(std::lround(92 * Scale)),
                ClientHeight - static_cast<int>(std::lround(40 * Scale)));
    }
    ExpectExitZero();
    EXPECT_EQ(ListFile(), CrLfText(SampleReport())) << "Close ends the program as ever";
}

INSTANTIATE_TEST_SUITE_P(
    Screens, TPlacementProcessTest,
    testing::Values(
        TPlacementCase{"Laptop1366x768", "1366x768", false, TFit::Stored, TFit::AgainstTheEnd},
        TPlacementCase{"Laptop1280x800", "1280x800", false, TFit::Stored, TFit::AgainstTheEnd},
        TPlacementCase{"Small800x600", "800x600", false, TFit::Filling, TFit::Filling},
        TPlacementCase{"Laptop1366x768WithWindowManager", "1366x768", true, TFit::Stored, TFit::AgainstTheEnd},
        TPlacementCase{"Desktop1920x1080WithWindowManager", "1920x1080", true, TFit::Stored, TFit::Stored},
        TPlacementCase{"Small800x600WithWindowManager", "800x600", true, TFit::Filling, TFit::Filling},
        TPlacementCase{"Netbook1024x600WithWindowManager", "1024x600", true, TFit::Filling, TFit::Filling},
        // 1026 x 672 is 1283 x 840 device pixels here: the height scrolls, the width takes the bar besides.
        TPlacementCase{"Laptop1366x768AtOneAndAQuarterWithWindowManager", "1366x768", true, TFit::AgainstTheEnd,
                       TFit::Filling, "1.25"},
        // 1280 x 720 logical: the frame fits, and must not end a device pixel below the screen.
        TPlacementCase{"Desktop1920x1080AtOneAndAHalfWithWindowManager", "1920x1080", true, TFit::Stored,
                       TFit::AgainstTheEnd, "1.5"}),
    [](const testing::TestParamInfo<TPlacementCase>& Info) { return std::string(Info.param.Name); });
#endif

#ifndef _WIN32
// Windows always gives a program a desktop to show its windows on.
namespace {

struct TNoDisplayCase {
    const char* Name;
    TEnvironment Environment;
};

void PrintTo(const TNoDisplayCase& Case, std::ostream* Out) { *Out << Case.Name; }

// A display number that nothing serves on this machine.
std::string UnservedDisplay() {
    int Number = 4000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(Number))) {
        ++Number;
    }
    std::string Display = ":";
    return Display.append(std::to_string(Number));
}

}  // namespace

class TViewerWithoutDisplay : public testing::TestWithParam<TNoDisplayCase> {};

TEST_P(TViewerWithoutDisplay, SaysHowToRunItInOneLineAndExitsOne) {
    const TScratchDir Scratch;
    const fs::path& Folder = Scratch.Path();
    fs::copy_file(BMPV_SAMPLE_BMP, Folder / "ball_01.bmp");
    TEnvironment Environment{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                             {"QT_QPA_PLATFORM", std::nullopt}, {"XDG_RUNTIME_DIR", Folder.string()}};
    for (const auto& [Name, Value] : GetParam().Environment) {
        Environment[Name] = Value;
    }
    std::optional<int> Status;
    std::string Said;
    {
        TChild Viewer({BMPV_VIEWER}, Environment, Folder, {.Capture = true});
        Status = Viewer.WaitFor(30s);
        if (Status) {
            Said = Viewer.Errors();
        }
    }
    const bool Written = fs::exists(Folder / "ListBox1.txt");
    ASSERT_EQ(Status, 1) << "expected a plain exit with code 1, got " << DescribeStatus(Status);
    EXPECT_EQ(Said.rfind("bmpviewer: ", 0), 0u) << Said;
    EXPECT_NE(Said.find("xvfb-run -a"), std::string::npos) << Said;
    EXPECT_EQ(std::count(Said.begin(), Said.end(), '\n'), 1) << "one line only: " << Said;
    EXPECT_FALSE(Written) << "nothing ran, so nothing is written";
}

INSTANTIATE_TEST_SUITE_P(
    Environments, TViewerWithoutDisplay,
    testing::Values(TNoDisplayCase{"NoDisplayAtAll", {}},
                    TNoDisplayCase{"DisplayThatCannotBeReached", {{"DISPLAY", UnservedDisplay()}}},
                    TNoDisplayCase{"PlatformThatCannotBeLoaded", {{"QT_QPA_PLATFORM", "nosuch"}}}),
    [](const testing::TestParamInfo<TNoDisplayCase>& Info) { return std::string(Info.param.Name); });
#endif
