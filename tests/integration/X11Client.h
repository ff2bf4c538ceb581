#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>
#include <xcb/xcb.h>

namespace marlek::test {

// The test's own connection to the display: what a user or another program does to windows, and
// what the workspace sends to the window manager.
class X11Client {
public:
    X11Client();
    ~X11Client();
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

    bool isConnected() const;
    xcb_atom_t atom(const QByteArray& name);

    // Minimises a window as its minimise button does (ICCCM WM_CHANGE_STATE to IconicState).
    void minimize(xcb_window_t window);
    xcb_window_t activeWindow();
    // The windows the window manager lists (_NET_CLIENT_LIST).
    QList<xcb_window_t> clientList();
    // The listed windows that are transient for `window` (WM_TRANSIENT_FOR), such as its dialogs.
    QList<xcb_window_t> transientsOf(xcb_window_t window);
    // The window's title (_NET_WM_NAME).
    QString title(xcb_window_t window);

    // A property's raw value (empty when the window has none).
    QByteArray property(xcb_window_t window, const QByteArray& name, xcb_atom_t type = XCB_ATOM_ANY);
    // The process a window says it belongs to (_NET_WM_PID).
    std::optional<qint32> pidOf(xcb_window_t window);
    // The top-level window of the process with this title, mapped or not: among the root's children
    // and the window manager's frames.
    xcb_window_t topLevel(qint32 pid, const QString& title);
    // Whether the window is mapped on screen, and whether it is minimised (ICCCM IconicState).
    bool isViewable(xcb_window_t window);
    bool isMinimized(xcb_window_t window);
    QSize size(xcb_window_t window);
    // Closes a window as its close button does (WM_DELETE_WINDOW).
    void close(xcb_window_t window);

    // The types of the client messages sent to the root window since the connection opened
    // (activation requests, startup notifications...).
    QList<xcb_atom_t> rootMessages();
    // The windows named by the root-window messages of this type (for activation requests: the
    // windows asked to come forward).
    QList<xcb_window_t> rootMessageWindows(const QByteArray& type);

    // Asks the window manager to come forward with a window as its task bar would, on the user's
    // behalf.
    void activate(xcb_window_t window);
    // Returns once the window manager has handled everything that reached it before this call
    // (it answers a frame-extents request for a window of ours); false when it did not answer.
    bool syncWithWindowManager();

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    void readRootMessages();
    // Notes the event if it is a message sent to the root window.
    void keepRootMessage(const xcb_generic_event_t* event);

    QList<std::pair<xcb_atom_t, xcb_window_t>> m_rootMessages;
};

} // namespace marlek::test
