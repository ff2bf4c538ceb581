#include "platform/linux/x11/X11FocusKeeper.h"

#include "platform/linux/ProcFs.h"
#include "platform/linux/x11/X11StartupNotification.h"

#include <QObject>
#include <QTimer>
#include <algorithm>

namespace marlek {

namespace {

using namespace std::chrono_literals;

// How long a launch is watched after its first window appeared, and at most without one.
constexpr auto afterFirstWindow = 3s;
constexpr auto withoutWindow = 30s;

// The source indication of a pager: window managers honour such a request as the user's own.
constexpr uint32_t activationFromPager = 2;

} // namespace

X11FocusKeeper::X11FocusKeeper(X11Connection& connection, X11ClientList& clients, QObject* context)
    : m_connection(connection)
    , m_clients(clients)
    , m_context(context) {}

X11FocusKeeper::~X11FocusKeeper() {
    for (const Launch& launch : m_launches)
        m_connection.sendStartupMessage(
            X11StartupNotification::message("remove", {{"ID", launch.startupId}}));
}

QString X11FocusKeeper::begin(const QString& program, const QString& name, const QString& entryPath,
                              const QString& windowClass) {
    endExpired();
    // While earlier launches still start, the focus belongs where it was before the first of them.
    if (m_launches.isEmpty()) {
        m_keep = m_connection.activeWindow();
        m_lastActive = m_keep;
    }
    const QString id = X11StartupNotification::newId(program, m_connection.userTime());
    QList<std::pair<QByteArray, QString>> keys{{"ID", id},
                                               {"NAME", name},
                                               {"SCREEN", QStringLiteral("0")},
                                               {"BIN", program},
                                               {"APPLICATION_ID", entryPath}};
    if (!windowClass.isEmpty())
        keys.append({"WMCLASS", windowClass});
    m_connection.sendStartupMessage(X11StartupNotification::message("new", keys));
    m_launches.append(Launch{.startupId = id, .begun = Clock::now()});
    return id;
}

void X11FocusKeeper::started(const QString& startupId, qint32 pid, quint64 startTime) {
    for (Launch& launch : m_launches) {
        if (launch.startupId == startupId) {
            launch.pid = pid;
            launch.startTime = startTime;
        }
    }
    // Looked at again once the launch can have ended, even if nothing happens on the screen.
    QTimer::singleShot(withoutWindow + 1s, m_context, [this] { endExpired(); });
}

void X11FocusKeeper::failed(const QString& startupId) {
    const auto it = std::find_if(m_launches.begin(), m_launches.end(),
                                 [&](const Launch& launch) { return launch.startupId == startupId; });
    if (it == m_launches.end())
        return;
    end(*it);
    m_launches.erase(it);
}

bool X11FocusKeeper::isOrDescendsFrom(qint32 pid, const Launch& launch) const {
    if (launch.pid <= 0 || !ProcFs::isAlive(launch.pid, launch.startTime))
        return pid > 0 && pid == launch.pid;
    // A launcher (flatpak run, a shell script) may start the application as its child.
    for (int depth = 0; pid > 1 && depth < 16; ++depth) {
        if (pid == launch.pid)
            return true;
        const auto stat = ProcFs::stat(pid);
        if (!stat)
            return false;
        pid = stat->parentPid;
    }
    return false;
}

bool X11FocusKeeper::belongsToLaunch(xcb_window_t window) {
    if (window == XCB_WINDOW_NONE)
        return false;
    const qint32 owner = m_clients.ownerOf(window);
    // An application already running (one instance per user) answers the launch with a window of
    // its older process, which names the launch's startup id.
    const QString startupId = QString::fromUtf8(bytes(
        m_connection.property(m_connection.askProperty(window, m_connection.atom(NET_STARTUP_ID))).get()));
    return std::any_of(m_launches.begin(), m_launches.end(), [&](const Launch& launch) {
        return (!startupId.isEmpty() && startupId == launch.startupId) || isOrDescendsFrom(owner, launch);
    });
}

void X11FocusKeeper::update(const QList<X11ClientList::App>& apps) {
    endExpired();
    if (m_launches.isEmpty())
        return;
    for (Launch& launch : m_launches) {
        if (launch.firstWindow)
            continue;
        const bool shown = std::any_of(apps.begin(), apps.end(), [&](const X11ClientList::App& app) {
            return isOrDescendsFrom(app.facts.processIdentifier, launch);
        });
        if (shown)
            launch.firstWindow = Clock::now();
    }

    const xcb_window_t active = m_connection.activeWindow();
    // Between two windows the focus may rest on none for a moment: that is no one's choice.
    if (active == XCB_WINDOW_NONE || active == m_lastActive)
        return;
    const bool toLaunch = belongsToLaunch(active);
    const bool fromKept = m_lastActive == m_keep || belongsToLaunch(m_lastActive);
    m_lastActive = active;
    if (m_keep == XCB_WINDOW_NONE || active == m_keep)
        return;
    if (!toLaunch) {
        m_keep = XCB_WINDOW_NONE; // the user went elsewhere
        return;
    }
    const auto listed = m_connection.windowList(NET_CLIENT_LIST);
    if (!fromKept || std::find(listed.begin(), listed.end(), m_keep) == listed.end())
        return;
    m_connection.sendClientMessage(m_connection.root(), m_keep, m_connection.atom(NET_ACTIVE_WINDOW),
                                   {activationFromPager, XCB_CURRENT_TIME, active},
                                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                   false);
    xcb_flush(m_connection.raw());
}

void X11FocusKeeper::endExpired() {
    const Clock::time_point now = Clock::now();
    const auto expired = [&](const Launch& launch) {
        return launch.firstWindow ? now - *launch.firstWindow > afterFirstWindow
                                  : now - launch.begun > withoutWindow;
    };
    for (const Launch& launch : m_launches) {
        if (expired(launch))
            end(launch);
    }
    m_launches.removeIf(expired);
    if (m_launches.isEmpty())
        m_keep = XCB_WINDOW_NONE;
}

void X11FocusKeeper::end(const Launch& launch) {
    m_connection.sendStartupMessage(X11StartupNotification::message("remove", {{"ID", launch.startupId}}));
}

} // namespace marlek
