#pragma once

#include "platform/PowerAssertionSource.h"

#include <QCoro/QCoroTask>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <functional>
#include <optional>

namespace marlek {

namespace PowerHolds {

// One entry of systemd-logind's ListInhibitors answer, a(ssssuu).
struct LogindInhibitor {
    QString what; // colon-separated: sleep, idle, shutdown, handle-lid-switch...
    QString who;
    QString why;
    QString mode; // "block" or "delay"
    quint32 uid = 0;
    quint32 pid = 0; // the holder's process, from its bus credentials

    bool operator==(const LogindInhibitor&) const = default;
};

// One inhibitor of the GNOME session manager.
struct SessionInhibitor {
    QString appId;
    quint32 flags = 0;       // 1 logout, 2 user switch, 4 suspend, 8 idle, 16 automount
    quint32 toplevelXid = 0; // the window it was taken for; 0 for none

    bool operator==(const SessionInhibitor&) const = default;
};

// A logind inhibitor counts when it blocks (a delay only postpones) sleep or idle.
bool preventsSleep(const LogindInhibitor& inhibitor);
// A session inhibitor counts when it holds off suspend or idle.
bool preventsSleep(const SessionInhibitor& inhibitor);

// The listed applications an application id names: the id equals a bundle identifier, ignoring
// case and a ".desktop" ending.
QSet<qint32> pidsWithAppId(const QString& appId, const QHash<qint32, QString>& listedApps);

QDBusArgument& operator<<(QDBusArgument& argument, const LogindInhibitor& inhibitor);
const QDBusArgument& operator>>(const QDBusArgument& argument, LogindInhibitor& inhibitor);

} // namespace PowerHolds

// Sleep and idle holds from systemd-logind (system bus) and, where it runs, the GNOME session
// manager (session bus). Both are asked asynchronously; `pidsPreventingSleep` answers from the last
// answers that arrived and starts the next round of questions, so it never waits. A bus or service
// that is missing, or an answer that cannot be read, adds nothing. Until the first round has ended
// the source has not answered (hasAnswered), so that a caller can wait for it once.
class DBusPowerAssertionSource : public QObject, public PowerAssertionSource {
    Q_OBJECT
public:
    // The window's owning process, for session inhibitors taken for a window.
    using WindowOwner = std::function<std::optional<qint32>(quint32 xid)>;

    // The machine's system bus, the user's session bus when it has one, and the given word on
    // window owners (the workspace's, which the X server vouches for).
    explicit DBusPowerAssertionSource(WindowOwner windowOwner);
    DBusPowerAssertionSource(QDBusConnection system, QDBusConnection session, WindowOwner windowOwner);
    ~DBusPowerAssertionSource() override;

    QSet<qint32> pidsPreventingSleep(const QHash<qint32, QString>& listedApps) override;
    bool hasAnswered() const override { return m_answered; }

    // Starts a round of questions unless one is under way.
    void refresh();
    bool isQuerying() const { return m_querying; }

Q_SIGNALS:
    // A round of questions has ended: every service answered, failed or timed out.
    void answered();

private:
    struct Hold {
        QString appId;
        std::optional<qint32> windowOwner;
    };

    QCoro::Task<> queryRound();
    QCoro::Task<QList<Hold>> querySessionManager();

    QDBusConnection m_system;
    QDBusConnection m_session;
    WindowOwner m_windowOwner;
    bool m_querying = false;
    bool m_answered = false; // a round has ended
    QSet<qint32> m_logindPids;
    QList<Hold> m_sessionHolds;
};

} // namespace marlek

Q_DECLARE_METATYPE(marlek::PowerHolds::LogindInhibitor)
