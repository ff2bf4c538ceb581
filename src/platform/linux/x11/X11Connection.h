#pragma once

#include <QByteArray>
#include <array>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

class QObject;
class QSocketNotifier;

namespace marlek {

// Replies of xcb are plain malloc'ed memory.
struct XFreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XReply = std::unique_ptr<T, XFreeDeleter>;

// The atoms the workspace speaks, interned once per connection.
enum X11Atom {
    NET_CLIENT_LIST,
    NET_CLIENT_LIST_STACKING,
    NET_ACTIVE_WINDOW,
    NET_WM_PID,
    NET_WM_STATE,
    NET_WM_STATE_HIDDEN,
    NET_WM_STATE_SKIP_TASKBAR,
    NET_WM_WINDOW_TYPE,
    NET_WM_WINDOW_TYPE_NORMAL,
    NET_WM_WINDOW_TYPE_DIALOG,
    NET_WM_WINDOW_TYPE_DOCK,
    NET_WM_WINDOW_TYPE_DESKTOP,
    NET_WM_WINDOW_TYPE_TOOLBAR,
    NET_WM_WINDOW_TYPE_MENU,
    NET_WM_WINDOW_TYPE_NOTIFICATION,
    NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
    NET_WM_WINDOW_TYPE_POPUP_MENU,
    NET_WM_WINDOW_TYPE_TOOLTIP,
    NET_WM_WINDOW_TYPE_COMBO,
    NET_WM_WINDOW_TYPE_DND,
    WM_PROTOCOLS,
    WM_DELETE_WINDOW,
    GTK_APPLICATION_ID,
    NET_WM_USER_TIME,
    NET_WM_USER_TIME_WINDOW,
    NET_STARTUP_ID,
    NET_STARTUP_INFO_BEGIN,
    NET_STARTUP_INFO,
    UTF8_STRING,
    VESK_TIMESTAMP,
    x11AtomCount
};

// The values of a property of 32-bit items (cardinals, windows, atoms); empty for any other.
std::vector<uint32_t> cardinals(const xcb_get_property_reply_t* reply);
// The bytes of a property of 8-bit items (texts); empty for any other.
QByteArray bytes(const xcb_get_property_reply_t* reply);

// The workspace's own connection to the X server: the atoms, the few requests every part of the
// workspace makes, and the events that arrive meanwhile.
//
// xcb queues events that arrive while a reply is awaited, out of sight of the socket notifier;
// every reply read here is therefore followed by a look at that queue, and the owner's event
// handler runs at the next turn of the event loop, never inside a caller's request.
class X11Connection {
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Connects to `display` (or $DISPLAY when empty), interns the atoms and starts listening to the
    // root window's properties. `onEvents` runs on the main thread of `context` whenever events
    // wait to be handled (take them with takeEvents()). False when the display cannot be opened.
    bool open(const QByteArray& display, QObject* context, std::function<void()> onEvents);

    bool isConnected() const;
    xcb_connection_t* raw() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    xcb_atom_t atom(X11Atom name) const { return m_atoms[name]; }
    // Whether the server names the owners of windows (the X-Resource extension).
    bool hasXRes() const { return m_hasXRes; }
    // This machine's name, as clients write it into WM_CLIENT_MACHINE.
    const QByteArray& hostName() const { return m_hostName; }

    xcb_get_property_cookie_t askProperty(xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type = XCB_ATOM_ANY);
    // The reply to an earlier askProperty; none for a window that went away meanwhile.
    XReply<xcb_get_property_reply_t> property(xcb_get_property_cookie_t cookie);
    // A list of windows kept on the root window (_NET_CLIENT_LIST, _NET_CLIENT_LIST_STACKING).
    std::vector<xcb_window_t> windowList(X11Atom name);
    xcb_window_t activeWindow();

    // Sends a 32-bit client message about `window` to `destination`. When `checked`, waits for the
    // server's answer and returns whether it was accepted; otherwise returns true at once.
    bool sendClientMessage(xcb_window_t destination, xcb_window_t window, xcb_atom_t type,
                           std::array<uint32_t, 5> data, uint32_t eventMask, bool checked);

    // The server's time of the user's last action: the _NET_WM_USER_TIME of the active window (kept by
    // toolkits on every key and button press, possibly on a helper window it names), else the
    // server's time now. Never 0, which clients read as "no time".
    xcb_timestamp_t userTime();
    // The server's time now, learnt from a property change on a window of our own.
    xcb_timestamp_t serverTime();

    // Broadcasts one startup-notification message ("new: ID=... ", "remove: ID=...") to every
    // client on the screen, in the 20-byte pieces the protocol prescribes.
    void sendStartupMessage(const QByteArray& text);

    // Moves the events xcb queued while a reply was awaited to the pending ones, and schedules the
    // handler when there are any.
    void collectQueuedEvents();
    // Every event waiting now, queued or on the socket; the caller frees each with std::free.
    std::deque<xcb_generic_event_t*> takeEvents();
    // Stops listening once the connection is lost; true the first time only.
    bool stopListeningIfLost();

private:
    void scheduleHandler();
    // An unmapped window of our own: the sender of startup messages and the clock of serverTime().
    xcb_window_t ownWindow();

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_hasXRes = false;
    std::array<xcb_atom_t, x11AtomCount> m_atoms{};
    QByteArray m_hostName;
    QObject* m_context = nullptr;
    std::function<void()> m_onEvents;
    QSocketNotifier* m_notifier = nullptr;
    std::deque<xcb_generic_event_t*> m_pending;
    bool m_handlerScheduled = false;
    xcb_window_t m_ownWindow = XCB_WINDOW_NONE;
};

} // namespace marlek
