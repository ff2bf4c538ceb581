#pragma once

#include "platform/Workspace.h"

#include <QHash>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

class QSocketNotifier;

namespace marlek {

// The workspace's notifications, whatever the desktop: a launch when an application is first
// listed, a termination when its process ends (watched through a pidfd, whether or not its windows
// closed before), an activation when the active window passes to another application.
//
// Notifications are delivered in the order they arose, each at a later turn of the event loop,
// never inside a call of the workspace's user: a receiver may call the workspace again.
class WorkspaceEvents {
public:
    // `ended` hears of every watched process that ended, before its termination is announced.
    using Ended = std::function<void(qint32 pid, quint64 startTime)>;

    WorkspaceEvents(Workspace& workspace, Ended ended);
    ~WorkspaceEvents();
    WorkspaceEvents(const WorkspaceEvents&) = delete;
    WorkspaceEvents& operator=(const WorkspaceEvents&) = delete;

    // What is there when the workspace starts is not news: nothing is announced before this.
    void startAnnouncing() { m_announcing = true; }
    bool isAnnouncing() const { return m_announcing; }

    // Every application a listing sees is watched from then on, whichever call listed it, so that
    // the end of its process is noticed even when its windows were gone before the next listing.
    void watch(const QList<RunningApplication>& apps);

    // The application that owns the active window now: announced when it is another one than
    // before. None (no active window, or one of no listed application) changes nothing.
    void noteActive(const std::optional<RunningApplication>& app);

private:
    // An application whose launch was announced: its end is announced when its process ends.
    struct Watch {
        quint64 startTime = 0;
        int pidfd = -1;
        QSocketNotifier* notifier = nullptr;
        RunningApplication last;
    };
    using Notification = void (Workspace::*)(const RunningApplication&);

    void notify(Notification signal, const RunningApplication& app);
    void deliver();
    bool startWatching(qint32 pid, Watch& watch);
    static void stopWatching(Watch& watch);
    void processEnded(qint32 pid, quint64 startTime);

    Workspace& m_workspace;
    Ended m_ended;
    QHash<qint32, Watch> m_known;
    std::optional<std::pair<qint32, quint64>> m_active;
    bool m_announcing = false;
    std::deque<std::pair<Notification, RunningApplication>> m_notifications;
    bool m_deliveryScheduled = false;
};

} // namespace marlek
