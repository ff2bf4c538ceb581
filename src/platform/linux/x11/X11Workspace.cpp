/*
 * Answers the workspace's queries about running applications on an X11 display. Each query goes
 * through d->scan(), which lists the managed clients afresh and, as a side effect, has the event
 * handler watch every application found, updates the focus keeper and collects queued events. The
 * constructor opens the connection with a callback that feeds incoming events to the event
 * handler. It then hands the first scan to that handler before announcing starts. Window ownership
 * comes from the client list's ownerOf, and the cached identities let a windowless process still
 * be recognised.
 */
#include "platform/linux/x11/X11Workspace.h"

#include "platform/linux/ProcFs.h"
#include "platform/linux/x11/X11WorkspacePrivate.h"

#include <algorithm>

namespace marlek {

X11Workspace::X11Workspace(const QByteArray& display)
    : d(std::make_unique<Private>(this)) {
    // When the display cannot be opened, the constructor returns here: no scan is made and
    // announcing never starts.
    if (!d->connection.open(display, this, [this] { d->events.handleEvents(); }))
        return;
    d->events.noteActive(d->scan());
    d->events.startAnnouncing();
}

X11Workspace::~X11Workspace() = default;

std::optional<qint32> X11Workspace::processOwningWindow(quint32 window) {
    if (window == XCB_WINDOW_NONE || !d->connection.isConnected())
        return std::nullopt;
    // A non-positive owner is taken as unknown, so only a real process id is reported.
    const qint32 owner = d->clients.ownerOf(window);
    return owner > 0 ? std::optional<qint32>(owner) : std::nullopt;
}

bool X11Workspace::isConnected() const {
    return d->connection.isConnected();
}

QList<RunningApplication> X11Workspace::runningApplications() {
    QList<RunningApplication> apps;
    for (const X11ClientList::App& app : d->scan())
        apps.append(app.facts);
    return apps;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    const QList<X11ClientList::App> apps = d->scan();
    if (apps.isEmpty())
        return std::nullopt;
    const xcb_window_t window = d->connection.activeWindow();
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;
    for (const X11ClientList::App& app : apps) {
        for (const X11ClientList::WindowState& state : app.windows) {
            if (state.window == window)
                return app.facts;
        }
    }
    // The active window may be one the window manager does not list, such as a transient menu.
    const qint32 owner = d->clients.ownerOf(window);
    for (const X11ClientList::App& app : apps) {
        if (app.facts.processIdentifier == owner)
            return app.facts;
    }
    return std::nullopt;
}

std::optional<RunningApplication> X11Workspace::runningApplicationWithProcessIdentifier(qint32 pid) {
    const QList<X11ClientList::App> apps = d->scan();
    for (const X11ClientList::App& app : apps) {
        if (app.facts.processIdentifier == pid)
            return app.facts;
    }
    if (!d->connection.isConnected())
        return std::nullopt;
    // An application that lives on without windows, as long as it is the same process.
    const auto identity = d->clients.identities().find(pid);
    // The recorded start time must still match, so a process id reused by a new process gives no
    // result.
    if (!identity || !ProcFs::isAlive(pid, identity->startTime))
        return std::nullopt;
    return identity->facts(pid);
}

QHash<qint32, int> X11Workspace::onScreenWindowCounts() {
    QHash<qint32, int> counts;
    for (const X11ClientList::App& app : d->scan()) {
        // Only windows flagged on screen count, and applications with none are left out of the
        // hash rather than mapped to zero.
        const auto shown = std::count_if(app.windows.begin(), app.windows.end(),
                                         [](const X11ClientList::WindowState& w) { return w.onScreen; });
        if (shown > 0)
            counts.insert(app.facts.processIdentifier, int(shown));
    }
    return counts;
}

} // namespace marlek
