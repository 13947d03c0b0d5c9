#pragma once

// The desktop the viewer's process runs on, and its window there as a user reaches it: the mouse, the keyboard,
// the close request of the window's frame. On Linux an X server of the test's own (Xvfb), driven with xdotool
// (desktop_x11.cpp); on Windows a desktop of the test's own, driven by the messages the system sends a window for
// the user's input (desktop_windows.cpp).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

// Window coordinates of the controls' centres, from the stored layout.
inline constexpr int CLOSE_X = 892 + 60;
inline constexpr int CLOSE_Y = 624 + 17;
inline constexpr int LOAD_X = 288 + 60;
inline constexpr int LOAD_Y = 16 + 17;
inline constexpr int EDIT_X = 8 + 132;
inline constexpr int EDIT_Y = 16 + 15;

class TViewerWindow {
public:
    virtual ~TViewerWindow() = default;
    // The system's name for the window (an X window id, a window handle).
    virtual std::string Id() const = 0;
    // A left click at a point of the client area.
    virtual void Click(int X, int Y) = 0;
    // Keys into the control that has the focus: the whole text removed, then Text typed.
    virtual void RetypeText(const std::string& Text) = 0;
    virtual void PressEscape() = 0;
    // What the frame's close box, Alt+F4 or the system menu's Close send.
    virtual void RequestClose() = 0;
    // What Windows sends each window when the user's session ends: WM_QUERYENDSESSION, then WM_ENDSESSION. An X
    // desktop's session sends the program a signal instead, which the signal tests cover.
    virtual void EndSession() = 0;
};

class TDesktop {
public:
    virtual ~TDesktop() = default;
    // Where a tool this desktop needs is missing, the reason to skip; Fatal: the test fails instead.
    struct TMissing {
        std::string Reason;
        bool Fatal;
    };
    static std::optional<TMissing> Missing();
    // A desktop of Width x Height pixels, as far as the system lets the test choose it.
    static std::unique_ptr<TDesktop> Start(const std::filesystem::path& Folder, const std::string& Screen);

    // The environment a program needs to show its windows here, and how it is started for it.
    virtual TEnvironment Environment() const = 0;
    virtual TChildStreams ChildStreams() const { return {}; }
    // The visible top-level window titled Title of the process (of any, where none is given), once it shows
    // within Timeout; none once the process has ended.
    virtual std::unique_ptr<TViewerWindow> WaitForWindow(TChild* Process, const std::string& Title,
                                                         std::chrono::milliseconds Timeout) = 0;
    // The X display's name; empty where there is none.
    virtual std::string Display() const { return ""; }
};

#ifndef _WIN32
// xdotool with Arguments on an X display, which must end with exit code 0 within 10 s.
void RunXdotool(const std::string& Display, std::vector<std::string> Arguments, const std::filesystem::path& Folder);
#endif
