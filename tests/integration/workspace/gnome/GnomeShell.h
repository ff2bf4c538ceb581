#pragma once

#include "support/Environment.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace marlek::test {

// The private GNOME session of scripts/gnome-session.sh, as its variables describe it.
struct GnomeSession {
    QString asUser;  // runs a program as the session's user
    QString home;    // that user's home
    QString runtime; // its runtime folder, where the Wayland socket appears
    QString bus;     // the session bus's address
    QString pids;    // where every process started as the user is written down

    // The session, or the reason there is none (for GTEST_SKIP).
    static GnomeSession current(QString* unavailable);
    QString dataHome() const { return home + QStringLiteral("/.local/share"); }
    QString waylandSocket() const { return runtime + QStringLiteral("/wayland-0"); }
    // The key that lets a client into the shell's XWayland; empty before the shell has made it.
    QString xauthority() const;
    // A connection to its session bus, under a name of its own.
    QDBusConnection connect(const QString& name) const;
};

// The program's own settings writes go to the session user's settings, through the session's bus
// (dconf), as they would for a user running the program in that session.
class SessionSettings {
public:
    explicit SessionSettings(const GnomeSession& session);

private:
    ScopedEnvironment m_bus;
    ScopedEnvironment m_config;
    ScopedEnvironment m_backend;
};

// GNOME Shell running headless in the session, as its user, started and stopped by its process id.
class GnomeShell {
public:
    explicit GnomeShell(GnomeSession session);
    ~GnomeShell();
    GnomeShell(const GnomeShell&) = delete;
    GnomeShell& operator=(const GnomeShell&) = delete;

    // Starts the shell and waits until it owns org.gnome.Shell and its Wayland socket is there; false
    // (with the end of its log on standard error) when it did not get that far.
    bool start();
    // Ends it as a log-out does, and waits for the process to end.
    void stop();
    // The display of the XWayland the shell started (":3"), once its output has named it; empty
    // when it names none within the tests' patience.
    QString x11Display();

private:
    GnomeSession m_session;
    QProcess m_process;
    QByteArray m_output;
};

// The session's shell as a user has it after the log-out the program asked for: the program's
// extension installed and enabled, the shell started once and kept for the rest of the test
// program. Empty when the extension answers on the session bus; otherwise why not.
QString startShellWithExtension();
// Ends that shell (a log-out), so that a test can start one of its own.
void stopShellWithExtension();
// The display of that shell's XWayland; empty when it runs none.
QString x11DisplayOfShellWithExtension();

// A Wayland client of the session started by the test (as root, which the shell does not mind),
// killed when the object goes if it still runs.
class WaylandApp {
public:
    WaylandApp(const GnomeSession& session, const QString& program, const QStringList& arguments,
               const QByteArray& input = {});
    ~WaylandApp();
    WaylandApp(const WaylandApp&) = delete;
    WaylandApp& operator=(const WaylandApp&) = delete;

    qint32 pid() const { return qint32(m_process.processId()); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    void kill();
    // Waits for the process to end; false after the tests' patience.
    bool waitForExit();

private:
    QProcess m_process;
};

} // namespace marlek::test
