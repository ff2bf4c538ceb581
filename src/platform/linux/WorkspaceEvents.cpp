/*
 * Turns listings and active-window reports into the workspace's launch, activation and termination
 * notifications. watch() keeps each new process in m_known, keyed by process id and told apart by
 * start time, and watches it through a pidfd whose QSocketNotifier calls processEnded() when it
 * becomes readable. Every notification passes through notify(), which queues it and schedules a
 * single deliver() on the event loop. Nothing is queued before startAnnouncing().
 */
#include "platform/linux/WorkspaceEvents.h"

#include "platform/linux/ProcFs.h"

#include <QSocketNotifier>
#include <unistd.h>

namespace marlek {

WorkspaceEvents::WorkspaceEvents(Workspace& workspace, Ended ended)
    : m_workspace(workspace)
    , m_ended(std::move(ended)) {}

// Every pidfd still open is closed and its notifier disabled; none of these processes gets a
// termination notice.
WorkspaceEvents::~WorkspaceEvents() {
    for (Watch& watch : m_known)
        stopWatching(watch);
}

void WorkspaceEvents::watch(const QList<RunningApplication>& apps) {
    for (const RunningApplication& app : apps) {
        const qint32 pid = app.processIdentifier;
        const auto it = m_known.find(pid);
        // Same id and same start time means the same process, so only its latest facts are kept
        // for the termination notice; pid 4711 listed again with start time 900 updates `last`,
        // while 4711 with start time 1200 falls through as a new process.
        if (it != m_known.end() && it->startTime == app.processStartTime) {
            it->last = app;
            continue;
        }
        if (it != m_known.end())
            processEnded(pid, it->startTime); // its id was reused before its end was seen
        Watch watch{.startTime = app.processStartTime, .last = app};
        // Fails when no pidfd opens or the id no longer has this start time; such an application
        // is neither kept nor announced.
        if (!startWatching(pid, watch))
            continue; // ended already
        m_known.insert(pid, watch);
        notify(&Workspace::didLaunchApplication, app);
    }
}

void WorkspaceEvents::noteActive(const std::optional<RunningApplication>& app) {
    if (!app)
        return;
    const std::pair identity{app->processIdentifier, app->processStartTime};
    // The pair is compared, so a repeated report of the same application announces nothing.
    if (m_active == identity)
        return;
    m_active = identity;
    notify(&Workspace::didActivateApplication, *app);
}

void WorkspaceEvents::notify(Notification signal, const RunningApplication& app) {
    if (!m_announcing)
        return;
    m_notifications.emplace_back(signal, app);
    // Only the first notification since the last delivery schedules deliver(); later ones join the
    // queue and go out in that same pass.
    if (!m_deliveryScheduled) {
        m_deliveryScheduled = true;
        QMetaObject::invokeMethod(
            &m_workspace, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void WorkspaceEvents::deliver() {
    // Cleared before emitting: a notification a receiver raises during the loop is still emitted
    // in this pass, and the call it schedules then finds the queue empty.
    m_deliveryScheduled = false;
    while (!m_notifications.empty()) {
        const auto [signal, app] = m_notifications.front();
        m_notifications.pop_front();
        Q_EMIT(m_workspace.*signal)(app);
    }
}

bool WorkspaceEvents::startWatching(qint32 pid, Watch& watch) {
    watch.pidfd = ProcFs::openPidfd(pid);
    if (watch.pidfd < 0)
        return false;
    // The id may have passed to another process between the listing and the pidfd.
    if (!ProcFs::isAlive(pid, watch.startTime)) {
        ::close(watch.pidfd);
        return false;
    }
    // The start time is captured so that processEnded() can ignore a late activation once the id
    // belongs to another process.
    watch.notifier = new QSocketNotifier(watch.pidfd, QSocketNotifier::Read);
    const quint64 startTime = watch.startTime;
    QObject::connect(watch.notifier, &QSocketNotifier::activated, &m_workspace,
                     [this, pid, startTime] { processEnded(pid, startTime); });
    return true;
}

void WorkspaceEvents::stopWatching(Watch& watch) {
    if (watch.notifier) {
        watch.notifier->setEnabled(false);
        // deleteLater() rather than delete, since this can run from inside the notifier's own
        // activated signal by way of processEnded().
        watch.notifier->deleteLater();
        watch.notifier = nullptr;
    }
    if (watch.pidfd >= 0)
        ::close(watch.pidfd);
    watch.pidfd = -1;
}

void WorkspaceEvents::processEnded(qint32 pid, quint64 startTime) {
    const auto it = m_known.find(pid);
    if (it == m_known.end() || it->startTime != startTime)
        return;
    // Copied out before erasing, so the closing and the last facts do not rely on the erased
    // entry.
    Watch watch = *it;
    m_known.erase(it);
    stopWatching(watch);
    if (m_ended)
        m_ended(pid, startTime);
    if (m_active == std::pair{pid, startTime})
        m_active.reset();
    RunningApplication ended = watch.last;
    ended.isTerminated = true;
    notify(&Workspace::didTerminateApplication, ended);
}

} // namespace marlek
