#pragma once

// The built viewer as a child process on an X server of the test's own, driven as a user would drive it.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "formtext.h"
#include "list_file.h"
#include "report.h"
#include "scratch_dir.h"

#ifdef BMPV_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef BMPV_HAVE_XCB
// A connection of our own to the test's X server, to see the viewer's window as a window manager does.
class TXConnection {
public:
    explicit TXConnection(const std::string& Display) : FConnection(xcb_connect(Display.c_str(), nullptr)) {}
    ~TXConnection() { xcb_disconnect(FConnection); }
    TXConnection(const TXConnection&) = delete;
    TXConnection& operator=(const TXConnection&) = delete;

    bool Connected() const { return xcb_connection_has_error(FConnection) == 0; }
    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root; }

    xcb_atom_t Atom(const char* Name) const {
        xcb_intern_atom_reply_t* const Reply = xcb_intern_atom_reply(
            FConnection, xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(std::strlen(Name)), Name),
            nullptr);
        const xcb_atom_t Result = Reply != nullptr ? Reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(Reply);
        return Result;
    }

    // The 32-bit values of a window's property; empty where the window has none.
    std::vector<std::uint32_t> Values(const xcb_window_t Window, const char* Property) const {
        xcb_get_property_reply_t* const Reply = xcb_get_property_reply(
            FConnection, xcb_get_property(FConnection, 0, Window, Atom(Property), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        std::vector<std::uint32_t> Result;
        if (Reply != nullptr && Reply->format == 32) {
            const auto* const First = static_cast<const std::uint32_t*>(xcb_get_property_value(Reply));
            Result.assign(First, First + xcb_get_property_value_length(Reply) / 4);
        }
        std::free(Reply);
        return Result;
    }

    // The window's client area on the screen.
    std::optional<std::array<int, 4>> ClientArea(const xcb_window_t Window) const {
        xcb_translate_coordinates_reply_t* const Place = xcb_translate_coordinates_reply(
            FConnection, xcb_translate_coordinates(FConnection, Window, Root(), 0, 0), nullptr);
        xcb_get_geometry_reply_t* const Size =
            xcb_get_geometry_reply(FConnection, xcb_get_geometry(FConnection, Window), nullptr);
        std::optional<std::array<int, 4>> Result;
        if (Place != nullptr && Size != nullptr) {
            Result = std::array<int, 4>{Place->dst_x, Place->dst_y, Size->width, Size->height};
        }
        std::free(Place);
        std::free(Size);
        return Result;
    }

    // A window of our own that is never shown, for asking the window manager about.
    xcb_window_t CreateProbe() const {
        const xcb_window_t Probe = xcb_generate_id(FConnection);
        const std::uint32_t Events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, Probe, Root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &Events);
        xcb_flush(FConnection);
        return Probe;
    }

    // Asks the window manager for the frame it would give Probe and waits up to Timeout for the answer, the
    // frame's extents set on Probe: only a window manager that handles requests answers.
    bool FrameExtentsAnswered(const xcb_window_t Probe, const std::chrono::milliseconds Timeout) const {
        const xcb_atom_t Extents = Atom("_NET_FRAME_EXTENTS");
        xcb_client_message_event_t Request{};
        Request.response_type = XCB_CLIENT_MESSAGE;
        Request.format = 32;
        Request.window = Probe;
        Request.type = Atom("_NET_REQUEST_FRAME_EXTENTS");
        xcb_send_event(FConnection, 0, Root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&Request));
        xcb_flush(FConnection);
        const bool Notified = WaitForEvent(Timeout, [&](const xcb_generic_event_t& Event) {
            const auto& Change = reinterpret_cast<const xcb_property_notify_event_t&>(Event);
            return (Event.response_type & 0x7f) == XCB_PROPERTY_NOTIFY && Change.window == Probe &&
                   Change.atom == Extents;
        });
        return Notified || Values(Probe, "_NET_FRAME_EXTENTS").size() == 4;
    }

    // What a window manager sends for the close box, Alt+F4 or the system menu's Close.
    void SendCloseRequest(const xcb_window_t Window) const {
        xcb_client_message_event_t Event{};
        Event.response_type = XCB_CLIENT_MESSAGE;
        Event.format = 32;
        Event.window = Window;
        Event.type = Atom("WM_PROTOCOLS");
        Event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        Event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(FConnection, 0, Window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&Event));
        // A round trip before hanging up: the server may drop requests it has not read from a closed connection.
        std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
    }

private:
    // Waits up to Timeout for an event that Wanted takes; the events it passes over are dropped.
    template <typename TWanted>
    bool WaitForEvent(const std::chrono::milliseconds Timeout, const TWanted& Wanted) const {
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        for (;;) {
            while (xcb_generic_event_t* const Event = xcb_poll_for_event(FConnection)) {
                const bool Taken = Wanted(*Event);
                std::free(Event);
                if (Taken) return true;
            }
            const auto Left =
                std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
            if (Left.count() <= 0 || !Connected()) return false;
            pollfd Readable{xcb_get_file_descriptor(FConnection), POLLIN, 0};
            ::poll(&Readable, 1, static_cast<int>(Left.count()) + 1);
        }
    }

    xcb_connection_t* FConnection;
};
#endif

// Window coordinates of the controls' centres, from the stored layout.
inline constexpr int CLOSE_X = 892 + 60;
inline constexpr int CLOSE_Y = 624 + 17;
inline constexpr int LOAD_X = 288 + 60;
inline constexpr int LOAD_Y = 16 + 17;
inline constexpr int EDIT_X = 8 + 132;
inline constexpr int EDIT_Y = 16 + 15;

class TViewerProcessTest : public testing::Test {
protected:
    void SetUp() override {
        if (!FindProgram("Xvfb")) {
            GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb): the process test needs a display to run "
                            "the viewer on";
        }
        ASSERT_TRUE(FindProgram("xdotool")) << "xdotool is needed to click in the viewer (apt-get install xdotool)";
        fs::copy_file(BMPV_SAMPLE_BMP, FFolder / DEFAULT_FILE_NAME);
    }

    // The processes end before their folder goes.
    void TearDown() override {
        FViewer.reset();
        FWindowManager.reset();
        FXvfb.reset();
    }

    // Xvfb picks a free display itself and names it on the descriptor we hand it. -noreset: by default the
    // server starts over whenever its last client leaves, and a client connecting meanwhile (the viewer while
    // xdotool looks for its window) is turned away.
    void StartXvfb(const std::string& Screen = "1280x1024") {
        int Ready[2];
        ASSERT_EQ(::pipe2(Ready, O_CLOEXEC), 0);
        FXvfb = std::make_unique<TChild>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(Ready[1]), "-screen", "0", Screen + "x24",
                                     "-nolisten", "tcp", "-noreset"},
            TEnvironment{}, FFolder, TChildStreams{.KeepFd = Ready[1]});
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

#ifdef BMPV_HAVE_XCB
    // Starts openbox on the display and waits until it handles requests. It names itself on the root window
    // before it does, and a window mapped in between may stay unmapped until some other event reaches it; so
    // it is asked for a frame until it answers (a request that comes before it listens reaches nobody).
    void StartWindowManager() {
        FWindowManager = std::make_unique<TChild>(std::vector<std::string>{"openbox"}, ViewerEnvironment(), FFolder);
        const TXConnection X(FDisplay);
        ASSERT_TRUE(X.Connected());
        const xcb_window_t Probe = X.CreateProbe();
        const auto Deadline = std::chrono::steady_clock::now() + 20s;
        while (!X.FrameExtentsAnswered(Probe, 100ms)) {
            ASSERT_FALSE(FWindowManager->WaitFor(0ms)) << "openbox ended at once";
            ASSERT_LT(std::chrono::steady_clock::now(), Deadline) << "openbox did not take over within 20 s";
        }
    }
#endif

    TEnvironment ViewerEnvironment() const {
        return {{"DISPLAY", FDisplay},
                {"QT_QPA_PLATFORM", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"XDG_RUNTIME_DIR", FFolder.string()},
                // Only read by a sanitizer build of the viewer.
                {"LSAN_OPTIONS", "suppressions=" BMPV_LSAN_SUPPRESSIONS ":print_suppressions=0"}};
    }

    // Starts Command, the viewer unless another is given, and waits until its window titled Title shows.
    void StartViewer(const std::string& Title = "Form1", const std::vector<std::string>& Command = {BMPV_VIEWER},
                     const TEnvironment& Extra = {}) {
        TEnvironment Environment = ViewerEnvironment();
        for (const auto& [Name, Value] : Extra) {
            Environment[Name] = Value;
        }
        FViewer = std::make_unique<TChild>(Command, Environment, FFolder);
        const auto Deadline = std::chrono::steady_clock::now() + 30s;
        while (FWindow.empty() && std::chrono::steady_clock::now() < Deadline) {
            ASSERT_FALSE(FViewer->WaitFor(0ms)) << "the viewer ended before its window appeared: "
                                                << DescribeStatus(FViewer->WaitFor(0ms));
            TChild Search({"xdotool", "search", "--onlyvisible", "--name", "^" + Title + "$"}, ViewerEnvironment(),
                          FFolder, {.CaptureFd = STDOUT_FILENO});
            const std::string Found = Search.ReadAllOutput();
            Search.WaitFor(10s);
            FWindow = Found.substr(0, Found.find('\n'));
            if (FWindow.empty()) {
                std::this_thread::sleep_for(100ms);
            }
        }
        // Input needs no pause after the mapping: the X server hands the viewer its events in order, after those
        // of the mapping, and the viewer handles them in that order.
        ASSERT_FALSE(FWindow.empty()) << "no visible window titled " << Title << " within 30 s";
    }

    void Xdotool(std::vector<std::string> Arguments) {
        Arguments.insert(Arguments.begin(), "xdotool");
        TChild Tool(Arguments, ViewerEnvironment(), FFolder);
        const std::optional<int> Status = Tool.WaitFor(10s);
        ASSERT_TRUE(Status && WIFEXITED(*Status) && WEXITSTATUS(*Status) == 0)
            << Arguments[1] << " failed: " << DescribeStatus(Status);
    }

    // Each xdotool has had its input handled by the X server once it has ended, so whatever the test sends
    // next reaches the viewer after it; what the click does, the test waits for where it needs it.
    void ClickAt(const int X, const int Y) {
        Xdotool({"mousemove", "--window", FWindow, std::to_string(X), std::to_string(Y)});
        Xdotool({"click", "1"});
    }

    void ExpectExitZero() {
        const std::optional<int> Status = FViewer->WaitFor(30s);
        EXPECT_TRUE(Status && WIFEXITED(*Status) && WEXITSTATUS(*Status) == 0)
            << "expected exit code 0, got " << DescribeStatus(Status);
    }

    std::string ListFile() const { return ReadText((FFolder / LIST_FILE_NAME).string()); }

    // Close with a FIFO at the report's name: the exit goes on and nothing goes into the FIFO, also when a
    // reader at its other end would let a write through.
    void EndWithAFifoAtTheListFile(const bool WithReader) {
        const fs::path Fifo = FFolder / "ListBox1.txt";
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
        const int Reader = WithReader ? ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ(Reader >= 0, WithReader);
        ASSERT_NO_FATAL_FAILURE(StartXvfb());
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

    TScratchDir FScratch;
    const fs::path FFolder = FScratch.Path();
    std::string FDisplay;
    std::string FWindow;
    std::unique_ptr<TChild> FXvfb;
    std::unique_ptr<TChild> FWindowManager;
    std::unique_ptr<TChild> FViewer;
};

inline std::vector<std::string> SampleReport() {
    TBitmap Bitmap;
    EXPECT_TRUE(Bitmap.LoadFromFile(BMPV_SAMPLE_BMP)) << "the built sample does not load";
    return HeaderReportLines(Bitmap);
}

