#include "X11Client.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace marlek::test {

X11Client::X11Client()
    : m_connection(xcb_connect(nullptr, nullptr)) {
    if (!isConnected())
        return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    // Messages for the window manager are sent with these masks; any client may listen to the
    // notify half.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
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
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
}

xcb_window_t X11Client::activeWindow() {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    xcb_window_t window = XCB_WINDOW_NONE;
    if (reply && xcb_get_property_value_length(reply) >= 4)
        std::memcpy(&window, xcb_get_property_value(reply), 4);
    std::free(reply);
    return window;
}

QList<xcb_window_t> X11Client::clientList() {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
        nullptr);
    QList<xcb_window_t> windows;
    if (reply) {
        const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        windows = QList<xcb_window_t>(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return windows;
}

QList<xcb_window_t> X11Client::transientsOf(xcb_window_t window) {
    QList<xcb_window_t> transients;
    for (const xcb_window_t candidate : clientList()) {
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
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"), XCB_ATOM_ANY, 0, 1024),
        nullptr);
    QString title;
    if (reply)
        title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                  xcb_get_property_value_length(reply));
    std::free(reply);
    return title;
}

void X11Client::readRootMessages() {
    // A round trip first: everything sent before this call has arrived.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            m_rootMessages.append({message->type, message->window});
        }
        std::free(event);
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
    const xcb_window_t window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    bool answered = false;
    for (int i = 0; i < 500 && !answered; ++i) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4),
            nullptr);
        answered = reply && xcb_get_property_value_length(reply) > 0;
        std::free(reply);
        if (!answered)
            usleep(10000);
    }
    xcb_destroy_window(m_connection, window);
    xcb_flush(m_connection);
    return answered;
}

} // namespace marlek::test
