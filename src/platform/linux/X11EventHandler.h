#pragma once

#include "platform/linux/X11ClientList.h"
#include "platform/linux/X11Connection.h"

#include <QHash>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

class QSocketNotifier;

namespace marlek {

class X11Workspace;

// What happens on the desktop, turned into the workspace's notifications: a launch when a new
// application's first window appears, a termination when its process ends (watched through a
// pidfd, whether or not its windows closed before), an activation when the active window passes to
// another application.
//
// Notifications are delivered in the order they arose, each at a later turn of the event loop,
// never inside a call of the workspace's user: a receiver may call the workspace again.
class X11EventHandler {
public:
    using Scan = std::function<QList<X11ClientList::App>()>;

    // `scan` lists the applications anew (and hands them to watch()).
    X11EventHandler(X11Workspace& workspace, X11Connection& connection, X11ClientList& clients, Scan scan);
    ~X11EventHandler();
    X11EventHandler(const X11EventHandler&) = delete;
    X11EventHandler& operator=(const X11EventHandler&) = delete;

    // What is there when the workspace starts is not news: nothing is announced before this.
    void startAnnouncing() { m_announcing = true; }

    // Handles the events waiting on the connection.
    void handleEvents();

    // Every application a listing sees is watched from then on, whichever call listed it, so that
    // the end of its process is noticed even when its windows were gone before the next event.
    void watch(const QList<X11ClientList::App>& apps);

    // Announces an activation when the active window now belongs to another application.
    void noteActive(const QList<X11ClientList::App>& apps);

private:
    // An application whose launch was announced: its end is announced when its process ends.
    struct Watch {
        quint64 startTime = 0;
        int pidfd = -1;
        QSocketNotifier* notifier = nullptr;
        RunningApplication last;
    };
    using Notification = void (X11Workspace::*)(const RunningApplication&);

    void notify(Notification signal, const RunningApplication& app);
    void deliver();
    bool startWatching(qint32 pid, Watch& watch);
    static void stopWatching(Watch& watch);
    void processEnded(qint32 pid, quint64 startTime);

    X11Workspace& m_workspace;
    X11Connection& m_connection;
    X11ClientList& m_clients;
    Scan m_scan;
    QHash<qint32, Watch> m_known;
    std::optional<std::pair<qint32, quint64>> m_active;
    bool m_announcing = false;
    std::deque<std::pair<Notification, RunningApplication>> m_notifications;
    bool m_deliveryScheduled = false;
};

} // namespace marlek
