/*
 * Gives the tests their own XCB connection to the first screen's root window, through which they
 * read window properties, send requests to the window manager as a user would, and collect the
 * client messages that other programs send to the root. Each query is a request followed by a
 * blocking reply, and each reply is freed with std::free. Because the constructor listens on the
 * root, every client message sent to it, including this client's own, lands in the event queue.
 * Both readRootMessages and syncWithWindowManager drain that queue through keepRootMessage into
 * m_rootMessages, which is never cleared, so messages that arrive during a sync are still reported
 * later.
 */
#include "X11Client.h"

#include "support/Waits.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace marlek::test {

X11Client::X11Client()
    : m_connection(xcb_connect(nullptr, nullptr)) {
    // On a failed connection there is no root and no event mask; isConnected() stays false.
    if (!isConnected())
        return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    // Messages for the window manager are sent with these masks; any client may listen to the
    // notify half.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Without substructure-notify on the root, client messages sent to the root with that mask
    // would never reach this connection, and rootMessages() would stay empty.
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
}

X11Client::~X11Client() {
    xcb_disconnect(m_connection);
}

bool X11Client::isConnected() const {
    return xcb_connection_has_error(m_connection) == 0;
}

xcb_atom_t X11Client::atom(const QByteArray& name) {
    // only_if_exists is 0, so an unknown name is created rather than answered with none;
    // XCB_ATOM_NONE comes back only when no reply arrives.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

void X11Client::minimize(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_CHANGE_STATE");
    message.data.data32[0] = 3; // IconicState
    // Redirect lets the window manager act on the message; notify also hands a copy to this
    // connection, so the request shows up in rootMessages() too.
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
}

xcb_window_t X11Client::activeWindow() {
    const QByteArray value = property(m_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    xcb_window_t window = XCB_WINDOW_NONE;
    // The property arrives as bytes; its first four hold the window id in host order, and an empty
    // value leaves XCB_WINDOW_NONE.
    if (value.size() >= 4)
        std::memcpy(&window, value.constData(), 4);
    return window;
}

QList<xcb_window_t> X11Client::clientList() {
    const QByteArray value = property(m_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    // One window per four bytes, with any leftover bytes dropped: a 12-byte value gives 3 windows.
    QList<xcb_window_t> windows(value.size() / 4);
    if (!windows.isEmpty())
        std::memcpy(windows.data(), value.constData(), std::size_t(windows.size()) * 4);
    return windows;
}

QList<xcb_window_t> X11Client::transientsOf(xcb_window_t window) {
    QList<xcb_window_t> transients;
    for (const xcb_window_t candidate : clientList()) {
        // Only one 32-bit unit is read, which is enough for a single window id. This costs one
        // round trip per listed window.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, candidate, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        if (reply && xcb_get_property_value_length(reply) >= 4 &&
            *static_cast<const xcb_window_t*>(xcb_get_property_value(reply)) == window)
            transients.append(candidate);
        std::free(reply);
    }
    return transients;
}

QString X11Client::title(xcb_window_t window) {
    return QString::fromUtf8(property(window, "_NET_WM_NAME"));
}

void X11Client::readRootMessages() {
    // A round trip first: everything sent before this call has arrived.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        keepRootMessage(event);
        std::free(event);
    }
}

void X11Client::keepRootMessage(const xcb_generic_event_t* event) {
    // Masking with 0x7f clears the bit that marks events sent by another client; a forwarded
    // message with type 0x80 | 33 counts as 33.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        m_rootMessages.append({message->type, message->window});
    }
}

QList<xcb_atom_t> X11Client::rootMessages() {
    readRootMessages();
    QList<xcb_atom_t> types;
    for (const auto& [type, window] : m_rootMessages)
        types.append(type);
    return types;
}

QList<xcb_window_t> X11Client::rootMessageWindows(const QByteArray& type) {
    readRootMessages();
    // The type is interned after the drain; an unknown name gets a fresh atom and so matches
    // nothing.
    const xcb_atom_t wanted = atom(type);
    QList<xcb_window_t> windows;
    for (const auto& [messageType, window] : m_rootMessages) {
        if (messageType == wanted)
            windows.append(window);
    }
    return windows;
}

void X11Client::activate(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2; // from a pager: the user's own request
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
}

bool X11Client::syncWithWindowManager() {
    // A window of the test's own that the window manager never manages: it answers the request by
    // setting the window's frame extents, after everything that reached it before, and the
    // property's change is the event awaited.
    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);

    bool answered = false;
    const QDeadlineTimer deadline(patience);
    while (!answered && !deadline.hasExpired() && isConnected()) {
        pollfd ready{.fd = xcb_get_file_descriptor(m_connection), .events = POLLIN, .revents = 0};
        ::poll(&ready, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                // answered stays true once set, and the loop goes on draining this batch, so no
                // later event is lost.
                answered = answered || (change->window == window && change->atom == extents);
            }
            // Every event, not only the awaited one, goes through keepRootMessage, so root
            // messages that come in during the wait stay recorded.
            keepRootMessage(event);
            std::free(event);
        }
    }
    // The probe window is destroyed whether or not the window manager answered.
    xcb_destroy_window(m_connection, window);
    xcb_flush(m_connection);
    return answered;
}

QByteArray X11Client::property(xcb_window_t window, const QByteArray& name, xcb_atom_t type) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom(name), type, 0, 4096), nullptr);
    QByteArray value;
    if (reply)
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

std::optional<qint32> X11Client::pidOf(xcb_window_t window) {
    const QByteArray value = property(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    // Exactly one 32-bit CARDINAL is required; a missing, mistyped or longer value gives no pid.
    if (value.size() != 4)
        return std::nullopt;
    qint32 pid = 0;
    std::memcpy(&pid, value.constData(), 4);
    return pid;
}

xcb_window_t X11Client::topLevel(qint32 pid, const QString& wanted) {
    // Unmapped top-levels are the root's children; mapped ones sit in the window manager's frames.
    QList<xcb_window_t> candidates;
    const auto children = [&](xcb_window_t parent) {
        QList<xcb_window_t> found;
        xcb_query_tree_reply_t* reply =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr);
        if (reply) {
            const xcb_window_t* first = xcb_query_tree_children(reply);
            found = QList<xcb_window_t>(first, first + xcb_query_tree_children_length(reply));
        }
        std::free(reply);
        return found;
    };
    // Two levels are searched: each child of the root, then its own children. A frame F holding
    // client C gives F, then C.
    for (const xcb_window_t child : children(m_root))
        candidates << child << children(child);
    for (const xcb_window_t window : candidates) {
        // A window without _NET_WM_PID compares unequal here, since the optional is empty. The
        // first window whose pid and title both match is returned, in the order the tree query
        // lists them.
        if (pidOf(window) == pid && title(window) == wanted)
            return window;
    }
    return XCB_WINDOW_NONE;
}

bool X11Client::isViewable(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

bool X11Client::isMinimized(xcb_window_t window) {
    // A missing WM_STATE leaves 0, which reads as not minimised.
    const QByteArray state = property(window, "WM_STATE", atom("WM_STATE"));
    quint32 value = 0;
    if (state.size() >= 4)
        std::memcpy(&value, state.constData(), 4);
    return value == 3; // IconicState
}

QSize X11Client::size(xcb_window_t window) {
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
    // When no reply arrives, the result is an invalid QSize.
    const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
    std::free(reply);
    return size;
}

void X11Client::close(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask, the X server delivers the message to the client that created the
    // window, which is how WM_DELETE_WINDOW reaches the application.
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
}

} // namespace marlek::test
