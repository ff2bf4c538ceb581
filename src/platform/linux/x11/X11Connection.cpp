/*
 * Wraps one xcb connection. Opening it interns every atom used here in one batch, notes whether
 * X-Resource is present and watches the root window for property changes. Property reads are split
 * into asking, which returns a cookie, and reading, which waits for the reply. Callers can
 * therefore send many requests before waiting once. Any wait may pull events into xcb's queue;
 * each waiting point moves them to m_pending and schedules the onEvents callback, which drains
 * them through takeEvents. A hidden override-redirect window is used to get server timestamps and
 * to send startup notification messages.
 */
#include "platform/linux/x11/X11Connection.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <cstring>
#include <unistd.h>
#include <xcb/res.h>

namespace marlek {

namespace {

// Indexed by X11Atom, so the names must keep the enum's order; open() interns them in this order.
constexpr std::array<const char*, x11AtomCount> atomNames = {
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "_GTK_APPLICATION_ID",
    "_NET_WM_USER_TIME",
    "_NET_WM_USER_TIME_WINDOW",
    "_NET_STARTUP_ID",
    "_NET_STARTUP_INFO_BEGIN",
    "_NET_STARTUP_INFO",
    "UTF8_STRING",
    "_MARLEK_VESK_TIMESTAMP",
};

QByteArray localHostName() {
    // The buffer starts zeroed and gethostname may fill only 255 bytes, so even a cut-off name
    // ends in a zero byte. On failure the name is empty, and X11ClientList then never believes a
    // window's own _NET_WM_PID.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return QByteArray(name);
}

} // namespace

// An error reply, a missing property or a non-32-bit format gives an empty list. The value length
// is in bytes, so three atoms, which are 12 bytes, give three values.
std::vector<uint32_t> cardinals(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply) / 4);
}

// WM_CLASS keeps its inner zero bytes here, and X11ClientList splits on them.
QByteArray bytes(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                      xcb_get_property_value_length(reply));
}

X11Connection::X11Connection()
    : m_hostName(localHostName()) {}

// The hidden window is destroyed only while the connection still works. Events still held in
// m_pending belong to this object and are freed.
X11Connection::~X11Connection() {
    if (m_ownWindow != XCB_WINDOW_NONE && isConnected())
        xcb_destroy_window(m_connection, m_ownWindow);
    for (xcb_generic_event_t* event : m_pending)
        std::free(event);
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11Connection::isConnected() const {
    return m_connection && !xcb_connection_has_error(m_connection);
}

bool X11Connection::open(const QByteArray& display, QObject* context, std::function<void()> onEvents) {
    m_context = context;
    m_onEvents = std::move(onEvents);
    // xcb_connect returns an object in an error state rather than null, so the check below is on
    // that error. An empty display lets xcb read $DISPLAY.
    m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : display;
        qWarning("workspace: cannot open the X display %s; no application can be seen",
                 name.isEmpty() ? "(DISPLAY is not set)" : name.constData());
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    m_root = xcb_setup_roots_iterator(setup).data->root;

    // All intern requests go out before any reply is awaited, so the whole set costs one round
    // trip. An atom that fails to intern stays XCB_ATOM_NONE.
    std::array<xcb_intern_atom_cookie_t, x11AtomCount> cookies;
    for (int i = 0; i < x11AtomCount; ++i)
        cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(atomNames[i])), atomNames[i]);
    for (int i = 0; i < x11AtomCount; ++i) {
        XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
        m_atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(m_connection, &xcb_res_id);
    m_hasXRes = res && res->present;

    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
    // The notifier fires only when the socket has data. Events already sitting in xcb's queue
    // never make it readable, which is why collectQueuedEvents schedules the handler itself.
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_context, [this] {
        // Cleared so that events queued after this run get a scheduled call of their own.
        m_handlerScheduled = false;
        m_onEvents();
    });
    return isConnected();
}

xcb_get_property_cookie_t X11Connection::askProperty(xcb_window_t window, xcb_atom_t property,
                                                     xcb_atom_t type) {
    // Doesn't delete the property, and reads up to 4096 32-bit units. A property of another type
    // than asked comes back without a value and reads as empty.
    return xcb_get_property(m_connection, 0, window, property, type, 0, 4096);
}

// Blocks until the reply arrives. Waiting may read events into xcb's queue, so they are collected
// afterwards.
XReply<xcb_get_property_reply_t> X11Connection::property(xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookie, &error));
    std::free(error); // a window that went away meanwhile simply has no properties
    collectQueuedEvents();
    return reply;
}

std::vector<xcb_window_t> X11Connection::windowList(X11Atom name) {
    return cardinals(property(askProperty(m_root, m_atoms[name], XCB_ATOM_WINDOW)).get());
}

xcb_window_t X11Connection::activeWindow() {
    const auto list = windowList(NET_ACTIVE_WINDOW);
    return list.empty() ? xcb_window_t(XCB_WINDOW_NONE) : list.front();
}

// An unchecked send discards its error, so the error never turns up as an event. A checked send
// waits one round trip for the server's verdict.
bool X11Connection::sendClientMessage(xcb_window_t destination, xcb_window_t window, xcb_atom_t type,
                                      std::array<uint32_t, 5> data, uint32_t eventMask, bool checked) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    const auto cookie = xcb_send_event_checked(m_connection, 0, destination, eventMask,
                                               reinterpret_cast<const char*>(&message));
    if (!checked) {
        xcb_discard_reply(m_connection, cookie.sequence);
        return true;
    }
    xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
    const bool accepted = !error;
    std::free(error);
    collectQueuedEvents();
    return accepted;
}

// Created once and kept: a 1x1 input-only window off screen. Override-redirect keeps window
// managers away from it, and it receives its own property changes, which serverTime relies on.
xcb_window_t X11Connection::ownWindow() {
    if (m_ownWindow != XCB_WINDOW_NONE || !isConnected())
        return m_ownWindow;
    m_ownWindow = xcb_generate_id(m_connection);
    const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE}; // override-redirect: never managed
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_ownWindow, m_root, -100, -100, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    return m_ownWindow;
}

// The server stamps the PropertyNotify that this empty append causes. Waiting for that event
// blocks until it arrives.
xcb_timestamp_t X11Connection::serverTime() {
    const xcb_window_t window = ownWindow();
    if (window == XCB_WINDOW_NONE)
        return XCB_CURRENT_TIME;
    // Appending nothing changes nothing, yet the server reports the change with its time.
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, window, m_atoms[VESK_TIMESTAMP], XCB_ATOM_STRING,
                        8, 0, nullptr);
    xcb_flush(m_connection);
    // Other events read meanwhile are kept in order for the handler. If the connection fails, the
    // loop ends with XCB_CURRENT_TIME.
    while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection)) {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        // 0x7f masks off the bit that marks events sent by another client.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->window == window &&
            change->atom == m_atoms[VESK_TIMESTAMP]) {
            const xcb_timestamp_t time = change->time;
            std::free(event);
            // Stashed events came off the socket without leaving it readable, so only a scheduled
            // call reaches them.
            if (!m_pending.empty())
                scheduleHandler();
            return time;
        }
        m_pending.push_back(event); // someone else's news: handled at the next turn
    }
    return XCB_CURRENT_TIME;
}

// _NET_WM_USER_TIME_WINDOW may name another window that holds the time. A missing or zero time
// falls back to a fresh server time.
xcb_timestamp_t X11Connection::userTime() {
    const xcb_window_t active = activeWindow();
    if (active != XCB_WINDOW_NONE) {
        const auto helper =
            cardinals(property(askProperty(active, m_atoms[NET_WM_USER_TIME_WINDOW], XCB_ATOM_WINDOW)).get());
        const xcb_window_t holder =
            helper.empty() || helper.front() == XCB_WINDOW_NONE ? active : helper.front();
        const auto time =
            cardinals(property(askProperty(holder, m_atoms[NET_WM_USER_TIME], XCB_ATOM_CARDINAL)).get());
        if (!time.empty() && time.front() != XCB_CURRENT_TIME)
            return time.front();
    }
    return serverTime();
}

void X11Connection::sendStartupMessage(const QByteArray& text) {
    const xcb_window_t window = ownWindow();
    if (window == XCB_WINDOW_NONE)
        return;
    // The text goes with its terminating zero byte; the last piece is padded with zeros.
    const QByteArray whole = text + '\0';
    // Sent in 20-byte pieces. A 45-character text becomes 46 bytes, sent as 20, 20 and 6, and the
    // zeroed message pads the last piece.
    for (qsizetype offset = 0; offset < whole.size(); offset += 20) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 8;
        message.window = window;
        message.type = m_atoms[offset == 0 ? NET_STARTUP_INFO_BEGIN : NET_STARTUP_INFO];
        const QByteArray piece = whole.mid(offset, 20);
        std::memcpy(message.data.data8, piece.constData(), size_t(piece.size()));
        xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&message));
    }
    xcb_flush(m_connection);
}

// Takes events only from xcb's queue, never from the socket, so it never blocks.
void X11Connection::collectQueuedEvents() {
    if (!m_connection)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_connection))
        m_pending.push_back(event);
    if (!m_pending.empty())
        scheduleHandler();
}

// At most one call is queued at a time. The callback runs on a later event-loop turn, never inside
// the caller.
void X11Connection::scheduleHandler() {
    if (m_handlerScheduled)
        return;
    m_handlerScheduled = true;
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_handlerScheduled = false;
            m_onEvents();
        },
        Qt::QueuedConnection);
}

// Stashed events come first, then what the socket holds now, so their order is kept. The caller
// owns each event and frees it.
std::deque<xcb_generic_event_t*> X11Connection::takeEvents() {
    std::deque<xcb_generic_event_t*> events;
    events.swap(m_pending);
    if (m_connection) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            events.push_back(event);
    }
    return events;
}

// True only once, when the connection has broken while its notifier was still on. Disabling the
// notifier stops a dead socket from waking the loop.
bool X11Connection::stopListeningIfLost() {
    if (isConnected() || !m_notifier || !m_notifier->isEnabled())
        return false;
    m_notifier->setEnabled(false);
    return true;
}

} // namespace marlek
