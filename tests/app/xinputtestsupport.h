/*
 * Drives the player from outside through an xcb connection of its own, compiled only where
 * TOLVANE_HAVE_XCB is set. A test constructs the object with a display name, checks isConnected(),
 * gets a window id from playerWindow() and passes that id to the key, click and close calls. Those
 * fill in X events by hand and hand them to one template that sends and flushes. The queries wait
 * for the server's reply, which an owning pointer frees; the connection and the root window are
 * shared by the methods.
 */
#pragma once

#if TOLVANE_HAVE_XCB

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
// xcb hands every reply over to the caller, to be released with free().
struct XcbFree {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using XcbReplyPtr = std::unique_ptr<Reply, XcbFree>;

// Sends key presses and clicks to the player's window, as the X server would deliver them.
class XInput {
public:
    explicit XInput(const QString& display)
        : m_connection(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        // xcb_connect() returns an object even when it fails, so the error has to be asked for.
        // Resetting the pointer releases that object and makes isConnected() false; m_root then
        // stays XCB_NONE.
        if (xcb_connection_has_error(m_connection.get()))
            m_connection.reset();
        else
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
    }

    bool isConnected() const { return m_connection != nullptr; }

    // The mapped top-level window of the player, or XCB_NONE.
    xcb_window_t playerWindow() const
    {
        xcb_connection_t* c = m_connection.get();
        // With nullptr for the error, a failed request shows up just as a null reply.
        const XcbReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
        if (!tree)
            return XCB_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const XcbReplyPtr<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]),
                                                nullptr));
            // A window may be destroyed after the tree was read, which gives a null reply here;
            // unmapped windows are passed over too.
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            const XcbReplyPtr<xcb_get_property_reply_t> windowClass(xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                nullptr));
            if (!windowClass)
                continue;
            // WM_CLASS holds two strings, each ended by a NUL. Taking the length from the reply
            // keeps both, so the search covers the instance and the class name.
            const QByteArray text(
                static_cast<const char*>(xcb_get_property_value(windowClass.get())),
                xcb_get_property_value_length(windowClass.get()));
            if (text.contains("tolvane"))
                return children[i];
        }
        return XCB_NONE;
    }

    // Height without the border, or 0 when the server gives no geometry, as for a window already
    // gone.
    int heightOf(xcb_window_t window) const
    {
        xcb_connection_t* c = m_connection.get();
        const XcbReplyPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        return geometry ? geometry->height : 0;
    }

    // keysym: 0x66 is "f", 0xff57 End, 0xff09 Tab; modifiers: XCB_MOD_MASK_SHIFT …
    void pressKey(xcb_window_t window, uint32_t keysym, uint16_t modifiers = 0)
    {
        const xcb_keycode_t code = keycodeOf(keysym);
        // ASSERT_NE returns from this method alone: no event is sent, but the calling test runs
        // on.
        ASSERT_NE(code, 0) << "no key for keysym " << keysym;
        for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = code;
            event.time = XCB_CURRENT_TIME;
            event.root = m_root;
            event.event = window;
            // Modifiers travel just as state bits; no press of the modifier key itself is sent.
            event.state = modifiers;
            event.same_screen = 1;
            send(window, event);
        }
    }

    // What a window manager sends when the user closes the window.
    void closeWindow(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        // Format 32 means the data is read as 32-bit items, which is why data32 is filled.
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        send(window, event);
    }

    // Clicks the left button at (x, y), counted from the window's top-left corner.
    void click(xcb_window_t window, int x, int y)
    {
        for (const uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
            xcb_button_press_event_t event{};
            event.response_type = type;
            event.detail = 1;
            event.time = XCB_CURRENT_TIME;
            event.root = m_root;
            event.event = window;
            event.event_x = static_cast<int16_t>(x);
            event.event_y = static_cast<int16_t>(y);
            // X reports the buttons as they were just before the event: none for the press, button
            // 1 for its release.
            event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
            event.same_screen = 1;
            send(window, event);
        }
    }

private:
    template <typename Event> void send(xcb_window_t window, const Event& event)
    {
        // xcb_send_event() reads 32 bytes from the pointer whatever the type, so a smaller struct
        // would be read past its end.
        static_assert(sizeof(Event) == 32, "X events are 32 bytes");
        // No event mask: the event goes to the client that made the window.
        xcb_send_event(m_connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        // No reply is awaited here, so without the flush the event could stay in xcb's output
        // buffer.
        xcb_flush(m_connection.get());
    }

    // Asks the server for the atom's number, creating the atom if it is new; XCB_ATOM_NONE when no
    // reply comes.
    xcb_atom_t atom(const char* name) const
    {
        xcb_connection_t* c = m_connection.get();
        const XcbReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_keycode_t keycodeOf(uint32_t keysym) const
    {
        xcb_connection_t* c = m_connection.get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        // Both ends count: keycodes 8 to 255 make 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        const XcbReplyPtr<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)),
            nullptr));
        if (!mapping)
            return 0;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int perCode = mapping->keysyms_per_keycode;
        for (int i = 0; i < count; ++i) {
            // The table has perCode entries for each keycode, the unshifted symbol first. With a
            // lowest keycode of 8 and 7 entries each, a match at symbols[14] is i = 2, keycode 10.
            // Symbols found just in the shifted columns give 0.
            if (symbols[i * perCode] == keysym)
                return static_cast<xcb_keycode_t>(setup->min_keycode + i);
        }
        return 0;
    }

    std::unique_ptr<xcb_connection_t, XcbDisconnect> m_connection;
    xcb_window_t m_root = XCB_NONE;
};

#endif
