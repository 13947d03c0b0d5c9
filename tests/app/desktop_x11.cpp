#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop.h"
#include "xvfb_server.h"

#ifdef BMPV_HAVE_XCB
#include "xconnection.h"
#endif

using namespace std::chrono_literals;

namespace {

class TXWindow final : public TViewerWindow {
public:
    TXWindow(std::string Id, std::string Display, std::filesystem::path Folder)
        : FId(std::move(Id)), FDisplay(std::move(Display)), FFolder(std::move(Folder)) {}

    std::string Id() const override { return FId; }

    // Each xdotool has had its input handled by the X server once it has ended, so whatever the test sends next
    // reaches the viewer after it; what the click does, the test waits for where it needs it.
    void Click(const int X, const int Y) override {
        Xdotool({"mousemove", "--window", FId, std::to_string(X), std::to_string(Y)});
        Xdotool({"click", "1"});
    }

    void RetypeText(const std::string& Text) override {
        Xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
        Xdotool({"type", "--delay", "20", Text});
    }

    void PressEscape() override {
        Xdotool({"mousemove", "--window", FId, "20", "20"});
        Xdotool({"key", "Escape"});
    }

    void RequestClose() override {
#ifdef BMPV_HAVE_XCB
        const TXConnection X(FDisplay);
        ASSERT_TRUE(X.Connected()) << "cannot reach " << FDisplay;
        X.SendCloseRequest(static_cast<xcb_window_t>(std::stoul(FId)));
#else
        // Without xcb the request cannot be sent from here; the Close button is the same request.
        Click(CLOSE_X, CLOSE_Y);
#endif
    }

    void EndSession() override { ADD_FAILURE() << "an X session ends a program by a signal"; }

private:
    void Xdotool(std::vector<std::string> Arguments) const { RunXdotool(FDisplay, std::move(Arguments), FFolder); }

    std::string FId;
    std::string FDisplay;
    std::filesystem::path FFolder;
};

class TXvfb final : public TDesktop {
public:
    // -noreset: by default the server starts over whenever its last client leaves, and a client connecting
    // meanwhile (the viewer while xdotool looks for its window) is turned away.
    TXvfb(const std::filesystem::path& Folder, const std::string& Screen)
        : FFolder(Folder), FServer(Folder, Screen, {"-noreset"}), FDisplay(FServer.Display()) {}

    TEnvironment Environment() const override {
        return {{"DISPLAY", FDisplay},
                {"QT_QPA_PLATFORM", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"XDG_RUNTIME_DIR", FFolder.string()}};
    }

    std::unique_ptr<TViewerWindow> WaitForWindow(TChild* const Process, const std::string& Title,
                                                 const std::chrono::milliseconds Timeout) override {
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        while (std::chrono::steady_clock::now() < Deadline && !(Process != nullptr && Process->WaitFor(0ms))) {
            TChild Search({"xdotool", "search", "--onlyvisible", "--name", "^" + Title + "$"}, Environment(), FFolder,
                          {.Capture = true});
            Search.WaitFor(10s);
            const std::string Found = Search.Output();
            // Input needs no pause after the mapping: the X server hands the viewer its events in order, after
            // those of the mapping, and the viewer handles them in that order.
            if (!Found.empty()) {
                return std::make_unique<TXWindow>(Found.substr(0, Found.find('\n')), FDisplay, FFolder);
            }
            std::this_thread::sleep_for(100ms);
        }
        return nullptr;
    }

    std::string Display() const override { return FDisplay; }

private:
    std::filesystem::path FFolder;
    TXvfbServer FServer;
    std::string FDisplay;
};

}  // namespace

void RunXdotool(const std::string& Display, std::vector<std::string> Arguments, const std::filesystem::path& Folder) {
    Arguments.insert(Arguments.begin(), "xdotool");
    TChild Tool(Arguments, {{"DISPLAY", Display}}, Folder);
    const std::optional<int> Status = Tool.WaitFor(10s);
    ASSERT_EQ(Status, 0) << Arguments[1] << " failed: " << DescribeStatus(Status);
}

std::optional<TDesktop::TMissing> TDesktop::Missing() {
    if (!FindProgram("Xvfb")) {
        return TMissing{"Xvfb is not installed (apt-get install xvfb): the process test needs a display to run the "
                        "viewer on",
                        false};
    }
    if (!FindProgram("xdotool")) {
        return TMissing{"xdotool is needed to click in the viewer (apt-get install xdotool)", true};
    }
    return std::nullopt;
}

std::unique_ptr<TDesktop> TDesktop::Start(const std::filesystem::path& Folder, const std::string& Screen) {
    return std::make_unique<TXvfb>(Folder, Screen);
}
