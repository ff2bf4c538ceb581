/*
 * Answers whether one XWayland window lists WM_DELETE_WINDOW in its WM_PROTOCOLS. It keeps one
 * X11Connection, opened at the first question and opened again once it has broken or failed.
 */
#include "platform/linux/wayland/XWaylandCloseCheck.h"

#include "platform/linux/x11/X11Connection.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdlib>

namespace marlek {

XWaylandCloseCheck::XWaylandCloseCheck(QByteArray display, QObject* context)
    : m_display(std::move(display))
    , m_context(context) {}

XWaylandCloseCheck::~XWaylandCloseCheck() = default;

bool XWaylandCloseCheck::takesCloseRequest(quint32 x11Window) {
    // A broken connection is replaced, not repaired. A failed open drops it again, so the next
    // question retries.
    if (!m_x11 || !m_x11->isConnected()) {
        m_x11 = std::make_unique<X11Connection>();
        // Nothing here waits for events of XWayland's root window: they are thrown away as they come.
        X11Connection* connection = m_x11.get();
        if (m_display.isEmpty() || !connection->open(m_display, m_context, [connection] {
                for (xcb_generic_event_t* event : connection->takeEvents())
                    std::free(event);
            })) {
            qWarning("cannot reach XWayland on \"%s\": its windows are not closed", m_display.constData());
            m_x11.reset();
            return false;
        }
    }
    const auto protocols =
        m_x11->property(m_x11->askProperty(x11Window, m_x11->atom(WM_PROTOCOLS), XCB_ATOM_ATOM));
    // A window that is gone gives no reply. A window without the property gives an empty list.
    // Both answer false.
    if (!protocols)
        return false;
    const std::vector<uint32_t> atoms = cardinals(protocols.get());
    return std::find(atoms.begin(), atoms.end(), m_x11->atom(WM_DELETE_WINDOW)) != atoms.end();
}

} // namespace marlek
