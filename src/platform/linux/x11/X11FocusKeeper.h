#pragma once

#include "platform/linux/x11/X11ClientList.h"
#include "platform/linux/x11/X11Connection.h"

#include <QList>
#include <QString>
#include <chrono>
#include <optional>

class QObject;

namespace marlek {

// Keeps the focus where the user had it while reopened applications start in the background.
//
// Each launch carries a startup id with the time of the user's action, so that a window manager
// with focus-stealing prevention leaves the new windows unfocused. Many window managers give a new
// window the focus all the same; when one of a launch's windows takes the focus from the window
// that held it at the launch, the focus goes back there. When the user moves the focus elsewhere
// meanwhile, that is the user's choice and nothing is given back any more.
//
// A launch is watched until a few seconds after its first window appeared (a splash screen and a
// main window may follow each other), or for half a minute when no window comes; then its startup
// sequence is ended.
class X11FocusKeeper {
public:
    X11FocusKeeper(X11Connection& connection, X11ClientList& clients, QObject* context);
    ~X11FocusKeeper();
    X11FocusKeeper(const X11FocusKeeper&) = delete;
    X11FocusKeeper& operator=(const X11FocusKeeper&) = delete;

    // Announces a launch about to start and returns its startup id.
    QString begin(const QString& program, const QString& name, const QString& entryPath,
                  const QString& windowClass);
    // The launch started: its process (0 when the launcher started none of its own, as D-Bus
    // activation does), or it failed and is forgotten.
    void started(const QString& startupId, qint32 pid, quint64 startTime);
    void failed(const QString& startupId);

    // Looks at a fresh listing: the launches' first windows and where the focus is now.
    void update(const QList<X11ClientList::App>& apps);

private:
    using Clock = std::chrono::steady_clock;
    struct Launch {
        QString startupId;
        qint32 pid = 0;
        quint64 startTime = 0;
        Clock::time_point begun;
        std::optional<Clock::time_point> firstWindow;
    };

    bool belongsToLaunch(xcb_window_t window);
    bool isOrDescendsFrom(qint32 pid, const Launch& launch) const;
    void endExpired();
    void end(const Launch& launch);

    X11Connection& m_connection;
    X11ClientList& m_clients;
    QObject* m_context;
    QList<Launch> m_launches;
    xcb_window_t m_keep = XCB_WINDOW_NONE;       // where the focus belongs while launches start
    xcb_window_t m_lastActive = XCB_WINDOW_NONE; // the active window at the last look
};

} // namespace marlek
