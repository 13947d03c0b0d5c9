#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "report.h"

#ifdef BMPV_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The child's environment: a value, or std::nullopt to remove the variable.
using TEnvironment = std::map<std::string, std::optional<std::string>>;

// A child process that is ended and reaped when this object goes, if it has not ended by then.
class TChild {
public:
    TChild(const std::vector<std::string>& Arguments, const TEnvironment& Environment, const fs::path& Folder,
           const int KeepFd = -1, const bool CaptureOutput = false) {
        int Output[2] = {-1, -1};
        if (CaptureOutput && ::pipe(Output) != 0) {
            throw std::runtime_error("pipe failed");
        }
        FPid = ::fork();
        if (FPid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (FPid == 0) {
            RunChild(Arguments, Environment, Folder, KeepFd, Output);
        }
        if (CaptureOutput) {
            ::close(Output[1]);
            FOutput = Output[0];
        }
    }
    ~TChild() {
        if (FOutput >= 0) {
            ::close(FOutput);
        }
        if (!FStatus) {
            ::kill(FPid, SIGTERM);
            if (!WaitFor(5s)) {
                ::kill(FPid, SIGKILL);
                WaitFor(5s);
            }
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // The wait status once the child has ended within the time given.
    std::optional<int> WaitFor(const std::chrono::milliseconds Timeout) {
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        while (!FStatus) {
            int Status = 0;
            if (::waitpid(FPid, &Status, WNOHANG) == FPid) {
                FStatus = Status;
            } else if (std::chrono::steady_clock::now() >= Deadline) {
                break;
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        return FStatus;
    }

    std::string ReadAllOutput() {
        std::string Text;
        char Buffer[512];
        ssize_t Count = 0;
        while ((Count = ::read(FOutput, Buffer, sizeof Buffer)) > 0) {
            Text.append(Buffer, static_cast<std::size_t>(Count));
        }
        return Text;
    }

private:
    [[noreturn]] static void RunChild(const std::vector<std::string>& Arguments, const TEnvironment& Environment,
                                      const fs::path& Folder, const int KeepFd, const int Output[2]) {
        if (Output[1] >= 0) {
            ::dup2(Output[1], STDOUT_FILENO);
            ::close(Output[0]);
            ::close(Output[1]);
        }
        if (KeepFd >= 0) {
            ::fcntl(KeepFd, F_SETFD, 0);
        }
        for (const auto& [Name, Value] : Environment) {
            if (Value) {
                ::setenv(Name.c_str(), Value->c_str(), 1);
            } else {
                ::unsetenv(Name.c_str());
            }
        }
        if (::chdir(Folder.c_str()) != 0) {
            ::_exit(126);
        }
        std::vector<char*> Argv;
        for (const std::string& Argument : Arguments) {
            Argv.push_back(const_cast<char*>(Argument.c_str()));
        }
        Argv.push_back(nullptr);
        ::execvp(Argv[0], Argv.data());
        ::_exit(127);
    }

    pid_t FPid = -1;
    int FOutput = -1;
    std::optional<int> FStatus;
};

std::optional<fs::path> FindProgram(const std::string& Name) {
    const char* const Path = std::getenv("PATH");
    std::string Folders = Path != nullptr ? Path : "/usr/bin:/bin";
    std::size_t Start = 0;
    while (Start <= Folders.size()) {
        const std::size_t End = std::min(Folders.find(':', Start), Folders.size());
        const fs::path Candidate = fs::path(Folders.substr(Start, End - Start)) / Name;
        if (::access(Candidate.c_str(), X_OK) == 0) {
            return Candidate;
        }
        Start = End + 1;
    }
    return std::nullopt;
}

std::string ReadBytes(const fs::path& Path) {
    std::ifstream File(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

std::string CrLfText(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines) {
        Text += Line + "\r\n";
    }
    return Text;
}

std::string DescribeStatus(const std::optional<int> Status) {
    if (!Status) {
        return "still running";
    }
    if (WIFEXITED(*Status)) {
        return "exit code " + std::to_string(WEXITSTATUS(*Status));
    }
    if (WIFSIGNALED(*Status)) {
        return std::string("killed by signal ") + ::strsignal(WTERMSIG(*Status));
    }
    return "status " + std::to_string(*Status);
}

// Window coordinates of the controls' centres, from the stored layout.
constexpr int CLOSE_X = 892 + 60;
constexpr int CLOSE_Y = 624 + 17;
constexpr int LOAD_X = 288 + 60;
constexpr int LOAD_Y = 16 + 17;
constexpr int EDIT_X = 8 + 132;
constexpr int EDIT_Y = 16 + 15;

class TViewerProcessTest : public testing::Test {
protected:
    void SetUp() override {
        if (!FindProgram("Xvfb")) {
            GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb): the process test needs a display to run "
                            "the viewer on";
        }
        ASSERT_TRUE(FindProgram("xdotool")) << "xdotool is needed to click in the viewer (apt-get install xdotool)";
        std::string Template = (fs::temp_directory_path() / "app_tests_XXXXXX").string();
        ASSERT_NE(::mkdtemp(Template.data()), nullptr);
        FFolder = Template;
        StartXvfb();
        fs::copy_file(BMPV_SAMPLE_BMP, FFolder / "ball_01.bmp");
    }

    void TearDown() override {
        FViewer.reset();
        FXvfb.reset();
        if (!FFolder.empty()) {
            std::error_code Ignored;
            fs::remove_all(FFolder, Ignored);
        }
    }

    // Xvfb picks a free display itself and names it on the descriptor we hand it.
    void StartXvfb() {
        int Ready[2];
        ASSERT_EQ(::pipe2(Ready, O_CLOEXEC), 0);
        FXvfb = std::make_unique<TChild>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(Ready[1]), "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp"},
            TEnvironment{}, FFolder, Ready[1]);
        ::close(Ready[1]);
        std::string Number;
        pollfd Wait{Ready[0], POLLIN, 0};
        char Char = 0;
        while (::poll(&Wait, 1, 20000) > 0 && ::read(Ready[0], &Char, 1) == 1 && Char != '\n') {
            Number += Char;
        }
        ::close(Ready[0]);
        ASSERT_FALSE(Number.empty()) << "Xvfb did not report its display within 20 s";
        FDisplay = ":" + Number;
    }

    TEnvironment ViewerEnvironment() const {
        return {{"DISPLAY", FDisplay},
                {"QT_QPA_PLATFORM", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"XDG_RUNTIME_DIR", FFolder.string()},
                // Only read by a sanitizer build of the viewer.
                {"LSAN_OPTIONS", "suppressions=" BMPV_LSAN_SUPPRESSIONS ":print_suppressions=0"}};
    }

    void StartViewer(const std::string& Title = "Form1") {
        FViewer = std::make_unique<TChild>(std::vector<std::string>{BMPV_VIEWER}, ViewerEnvironment(), FFolder);
        const auto Deadline = std::chrono::steady_clock::now() + 30s;
        while (FWindow.empty() && std::chrono::steady_clock::now() < Deadline) {
            ASSERT_FALSE(FViewer->WaitFor(0ms)) << "the viewer ended before its window appeared: "
                                                << DescribeStatus(FViewer->WaitFor(0ms));
            TChild Search({"xdotool", "search", "--onlyvisible", "--name", "^" + Title + "$"}, ViewerEnvironment(),
                          FFolder, -1, true);
            const std::string Found = Search.ReadAllOutput();
            Search.WaitFor(10s);
            FWindow = Found.substr(0, Found.find('\n'));
            if (FWindow.empty()) {
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_FALSE(FWindow.empty()) << "no visible window titled " << Title << " within 30 s";
        // Mapped is not yet painted and ready for input.
        std::this_thread::sleep_for(500ms);
    }

    void Xdotool(std::vector<std::string> Arguments) {
        Arguments.insert(Arguments.begin(), "xdotool");
        TChild Tool(Arguments, ViewerEnvironment(), FFolder);
        const std::optional<int> Status = Tool.WaitFor(10s);
        ASSERT_TRUE(Status && WIFEXITED(*Status) && WEXITSTATUS(*Status) == 0)
            << Arguments[1] << " failed: " << DescribeStatus(Status);
    }

    void ClickAt(const int X, const int Y) {
        Xdotool({"mousemove", "--window", FWindow, std::to_string(X), std::to_string(Y)});
        Xdotool({"click", "1"});
        std::this_thread::sleep_for(200ms);
    }

    void ExpectExitZero() {
        const std::optional<int> Status = FViewer->WaitFor(30s);
        EXPECT_TRUE(Status && WIFEXITED(*Status) && WEXITSTATUS(*Status) == 0)
            << "expected exit code 0, got " << DescribeStatus(Status);
    }

    std::string ListFile() const { return ReadBytes(FFolder / "ListBox1.txt"); }

    // Close with a FIFO at the report's name: the exit goes on and nothing goes into the FIFO, also when a
    // reader at its other end would let a write through.
    void EndWithAFifoAtTheListFile(const bool WithReader) {
        const fs::path Fifo = FFolder / "ListBox1.txt";
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
        const int Reader = WithReader ? ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ(Reader >= 0, WithReader);
        ASSERT_NO_FATAL_FAILURE(StartViewer());
        ClickAt(CLOSE_X, CLOSE_Y);
        ExpectExitZero();
        if (WithReader) {
            char Byte = 0;
            EXPECT_EQ(::read(Reader, &Byte, 1), 0) << "the report went into the FIFO";
            ::close(Reader);
        }
        EXPECT_TRUE(fs::is_fifo(Fifo));
    }

    fs::path FFolder;
    std::string FDisplay;
    std::string FWindow;
    std::unique_ptr<TChild> FXvfb;
    std::unique_ptr<TChild> FViewer;
};

std::vector<std::string> SampleReport() {
    TBitmap Bitmap;
    EXPECT_TRUE(Bitmap.LoadFromFile(BMPV_SAMPLE_BMP)) << "the built sample does not load";
    return HeaderReportLines(Bitmap);
}

}  // namespace

TEST_F(TViewerProcessTest, ClickingCloseEndsWithExitZeroAndWritesTheSampleReport) {
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    EXPECT_FALSE(fs::exists(FFolder / "ListBox1.txt")) << "written only at exit";
    ClickAt(CLOSE_X, CLOSE_Y);
    ExpectExitZero();
    const std::vector<std::string> Report = SampleReport();
    ASSERT_EQ(Report.size(), 24u);
    EXPECT_EQ(ListFile(), CrLfText(Report));
}

TEST_F(TViewerProcessTest, TypedNameLoadThenCloseRequestWritesTheNotFoundLine) {
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ClickAt(EDIT_X, EDIT_Y);
    Xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    Xdotool({"type", "--delay", "20", "nosuch.bmp"});
    ClickAt(LOAD_X, LOAD_Y);
#ifdef BMPV_HAVE_XCB
    // What a window manager sends for the close box, Alt+F4 or the system menu's Close.
    xcb_connection_t* const Connection = xcb_connect(FDisplay.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(Connection), 0) << "cannot reach " << FDisplay;
    const auto Atom = [Connection](const char* Name) {
        xcb_intern_atom_reply_t* const Reply = xcb_intern_atom_reply(
            Connection, xcb_intern_atom(Connection, 0, static_cast<std::uint16_t>(std::strlen(Name)), Name), nullptr);
        const xcb_atom_t Result = Reply != nullptr ? Reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(Reply);
        return Result;
    };
    xcb_client_message_event_t Event{};
    Event.response_type = XCB_CLIENT_MESSAGE;
    Event.format = 32;
    Event.window = static_cast<xcb_window_t>(std::stoul(FWindow));
    Event.type = Atom("WM_PROTOCOLS");
    Event.data.data32[0] = Atom("WM_DELETE_WINDOW");
    Event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(Connection, 0, Event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&Event));
    // A round trip before hanging up: the server may drop requests it has not read from a closed connection.
    std::free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
    xcb_disconnect(Connection);
#else
    // Without xcb the request cannot be sent from here; the Close button is the same request.
    ClickAt(CLOSE_X, CLOSE_Y);
#endif
    ExpectExitZero();
    EXPECT_EQ(ListFile(), "*** File:nosuch.bmp not found ...\r\n");
}

TEST_F(TViewerProcessTest, FailedStartShowsTheDialogTitledByTheProgramAndEscapeEndsIt) {
    // A FIFO exists but cannot be read as a file, so the first load fails while the form is built.
    fs::remove(FFolder / "ball_01.bmp");
    ASSERT_EQ(::mkfifo((FFolder / "ball_01.bmp").c_str(), 0600), 0);
    ASSERT_NO_FATAL_FAILURE(StartViewer("bmpviewer"));
    Xdotool({"mousemove", "--window", FWindow, "20", "20"});
    Xdotool({"key", "Escape"});
    ExpectExitZero();
    EXPECT_EQ(ListFile(), "") << "FormDestroy still runs and writes the empty list";
    EXPECT_TRUE(fs::exists(FFolder / "ListBox1.txt"));
}

TEST_F(TViewerProcessTest, AFifoAtTheListFileNameWithNoReaderDoesNotHoldUpTheExit) {
    EndWithAFifoAtTheListFile(false);
}

TEST_F(TViewerProcessTest, AFifoAtTheListFileNameWithAReaderGetsNothing) { EndWithAFifoAtTheListFile(true); }

TEST(TViewerWithoutDisplay, SaysSoInsteadOfAborting) {
    std::string Template = (fs::temp_directory_path() / "app_tests_XXXXXX").string();
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    const fs::path Folder = Template;
    fs::copy_file(BMPV_SAMPLE_BMP, Folder / "ball_01.bmp");
    std::optional<int> Status;
    {
        TChild Viewer({BMPV_VIEWER},
                      {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}},
                      Folder);
        Status = Viewer.WaitFor(30s);
    }
    const bool Written = fs::exists(Folder / "ListBox1.txt");
    fs::remove_all(Folder);
    ASSERT_TRUE(Status && WIFEXITED(*Status)) << "expected a plain exit, got " << DescribeStatus(Status);
    EXPECT_NE(WEXITSTATUS(*Status), 0) << "a missing display must not look like success";
    EXPECT_FALSE(Written) << "nothing ran, so nothing is written";
}
