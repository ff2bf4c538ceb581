#pragma once

#include "platform/linux/ProcFs.h"
#include "platform/linux/x11/X11ClientList.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11EventHandler.h"
#include "platform/linux/x11/X11FocusKeeper.h"
#include "platform/linux/x11/X11Workspace.h"

namespace marlek {

// The parts of the workspace, each in a file of its own: the connection with its atoms, the client
// list with window ownership, the event handling, and the focus keeper of reopened applications. The queries
// live in X11Workspace.cpp, the actions on applications in X11WorkspaceActions.cpp.
struct X11Workspace::Private {
    explicit Private(X11Workspace* owner)
        : keeper(connection, clients, owner)
        , events(*owner, connection, clients, [this] { return scan(); }) {}

    // Lists the applications, watching each from then on.
    QList<X11ClientList::App> scan() {
        QList<X11ClientList::App> apps = clients.scan();
        events.watch(apps);
        keeper.update(apps);
        connection.collectQueuedEvents();
        return apps;
    }

    // The application as listed now, while it is the same process and has windows.
    std::optional<X11ClientList::App> listed(const RunningApplication& app) {
        if (!connection.isConnected() || !ProcFs::isAlive(app.processIdentifier, app.processStartTime))
            return std::nullopt;
        const QList<X11ClientList::App> apps = scan();
        const X11ClientList::App* running = X11ClientList::find(apps, app);
        return running ? std::optional(*running) : std::nullopt;
    }

    // Declared in this order so that they go in the reverse one: the watches before the connection.
    X11Connection connection;
    X11ClientList clients{connection};
    X11FocusKeeper keeper;
    X11EventHandler events;
};

} // namespace marlek
