#pragma once

// An X server of the benchmark's own (Xvfb) and a connection that sees, as a user would, when a program's picture
// is on the screen.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "child_process.h"

using TClock = std::chrono::steady_clock;

// The benchmark's screen.
inline constexpr std::uint32_t SCREEN_WIDTH = 1280;
inline constexpr std::uint32_t SCREEN_HEIGHT = 1024;

// A place in a window and the colour (0xRRGGBB) it shows once the picture is there.
struct TProbe {
    int X = 0;
    int Y = 0;
    std::uint32_t Rgb = 0;
};

// Xvfb on a display it picks itself, the screen above at 24 bits, from the first call to the end of the program.
// Nothing where Xvfb is not installed or does not start.
const std::string* SharedDisplay(const std::filesystem::path& Folder);
// dbus-daemon's session bus on a socket in Folder, its address, from the first call to the end of the program.
// Nothing where dbus-daemon is not installed or does not start.
const std::string* SharedSessionBus(const std::filesystem::path& Folder);

// A connection to the display that is told of every window mapped at the top level and of every drawing into it.
class TScreenWatch {
public:
    explicit TScreenWatch(const std::string& Display);
    ~TScreenWatch();
    TScreenWatch(const TScreenWatch&) = delete;
    TScreenWatch& operator=(const TScreenWatch&) = delete;

    // Waits for a top-level window to be mapped and for Probe's place in it to show Probe's colour; gives the
    // window and the moment it was seen. Throws when Deadline passes or the child ends first.
    struct TSeen {
        xcb_window_t Window = 0;
        TClock::time_point When;
    };
    TSeen WaitForPicture(TChild& Child, const TProbe& Probe, TClock::time_point Deadline);
    // Waits for Probe in a window already shown.
    TClock::time_point WaitForProbe(xcb_window_t Window, TChild& Child, const TProbe& Probe,
                                    TClock::time_point Deadline);
    // A press and release of the first mouse button at a place in a window, as the pointer would give them.
    void Click(xcb_window_t Window, int X, int Y);
    // Stops watching the last window mapped.
    void Forget();

private:
    bool Shows(xcb_window_t Window, const TProbe& Probe);
    void Watch(xcb_window_t Window);
    // The next event, or nothing once Deadline passes; throws when the child ends first.
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> NextEvent(TChild& Child,
                                                                        TClock::time_point Deadline);

    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FRoot = 0;
    std::uint8_t FDamageEvent = 0;
    std::uint32_t FDamage = 0;
};
