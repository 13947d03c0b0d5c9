/*
 * Starts a private X server and session bus for the programs being timed, and watches the screen
 * to tell when a picture has appeared. The server and the bus are function-level statics, so one
 * of each serves the whole run, and a failed start is kept as a null result. A TScreenWatch
 * connects to that display and must exist before the program is started, or the mapping of its
 * window could be missed. It waits for the window to be mapped, then alternates between reading
 * one pixel back and sleeping until the server reports a drawing. FDamage ties these steps
 * together and stands for the window watched last.
 */
#include "bench_display.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "child_process.h"
#include "xvfb_server.h"

namespace {

using namespace std::chrono_literals;

using TEvent = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

// The server and one connection of ours that keeps it: started with -terminate, it ends by itself when its last
// client goes, so not even a benchmark killed on the way leaves it behind.
class TSharedServer {
public:
    explicit TSharedServer(const std::filesystem::path& Folder) {
        try {
            Start(Folder);
        } catch (const std::exception&) {
            FDisplay.clear();
        }
    }
    // The body runs before the members are destroyed, so our connection is closed before FServer
    // goes.
    ~TSharedServer() {
        if (FKeepAlive != nullptr) xcb_disconnect(FKeepAlive);
    }
    TSharedServer(const TSharedServer&) = delete;
    TSharedServer& operator=(const TSharedServer&) = delete;

    const std::string* Display() const { return FDisplay.empty() ? nullptr : &FDisplay; }

private:
    void Start(const std::filesystem::path& Folder);

    std::unique_ptr<TXvfbServer> FServer;
    std::string FDisplay;
    xcb_connection_t* FKeepAlive = nullptr;
};

void TSharedServer::Start(const std::filesystem::path& Folder) {
    if (!FindProgram("Xvfb")) return;
    FServer = std::make_unique<TXvfbServer>(
        Folder, std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT), std::vector<std::string>{"-terminate"},
        "/dev/null");
    const std::string& Display = FServer->Display();
    FKeepAlive = xcb_connect(Display.c_str(), nullptr);
    // xcb_connect gives an object even when it fails, so the error has to be asked for. The name
    // is stored only after this check, so a non-empty FDisplay means the keeping connection is up.
    if (xcb_connection_has_error(FKeepAlive) == 0) FDisplay = Display;
}

// A session bus of the run's own, as a desktop gives its programs one: without it each Qt program started would
// launch one through dbus-launch, which writes into the user's home and leaves its daemon running.
class TSessionBus {
public:
    explicit TSessionBus(const std::filesystem::path& Folder) {
        try {
            Start(Folder);
        } catch (const std::exception&) {
            FAddress.clear();
        }
    }

    const std::string* Address() const { return FAddress.empty() ? nullptr : &FAddress; }

private:
    void Start(const std::filesystem::path& Folder);

    std::unique_ptr<TChild> FDaemon;
    std::string FAddress;
};

void TSessionBus::Start(const std::filesystem::path& Folder) {
    if (!FindProgram("dbus-daemon")) return;
    int Ready[2];
    if (::pipe2(Ready, O_CLOEXEC) != 0) return;
    const std::filesystem::path Socket = Folder / "session-bus";
    // A socket file left by an earlier run would keep the daemon from binding to the same path.
    std::filesystem::remove(Socket);
    try {
        FDaemon = std::make_unique<TChild>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=unix:path=" + Socket.string(), "--print-address=" + std::to_string(Ready[1])},
            TEnvironment{}, Folder, TChildStreams{.ErrorFile = "/dev/null", .KeepFd = Ready[1]});
    } catch (...) {
        ::close(Ready[0]);
        ::close(Ready[1]);
        throw;
    }
    ::close(Ready[1]);
    // The daemon prints its address once it listens.
    pollfd Wait{Ready[0], POLLIN, 0};
    // The poll allows 20 seconds for each byte, not for the whole line. With our copy of the write
    // end closed, a daemon that dies makes read return 0 and ends the loop; if nothing came, the
    // address stays empty and Address() gives null.
    char Char = 0;
    while (::poll(&Wait, 1, 20000) > 0 && ::read(Ready[0], &Char, 1) == 1 && Char != '\n') FAddress += Char;
    ::close(Ready[0]);
}

}  // namespace

const std::string* SharedSessionBus(const std::filesystem::path& Folder) {
    static const TSessionBus Bus(Folder);
    return Bus.Address();
}

// Folder counts on the first call alone; later calls get the same server, or the same null,
// without another try.
const std::string* SharedDisplay(const std::filesystem::path& Folder) {
    static const TSharedServer Server(Folder);
    return Server.Display();
}

TScreenWatch::TScreenWatch(const std::string& Display) : FConnection(xcb_connect(Display.c_str(), nullptr)) {
    if (xcb_connection_has_error(FConnection) != 0) throw std::runtime_error("cannot connect to " + Display);
    FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    const xcb_query_extension_reply_t* const Damage = xcb_get_extension_data(FConnection, &xcb_damage_id);
    if (Damage == nullptr || Damage->present == 0) throw std::runtime_error("the X server has no DAMAGE");
    // The server assigns extension event numbers at run time, so the number to compare with is its
    // base plus the offset of the notify event.
    FDamageEvent = static_cast<std::uint8_t>(Damage->first_event + XCB_DAMAGE_NOTIFY);
    // DAMAGE expects a client to state its version before it makes other requests; the answer
    // itself is not needed.
    std::free(xcb_damage_query_version_reply(FConnection, xcb_damage_query_version(FConnection, 1, 1), nullptr));
    // Selected on the root, this reports the mapping of its direct children, which are the
    // top-level windows.
    const std::uint32_t Mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &Mask);
    // A round trip, so the server watches the root before any program is started.
    std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
}

TScreenWatch::~TScreenWatch() { xcb_disconnect(FConnection); }

// Asks the server for a 1x1 image at the probe. A request that fails gives a null reply and counts
// as not shown yet, so the caller simply keeps waiting.
bool TScreenWatch::Shows(const xcb_window_t Window, const TProbe& Probe) {
    xcb_get_image_reply_t* const Reply = xcb_get_image_reply(
        FConnection,
        xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, Window, static_cast<std::int16_t>(Probe.X),
                      static_cast<std::int16_t>(Probe.Y), 1, 1, ~0u),
        nullptr);
    bool Matches = false;
    // A 24-bit window's pixel comes in 32 bits, blue first.
    if (Reply != nullptr && xcb_get_image_data_length(Reply) >= 4) {
        const std::uint8_t* const Pixel = xcb_get_image_data(Reply);
        // Bytes 30 20 10 (hex) become 0x10 << 16 | 0x20 << 8 | 0x30 = 0x102030; the fourth byte is
        // ignored.
        Matches = (std::uint32_t{Pixel[2]} << 16 | std::uint32_t{Pixel[1]} << 8 | Pixel[0]) == Probe.Rgb;
    }
    std::free(Reply);
    return Matches;
}

void TScreenWatch::Watch(const xcb_window_t Window) {
    FDamage = xcb_generate_id(FConnection);
    // At this level the server sends one event when the damage goes from empty to non-empty, then
    // stays silent until the damage is subtracted.
    xcb_damage_create(FConnection, FDamage, Window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
}

void TScreenWatch::Forget() {
    // Goes with its window anyway; an error for a damage already gone is only an event no one reads.
    xcb_damage_destroy(FConnection, FDamage);
    xcb_flush(FConnection);
}

// Events already queued are handed out first; a broken connection, an ended child and the deadline
// are looked at only when none is waiting, and each of them throws.
TEvent TScreenWatch::NextEvent(TChild& Child, const TClock::time_point Deadline) {
    for (;;) {
        if (xcb_generic_event_t* const Event = xcb_poll_for_event(FConnection)) return TEvent(Event, &std::free);
        if (xcb_connection_has_error(FConnection) != 0) throw std::runtime_error("the X connection broke");
        if (const std::optional<int> Ended = Child.WaitFor(0ms)) {
            throw std::runtime_error("the program ended before its picture showed: " + DescribeStatus(Ended));
        }
        if (TClock::now() >= Deadline) throw std::runtime_error("the picture did not show in time");
        // Requests without a reply, such as creating or subtracting the damage, may still sit in
        // the buffer; unsent, the event waited for would never come.
        xcb_flush(FConnection);
        // The sleep is capped at 50 ms so that the child's end and the deadline are noticed even
        // when the server is silent.
        pollfd Wait{xcb_get_file_descriptor(FConnection), POLLIN, 0};
        ::poll(&Wait, 1, 50);
    }
}

TScreenWatch::TSeen TScreenWatch::WaitForPicture(TChild& Child, const TProbe& Probe,
                                                  const TClock::time_point Deadline) {
    for (;;) {
        const TEvent Event = NextEvent(Child, Deadline);
        // The top bit marks events sent by another client: 0x93 & 0x7F = 0x13, which is 19, the
        // map notification.
        const auto Type = static_cast<std::uint8_t>(Event->response_type & 0x7F);
        if (Type != XCB_MAP_NOTIFY) continue;
        const auto* const Map = reinterpret_cast<const xcb_map_notify_event_t*>(Event.get());
        // Such windows bypass the window manager, as menus and tooltips do, and are not taken for
        // the program's main window.
        if (Map->override_redirect != 0) continue;
        // Drawings from here on are told; one made before the watch began shows at the first look.
        Watch(Map->window);
        return {Map->window, WaitForProbe(Map->window, Child, Probe, Deadline)};
    }
}

// Looks before it waits, since the picture may already be there. Window must be the one Watch was
// last called for, because the wake-ups come from FDamage. The time is taken after the matching
// pixel has arrived.
TClock::time_point TScreenWatch::WaitForProbe(const xcb_window_t Window, TChild& Child, const TProbe& Probe,
                                              const TClock::time_point Deadline) {
    for (;;) {
        if (Shows(Window, Probe)) return TClock::now();
        for (;;) {
            const TEvent Event = NextEvent(Child, Deadline);
            if (Event->response_type != FDamageEvent) continue;
            // Cleared before the next look: a drawing made after this raises a new event, while
            // clearing after the look could wipe out one made in between.
            xcb_damage_subtract(FConnection, FDamage, XCB_NONE, XCB_NONE);
            break;
        }
    }
}

// The fake motion takes root coordinates, so the place is translated first: (10, 20) in a window
// at (100, 50) becomes (110, 70).
void TScreenWatch::Click(const xcb_window_t Window, const int X, const int Y) {
    xcb_translate_coordinates_reply_t* const Place = xcb_translate_coordinates_reply(
        FConnection,
        xcb_translate_coordinates(FConnection, Window, FRoot, static_cast<std::int16_t>(X), static_cast<std::int16_t>(Y)),
        nullptr);
    if (Place == nullptr) throw std::runtime_error("the window is gone");
    const std::int16_t RootX = Place->dst_x;
    const std::int16_t RootY = Place->dst_y;
    std::free(Place);
    xcb_test_fake_input(FConnection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, FRoot, RootX, RootY, 0);
    // A button event acts where the pointer stands, so the motion has to come first; here the
    // detail is the button number.
    xcb_test_fake_input(FConnection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, FRoot, 0, 0, 0);
    xcb_test_fake_input(FConnection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, FRoot, 0, 0, 0);
    xcb_flush(FConnection);
}
