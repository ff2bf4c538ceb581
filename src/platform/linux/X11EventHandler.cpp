/*
 * Reads the X connection's events and turns them, together with fresh listings, into the X11
 * workspace's launch, activation and termination notifications. handleEvents() looks only for
 * changes of the root window's client list or active window, then calls the scan callback, which
 * lists the applications and hands them to watch(); noteActive() matches the active window against
 * that listing. Each new process is watched through a pidfd, keyed by id and start time, and its
 * end removes it from m_known and tells the client list. Notifications queue and are emitted by
 * one deliver() per event-loop turn, only after startAnnouncing().
 */
#include "platform/linux/X11EventHandler.h"

#include "platform/linux/X11Workspace.h"

#include <QSocketNotifier>
#include <algorithm>
#include <unistd.h>

namespace marlek {

X11EventHandler::X11EventHandler(X11Workspace& workspace, X11Connection& connection, X11ClientList& clients,
                                 Scan scan)
    : m_workspace(workspace)
    , m_connection(connection)
    , m_clients(clients)
    , m_scan(std::move(scan)) {}

X11EventHandler::~X11EventHandler() {
    for (Watch& watch : m_known)
        stopWatching(watch);
}

void X11EventHandler::handleEvents() {
    bool changed = false;
    // Each event taken is freed below after being looked at, whatever its kind.
    for (xcb_generic_event_t* event : m_connection.takeEvents()) {
        // Errors of requests to windows that went away meanwhile arrive here too; they change nothing.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            // Property changes on any other window, or of other root properties, leave `changed`
            // false and cause no scan.
            if (change->window == m_connection.root() &&
                (change->atom == m_connection.atom(NET_CLIENT_LIST) ||
                 change->atom == m_connection.atom(NET_ACTIVE_WINDOW)))
                changed = true;
        }
        std::free(event);
    }
    // Checked after the loop, so every event taken has been freed even when the connection is
    // gone.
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
    for (const X11ClientList::App& app : apps) {
        const qint32 pid = app.facts.processIdentifier;
        const auto it = m_known.find(pid);
        if (it != m_known.end() && it->startTime == app.facts.processStartTime) {
            it->last = app.facts;
            continue;
        }
        if (it != m_known.end())
            processEnded(pid, it->startTime); // its id was reused before its end was seen
        Watch watch{.startTime = app.facts.processStartTime, .last = app.facts};
        // Fails when no pidfd opens or the id has already passed to another process; the
        // application is then not announced.
        if (!startWatching(pid, watch))
            continue; // ended already
        m_known.insert(pid, watch);
        notify(&X11Workspace::didLaunchApplication, app.facts);
    }
}

void X11EventHandler::noteActive(const QList<X11ClientList::App>& apps) {
    // No active window: the activation noted last stays as it is.
    const xcb_window_t window = m_connection.activeWindow();
    if (window == XCB_WINDOW_NONE)
        return;
    // The owner is asked once; it matches a window that no listed application names, such as an
    // unlisted menu.
    const qint32 owner = m_clients.ownerOf(window);
    for (const X11ClientList::App& app : apps) {
        const bool owns =
            std::any_of(app.windows.begin(), app.windows.end(),
                        [&](const X11ClientList::WindowState& w) { return w.window == window; });
        // The first application that either lists the window or has the owner's process id
        // decides.
        if (!owns && app.facts.processIdentifier != owner)
            continue;
        const std::pair identity{app.facts.processIdentifier, app.facts.processStartTime};
        // The same process is active still, so nothing is announced.
        if (m_active == identity)
            return;
        m_active = identity;
        notify(&X11Workspace::didActivateApplication, app.facts);
        return;
    }
}

void X11EventHandler::notify(Notification signal, const RunningApplication& app) {
    if (!m_announcing)
        return;
    m_notifications.emplace_back(signal, app);
    // One deliver() per event-loop turn, however many notifications arise before it runs.
    if (!m_deliveryScheduled) {
        m_deliveryScheduled = true;
        QMetaObject::invokeMethod(
            &m_workspace, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void X11EventHandler::deliver() {
    // Cleared first, so a notification raised by a receiver during the loop is emitted in this
    // same pass.
    m_deliveryScheduled = false;
    while (!m_notifications.empty()) {
        const auto [signal, app] = m_notifications.front();
        m_notifications.pop_front();
        Q_EMIT(m_workspace.*signal)(app);
    }
}

bool X11EventHandler::startWatching(qint32 pid, Watch& watch) {
    watch.pidfd = ProcFs::openPidfd(pid);
    if (watch.pidfd < 0)
        return false;
    // The id may have passed to another process between the listing and the pidfd.
    if (!ProcFs::isAlive(pid, watch.startTime)) {
        ::close(watch.pidfd);
        return false;
    }
    watch.notifier = new QSocketNotifier(watch.pidfd, QSocketNotifier::Read);
    const quint64 startTime = watch.startTime;
    // The context object is the workspace, so the connection goes when the workspace does.
    QObject::connect(watch.notifier, &QSocketNotifier::activated, &m_workspace,
                     [this, pid, startTime] { processEnded(pid, startTime); });
    return true;
}

void X11EventHandler::stopWatching(Watch& watch) {
    if (watch.notifier) {
        watch.notifier->setEnabled(false);
        // Deferred deletion, since this may run inside the notifier's own activated signal.
        watch.notifier->deleteLater();
        watch.notifier = nullptr;
    }
    if (watch.pidfd >= 0)
        ::close(watch.pidfd);
    watch.pidfd = -1;
}

void X11EventHandler::processEnded(qint32 pid, quint64 startTime) {
    const auto it = m_known.find(pid);
    if (it == m_known.end() || it->startTime != startTime)
        return;
    Watch watch = *it;
    m_known.erase(it);
    stopWatching(watch);
    // The client list is told of the end with the same id and start time before the termination is
    // queued.
    m_clients.forget(pid, startTime);
    if (m_active == std::pair{pid, startTime})
        m_active.reset();
    RunningApplication ended = watch.last;
    ended.isTerminated = true;
    notify(&X11Workspace::didTerminateApplication, ended);
}

} // namespace marlek
