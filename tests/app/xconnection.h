#pragma once

// A connection of our own to the test's X server, to see the viewer's window as a window manager does.

#include <poll.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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
