/*
 * Starts a private kwin_wayland session for a test and tears it down again. start() runs from the
 * constructor. It checks the temporary folder, the binary and the private bus, lays out
 * per-session XDG folders and copies the binary. It writes a shell script that KWin runs to record
 * DISPLAY, launches KWin with a minimal environment, then polls until KWin's D-Bus name, its
 * Wayland socket and the display file all exist. A failing step stores its reason with the tail of
 * kwin.log through fail() and leaves isRunning() false. clientEnvironment() gives clients the
 * socket, display, runtime folder and bus, and the destructor kills the whole process group.
 */
#include "support/KWinSession.h"

#include "support/Waits.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <atomic>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace marlek::test {

namespace {

// KWin creates its Wayland socket under this name in the runtime folder; clients get the same name
// as WAYLAND_DISPLAY.
constexpr auto socketName = "vesk-kwin";

QString kwinService() {
    return QStringLiteral("org.kde.KWin");
}

} // namespace

KWinSession::KWinSession() {
    // m_running is true only when every step of start() succeeded; otherwise failure() holds the
    // reason.
    m_running = start();
}

bool KWinSession::start() {
    if (!m_dir.isValid()) {
        fail(QStringLiteral("no temporary folder"));
        return false;
    }
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    if (installed.isEmpty()) {
        fail(QStringLiteral("kwin_wayland is not installed (scripts/setup.sh installs it)"));
        return false;
    }
    if (m_bus.address().isEmpty()) {
        fail(QStringLiteral("the private session bus did not start"));
        return false;
    }
    const QString root = m_dir.path();
    for (const char* folder : {"bin", "home", "runtime", "config", "data", "cache", "state"})
        QDir(root).mkpath(QString::fromLatin1(folder));
    // The XDG base directory specification requires the runtime folder to be accessible by its
    // owner only (0700).
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A plain copy: file capabilities live in an extended attribute that copying leaves behind.
    const QString kwin = root + QStringLiteral("/bin/kwin_wayland");
    // QFile::copy will not overwrite an existing file; the folder is fresh, so the destination
    // does not exist yet.
    if (!QFile::copy(installed, kwin)) {
        fail(QStringLiteral("cannot copy ") + installed);
        return false;
    }
    // KWin starts this once XWayland is up, with the session's DISPLAY in its environment.
    const QString displayFile = root + QStringLiteral("/display");
    const QString reporter = root + QStringLiteral("/bin/report-display");
    {
        QFile script(reporter);
        if (!script.open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("cannot write ") + reporter);
            return false;
        }
        // The script writes to a .part file and renames it within the same folder. The poll in
        // start() therefore sees the display file only once its contents are complete.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$DISPLAY\" > '%1.part' && mv '%1.part' '%1'\n")
                         .arg(displayFile)
                         .toUtf8());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // KWin starts from an empty environment with only PATH inherited (falling back to
    // /usr/bin:/bin). The host's WAYLAND_DISPLAY, DISPLAY and session bus therefore cannot leak
    // in, and the C.UTF-8 locale keeps its output stable.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // No GPU here: KWin paints with QPainter.
    environment.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("Q"));
    m_kwin.setProcessEnvironment(environment);
    m_kwin.setProgram(kwin);
    // The virtual output is 1280×800; the trailing argument is the reporter script.
    m_kwin.setArguments({QStringLiteral("--virtual"), QStringLiteral("--xwayland"),
                         QStringLiteral("--no-lockscreen"), QStringLiteral("--socket"),
                         QString::fromLatin1(socketName), QStringLiteral("--width"), QStringLiteral("1280"),
                         QStringLiteral("--height"), QStringLiteral("800"), reporter});
    m_kwin.setStandardOutputFile(root + QStringLiteral("/kwin.log"));
    // stderr is appended to the file that stdout truncates, so both streams land in one log, which
    // fail() reads.
    m_kwin.setStandardErrorFile(root + QStringLiteral("/kwin.log"), QIODevice::Append);
    // A group of its own, so that XWayland goes with it; and it dies with the test process.
    m_kwin.setChildProcessModifier([] {
        // Runs in the child before exec. The new group's id equals KWin's pid, which the
        // destructor relies on in kill(-group).
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    m_kwin.start();
    if (!m_kwin.waitForStarted()) {
        fail(QStringLiteral("kwin_wayland did not start: ") + m_kwin.errorString());
        return false;
    }

    // The object's address makes the connection name unique per live session, so two sessions
    // never share a named connection; the destructor disconnects by this name.
    m_connectionName = QStringLiteral("vesk-kwin-session-%1").arg(reinterpret_cast<quintptr>(this));
    QDBusConnection connection = QDBusConnection::connectToBus(m_bus.address(), m_connectionName);
    if (!connection.isConnected()) {
        fail(QStringLiteral("cannot connect to the private bus"));
        return false;
    }
    m_socket = root + QStringLiteral("/runtime/") + QString::fromLatin1(socketName);
    // The predicate also turns true once KWin has stopped running, which ends the wait early. Each
    // poll makes a blocking D-Bus call to check the service name.
    const bool up = waitUntil([&] {
        return m_kwin.state() != QProcess::Running ||
               (connection.interface()->isServiceRegistered(kwinService()).value() &&
                QFile::exists(m_socket) && QFile::exists(displayFile));
    });
    // up false means the wait gave up; up true with KWin no longer running means it exited.
    if (!up || m_kwin.state() != QProcess::Running) {
        fail(up ? QStringLiteral("kwin_wayland ended") : QStringLiteral("kwin_wayland did not come up"));
        return false;
    }
    QFile display(displayFile);
    if (display.open(QIODevice::ReadOnly))
        m_x11Display = QString::fromUtf8(display.readAll()).trimmed();
    // Empty when the file could not be read or XWayland left DISPLAY empty.
    if (m_x11Display.isEmpty()) {
        fail(QStringLiteral("XWayland did not start"));
        return false;
    }
    return true;
}

// Only the last 2000 bytes of the log are kept, to keep the message short. Each step of start()
// returns right after calling this, so one reason is stored per start.
void KWinSession::fail(const QString& why) {
    QString log;
    QFile file(m_dir.filePath(QStringLiteral("kwin.log")));
    if (file.open(QIODevice::ReadOnly))
        log = QString::fromUtf8(file.readAll().right(2000));
    m_failure = log.isEmpty() ? why : why + QStringLiteral("\n--- kwin.log\n") + log;
}

KWinSession::~KWinSession() {
    if (m_kwin.state() != QProcess::NotRunning) {
        // The pid is also the process group id. KWin gets SIGTERM and up to 10 seconds before the
        // whole group is killed.
        const pid_t group = static_cast<pid_t>(m_kwin.processId());
        m_kwin.terminate();
        if (!m_kwin.waitForFinished(10'000)) {
            ::kill(-group, SIGKILL);
            m_kwin.waitForFinished();
        }
        // XWayland ends with its compositor; whatever of the group is still there goes now.
        ::kill(-group, SIGKILL);
    }
    // The name is empty when start() failed before connecting to the bus.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusConnection KWinSession::bus() const {
    // Looks the connection up by name; if start() never connected, the result is not connected.
    return QDBusConnection(m_connectionName);
}

QProcessEnvironment KWinSession::clientEnvironment() const {
    const QString root = m_dir.path();
    // Unlike KWin's own environment, this starts from the test process's environment and overrides
    // only the session variables. m_x11Display is empty if start() failed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(socketName));
    environment.insert(QStringLiteral("DISPLAY"), m_x11Display);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    return environment;
}

} // namespace marlek::test
