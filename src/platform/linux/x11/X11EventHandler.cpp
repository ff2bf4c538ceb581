/*
 * Takes every waiting event from the connection and frees each one. When the root window's client
 * list or active window has changed, it lists the applications again through the scan callback and
 * notes which of them owns the active window. If the connection is lost, it stops listening and
 * warns once. The constructor gives WorkspaceEvents a callback that passes each process to forget
 * on to the client list's identities. watch() hands the facts of every listed application to
 * WorkspaceEvents.
 */
#include "platform/linux/x11/X11EventHandler.h"

#include "platform/linux/x11/X11Workspace.h"

#include <algorithm>

namespace marlek {

X11EventHandler::X11EventHandler(X11Workspace& workspace, X11Connection& connection, X11ClientList& clients,
                                 Scan scan)
    : m_connection(connection)
    , m_clients(clients)
    , m_scan(std::move(scan))
    , m_events(workspace,
               [&clients](qint32 pid, quint64 startTime) { clients.identities().forget(pid, startTime); }) {}

void X11EventHandler::handleEvents() {
    bool changed = false;
    for (xcb_generic_event_t* event : m_connection.takeEvents()) {
        // Errors of requests to windows that went away meanwhile arrive here too; they change nothing.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            // Only these two root properties matter; a change to the stacking list alone causes no
            // new listing.
            if (change->window == m_connection.root() &&
                (change->atom == m_connection.atom(NET_CLIENT_LIST) ||
                 change->atom == m_connection.atom(NET_ACTIVE_WINDOW)))
                changed = true;
        }
        std::free(event);
    }
    // This runs after the loop, so the events already taken are freed before returning.
    if (!m_connection.isConnected()) {
        if (m_connection.stopListeningIfLost())
            qWarning("workspace: the connection to the X display was lost; no application can be seen");
        return;
    }
    // The listing itself notes new applications.
    if (changed)
        noteActive(m_scan());
}

void X11EventHandler::watch(const QList<X11ClientList::App>& apps) {
    QList<RunningApplication> facts;
    facts.reserve(apps.size());
    for (const X11ClientList::App& app : apps)
        facts.append(app.facts);
    m_events.watch(facts);
}

void X11EventHandler::noteActive(const QList<X11ClientList::App>& apps) {
    const xcb_window_t window = m_connection.activeWindow();
    if (window == XCB_WINDOW_NONE)
        return;
    // Matching by process id as well catches a window that the listing did not attach to its
    // application.
    const qint32 owner = m_clients.ownerOf(window);
    for (const X11ClientList::App& app : apps) {
        const bool owns =
            std::any_of(app.windows.begin(), app.windows.end(),
                        [&](const X11ClientList::WindowState& w) { return w.window == window; });
        if (owns || app.facts.processIdentifier == owner) {
            m_events.noteActive(app.facts);
            // The first application that matches is the one noted.
            return;
        }
    }
}

} // namespace marlek
