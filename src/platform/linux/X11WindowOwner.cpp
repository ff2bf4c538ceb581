/*
 * Asks the X server, over a connection of its own, which local process owns a window, through the
 * X-Resource extension's client-id query. connect() runs only once, at the first pidOf(), and
 * m_tried and m_usable keep its outcome, so a missing display or an old extension is not tried
 * again.
 */
#include "platform/linux/X11WindowOwner.h"

#include <cstdlib>
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace marlek {

X11WindowOwner::X11WindowOwner(QByteArray display)
    : m_display(std::move(display)) {}

X11WindowOwner::~X11WindowOwner() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11WindowOwner::connect() {
    // A failed first attempt is final; later calls return false without reconnecting.
    if (m_tried)
        return m_usable;
    m_tried = true;
    const QByteArray display = m_display.isEmpty() ? qgetenv("DISPLAY") : m_display;
    if (display.isEmpty())
        return false;
    m_connection = xcb_connect(display.constData(), nullptr);
    // A connection in error state is still kept in m_connection, and the destructor disconnects
    // it.
    if (xcb_connection_has_error(m_connection))
        return false;
    // Client process ids came with version 1.2 of the extension.
    xcb_res_query_version_reply_t* version =
        xcb_res_query_version_reply(m_connection, xcb_res_query_version(m_connection, 1, 2), nullptr);
    // A server reporting version 1.1, or no reply at all, leaves m_usable false.
    m_usable =
        version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
    std::free(version);
    return m_usable;
}

std::optional<qint32> X11WindowOwner::pidOf(quint32 window) {
    if (window == 0 || !connect())
        return std::nullopt;
    xcb_res_client_id_spec_t spec{.client = window, .mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply = xcb_res_query_client_ids_reply(
        m_connection, xcb_res_query_client_ids(m_connection, 1, &spec), nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<qint32> pid;
    for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(reply); it.rem;
         xcb_res_client_id_value_next(&it)) {
        // The first value that carries the local process id and at least four bytes decides; a
        // value of zero or below yields nothing.
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4) {
            const qint32 value = qint32(*xcb_res_client_id_value_value(it.data));
            if (value > 0)
                pid = value;
            break;
        }
    }
    std::free(reply);
    return pid;
}

} // namespace marlek
