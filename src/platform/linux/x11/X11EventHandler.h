#pragma once

#include "platform/linux/WorkspaceEvents.h"
#include "platform/linux/x11/X11ClientList.h"
#include "platform/linux/x11/X11Connection.h"

#include <functional>

namespace marlek {

class X11Workspace;

// What happens on the X display, turned into the workspace's notifications (see WorkspaceEvents):
// a change of the client list lists the applications anew, which notes new ones; a change of the
// active window notes the application that owns it.
class X11EventHandler {
public:
    using Scan = std::function<QList<X11ClientList::App>()>;

    // `scan` lists the applications anew (and hands them to watch()).
    X11EventHandler(X11Workspace& workspace, X11Connection& connection, X11ClientList& clients, Scan scan);
    X11EventHandler(const X11EventHandler&) = delete;
    X11EventHandler& operator=(const X11EventHandler&) = delete;

    // What is there when the workspace starts is not news: nothing is announced before this.
    void startAnnouncing() { m_events.startAnnouncing(); }

    // Handles the events waiting on the connection.
    void handleEvents();

    // Every application a listing sees is watched from then on, whichever call listed it.
    void watch(const QList<X11ClientList::App>& apps);

    // Announces an activation when the active window now belongs to another application.
    void noteActive(const QList<X11ClientList::App>& apps);

private:
    X11Connection& m_connection;
    X11ClientList& m_clients;
    Scan m_scan;
    WorkspaceEvents m_events;
};

} // namespace marlek
