#include "viewer_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>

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
#endif

#ifdef BMPV_HAVE_XCB
namespace {

// Where the frame's top-left corner must end up on one screen; the frame is the client area alone where no
// window manager runs.
enum class TExpectedTop { Stored, AgainstTheBottom, AtTheTop };

struct TPlacementCase {
    const char* Name;
    const char* Screen;
    bool WindowManager;
    int FrameLeft;
    TExpectedTop FrameTop;
};

void PrintTo(const TPlacementCase& Case, std::ostream* Out) { *Out << Case.Name; }

}  // namespace

class TPlacementProcessTest : public TViewerProcessTest, public testing::WithParamInterface<TPlacementCase> {};

TEST_P(TPlacementProcessTest, WholeFrameIsOnTheScreenMovedTheLeastDistance) {
    const TPlacementCase& Case = GetParam();
    if (Case.WindowManager && !FindProgram("openbox")) {
        GTEST_SKIP() << "openbox is not installed (apt-get install openbox)";
    }
    ASSERT_NO_FATAL_FAILURE(StartDesktop(Case.Screen));
    const TXConnection X(FDesktop->Display());
    ASSERT_TRUE(X.Connected());
    if (Case.WindowManager) {
        // openbox on the display, once it manages windows.
        FWindowManager = std::make_unique<TChild>(std::vector<std::string>{"openbox"}, ViewerEnvironment(), FFolder);
        const auto Deadline = std::chrono::steady_clock::now() + 20s;
        while (X.Values(X.Root(), "_NET_SUPPORTING_WM_CHECK").empty()) {
            ASSERT_FALSE(FWindowManager->WaitFor(0ms)) << "openbox ended at once";
            ASSERT_LT(std::chrono::steady_clock::now(), Deadline) << "openbox did not take over within 20 s";
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    const auto Window = static_cast<xcb_window_t>(std::stoul(FWindow->Id()));
    const std::string Screen = Case.Screen;
    const int ScreenWidth = std::stoi(Screen.substr(0, Screen.find('x')));
    const int ScreenHeight = std::stoi(Screen.substr(Screen.find('x') + 1));

    // Left, right, top and bottom of the frame; the window manager may set them a little after mapping,
    // and the viewer moves its window once more when they appear.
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
    const int FrameHeight = Top + 672 + Bottom;
    const int ExpectedTop = Case.FrameTop == TExpectedTop::Stored             ? 146
                            : Case.FrameTop == TExpectedTop::AgainstTheBottom ? ScreenHeight - FrameHeight
                                                                              : 0;
    // The move after the frame appears takes a round trip through the window manager.
    std::optional<std::array<int, 4>> Client;
    const auto Settled = [&] {
        Client = X.ClientArea(Window);
        return Client && (*Client)[0] - Left == Case.FrameLeft && (*Client)[1] - Top == ExpectedTop;
    };
    const auto MoveDeadline = std::chrono::steady_clock::now() + 5s;
    while (!Settled() && std::chrono::steady_clock::now() < MoveDeadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(Client);
    const auto [ClientX, ClientY, ClientWidth, ClientHeight] = *Client;
    EXPECT_EQ(ClientX - Left, Case.FrameLeft) << "frame's left edge";
    EXPECT_EQ(ClientY - Top, ExpectedTop) << "frame's top edge";
    EXPECT_EQ(ClientWidth, 1026) << "moved, never resized";
    EXPECT_EQ(ClientHeight, 672) << "moved, never resized";
    if (ScreenWidth >= Left + 1026 + Right && ScreenHeight >= FrameHeight) {
        EXPECT_LE(ClientX + 1026 + Right, ScreenWidth) << "the frame reaches beyond the right edge";
        EXPECT_LE(ClientY + 672 + Bottom, ScreenHeight) << "the frame reaches below the bottom edge";
        // Close is on the screen, where the user can click it.
        ClickAt(CLOSE_X, CLOSE_Y);
    } else {
        FWindow->RequestClose();
    }
    ExpectExitZero();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, TPlacementProcessTest,
    testing::Values(TPlacementCase{"Laptop1366x768", "1366x768", false, 123, TExpectedTop::AgainstTheBottom},
                    TPlacementCase{"Laptop1280x800", "1280x800", false, 123, TExpectedTop::AgainstTheBottom},
                    TPlacementCase{"Small800x600", "800x600", false, 0, TExpectedTop::AtTheTop},
                    TPlacementCase{"Laptop1366x768WithWindowManager", "1366x768", true, 123,
                                   TExpectedTop::AgainstTheBottom},
                    TPlacementCase{"Desktop1920x1080WithWindowManager", "1920x1080", true, 123,
                                   TExpectedTop::Stored}),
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
