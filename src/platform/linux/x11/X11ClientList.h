#pragma once

#include "platform/Workspace.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/ProcFs.h"
#include "platform/linux/ProcessIdentities.h"
#include "platform/linux/x11/X11Connection.h"

#include <QHash>
#include <QList>
#include <optional>
#include <vector>
#include <xcb/res.h>

namespace marlek {

// The window manager's client list seen as applications: which process owns each managed window,
// what each window is, and who each process is.
//
// The owner of a window is what the X server says (X-Resource extension); _NET_WM_PID, which a
// client sets about itself, counts only when the server cannot tell and the window says it comes
// from this machine. A process's identity comes from its desktop entry and is kept, with its start
// time, for as long as the process lives, windows or not.
class X11ClientList {
public:
    // What may change about a window: read anew for every listing.
    struct WindowState {
        xcb_window_t window = 0;
        bool auxiliary = false; // a panel, dock, menu...: not a window the user switches to
        bool hidden = false;    // minimised
        bool onScreen = false;  // mapped, not minimised, an ordinary window or a dialog
        bool dialog = false;    // of the dialog type, or transient for another window without a type
        xcb_window_t transientFor = XCB_WINDOW_NONE; // WM_TRANSIENT_FOR: the window it belongs to
    };

    // One application of a listing: its facts and its windows in client-list order.
    struct App {
        RunningApplication facts;
        QList<WindowState> windows;
    };

    explicit X11ClientList(X11Connection& connection)
        : m_connection(connection) {}

    // Every application with managed windows, in the order of their oldest window.
    QList<App> scan();

    // The process owning a window, as far as it can be told; 0 when unknown.
    qint32 ownerOf(xcb_window_t window);

    // The identities of the processes seen, kept while each lives, windows or not.
    ProcessIdentities& identities() { return m_identities; }

    static const App* find(const QList<App>& apps, const RunningApplication& app);

private:
    // What never changes while a window lives: its owner and its class.
    struct WindowInfo {
        qint32 pid = 0;
        WindowClass windowClass;
    };

    void learnWindows(const std::vector<xcb_window_t>& list);
    std::vector<xcb_window_t> learn(const std::vector<xcb_window_t>& list);
    qint32 serverKnownOwner(xcb_res_query_client_ids_cookie_t cookie);
    struct AskedState {
        xcb_window_t window;
        xcb_get_property_cookie_t type, state, transientFor;
        xcb_get_window_attributes_cookie_t attributes;
    };
    AskedState askState(xcb_window_t window);
    WindowState readState(const AskedState& asked);

    X11Connection& m_connection;
    QHash<xcb_window_t, WindowInfo> m_windows;
    ProcessIdentities m_identities;
};

} // namespace marlek
