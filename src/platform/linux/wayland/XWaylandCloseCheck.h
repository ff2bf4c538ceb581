#pragma once

#include <QByteArray>
#include <memory>

class QObject;

namespace marlek {

class X11Connection;

// Whether an XWayland window takes a polite close request (WM_DELETE_WINDOW in its WM_PROTOCOLS).
// A compositor asked to close an X11 window that does not kills its client instead, which a close
// button must never do: the Wayland back-ends ask here before they pass a close on. The connection
// to XWayland is made at the first question and made again after it broke.
class XWaylandCloseCheck {
public:
    // `display` is XWayland's, as in DISPLAY; `context` owns the connection's event watch.
    XWaylandCloseCheck(QByteArray display, QObject* context);
    ~XWaylandCloseCheck();
    XWaylandCloseCheck(const XWaylandCloseCheck&) = delete;
    XWaylandCloseCheck& operator=(const XWaylandCloseCheck&) = delete;

    // False also when XWayland cannot be reached or the window is gone: without knowing, nothing is
    // closed.
    bool takesCloseRequest(quint32 x11Window);

private:
    QByteArray m_display;
    QObject* m_context;
    std::unique_ptr<X11Connection> m_x11;
};

} // namespace marlek
