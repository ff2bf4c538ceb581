/*
 * Runs the private GNOME session that a session script describes through environment variables.
 * GnomeSession reads those variables, GnomeShell starts gnome-shell headless as the session's user
 * and waits until it is on the bus and its Wayland socket exists, and WaylandApp starts test
 * clients that can reach only that socket. startShellWithExtension installs the extension, starts
 * one shell that is kept in a function-local static for the rest of the test program, and then
 * checks that the extension answers. A global test environment drops that shell before Qt shuts
 * down.
 */
#include "GnomeShell.h"

#include "platform/linux/wayland/GnomeShellExtension.h"
#include "platform/linux/wayland/GnomeToplevelSource.h"
#include "support/Waits.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace marlek::test {

// An explicit reason from the script wins over missing fields, and the session is returned either
// way; `unavailable` must not be null and is left untouched when the session is usable.
GnomeSession GnomeSession::current(QString* unavailable) {
    const QString reason = qEnvironmentVariable("VESK_GNOME_UNAVAILABLE");
    GnomeSession session{qEnvironmentVariable("VESK_GNOME_AS_USER"), qEnvironmentVariable("VESK_GNOME_HOME"),
                         qEnvironmentVariable("VESK_GNOME_RUNTIME"), qEnvironmentVariable("VESK_GNOME_BUS"),
                         qEnvironmentVariable("VESK_GNOME_PIDS")};
    if (!reason.isEmpty())
        *unavailable = reason;
    else if (session.asUser.isEmpty() || session.bus.isEmpty())
        *unavailable = QStringLiteral("not started by scripts/gnome-session.sh");
    return session;
}

QString GnomeSession::xauthority() const {
    // Only the first matching key file is used, and a file is found only once the shell has
    // started XWayland.
    const QStringList keys =
        QDir(runtime).entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
    return keys.isEmpty() ? QString() : runtime + u'/' + keys.constFirst();
}

QDBusConnection GnomeSession::connect(const QString& name) const {
    return QDBusConnection::connectToBus(bus, name);
}

// startShellWithExtension holds these in an inner block, so they cover only the extension's
// install.
SessionSettings::SessionSettings(const GnomeSession& session)
    : m_bus("DBUS_SESSION_BUS_ADDRESS", session.bus.toUtf8())
    , m_config("XDG_CONFIG_HOME", (session.home + QStringLiteral("/.config")).toUtf8())
    , m_backend("GSETTINGS_BACKEND", QByteArray("dconf")) {}

GnomeShell::GnomeShell(GnomeSession session)
    : m_session(std::move(session)) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

GnomeShell::~GnomeShell() {
    stop();
}

bool GnomeShell::start() {
    // A new login: the crash guard of the shell before would switch the extensions off.
    QFile::remove(m_session.runtime + QStringLiteral("/gnome-shell-disable-extensions"));
    // asUser is the program that runs, and gnome-shell with its options are its arguments.
    m_process.start(m_session.asUser,
                    {QStringLiteral("gnome-shell"), QStringLiteral("--headless"), QStringLiteral("--wayland"),
                     QStringLiteral("--virtual-monitor"), QStringLiteral("1280x800")});
    if (!m_process.waitForStarted())
        return false;
    QFile pids(m_session.pids);
    // Appending keeps the pids written by earlier starts in the same session.
    if (pids.open(QIODevice::Append))
        pids.write(QByteArray::number(m_process.processId()) + '\n');
    QDBusConnection bus = m_session.connect(QStringLiteral("shell-start"));
    // Also stops early when the shell dies, so a crash fails without waiting out the patience; the
    // check below tells the two ends apart.
    const bool up = waitUntil([&] {
        return m_process.state() == QProcess::NotRunning ||
               (bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Shell")) &&
                QFileInfo::exists(m_session.waylandSocket()));
    });
    // Dropping the named connection frees the name "shell-start" for the next start.
    QDBusConnection::disconnectFromBus(QStringLiteral("shell-start"));
    if (!up || m_process.state() == QProcess::NotRunning) {
        m_output += m_process.readAll();
        // Only the last 4000 bytes of the merged log are printed.
        std::fprintf(stderr, "GNOME Shell did not start:\n%s\n", m_output.right(4000).constData());
        return false;
    }
    return true;
}

void GnomeShell::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // A graceful end gets the tests' patience; after that the process is killed, and the second
    // wait reaps it.
    if (!m_process.waitForFinished(int(patience.count())))
        m_process.kill();
    m_process.waitForFinished();
}

namespace {

std::unique_ptr<GnomeShell>& shellWithExtension() {
    // This one slot is shared by startShellWithExtension, stopShellWithExtension and
    // x11DisplayOfShellWithExtension.
    static std::unique_ptr<GnomeShell> shell;
    return shell;
}

// Stops the shell while the test program's Qt application still runs.
class ShellWithExtensionEnd : public ::testing::Environment {
public:
    void TearDown() override { stopShellWithExtension(); }
};
// Registered during static initialisation; TearDown runs after every test, while the application
// still exists.
[[maybe_unused]] const auto* const shellEnd = ::testing::AddGlobalTestEnvironment(new ShellWithExtensionEnd);

} // namespace

QString startShellWithExtension() {
    QString unavailable;
    const GnomeSession session = GnomeSession::current(&unavailable);
    if (!unavailable.isEmpty())
        return unavailable;
    std::unique_ptr<GnomeShell>& shell = shellWithExtension();
    // Only the first call installs and starts the shell; later calls only check again that the
    // extension answers.
    if (!shell) {
        {
            SessionSettings settings(session);
            if (GnomeShellExtension::install(session.dataHome(), 43) == GnomeShellExtension::Install::failed)
                return QStringLiteral("the extension could not be installed");
        }
        shell = std::make_unique<GnomeShell>(session);
        if (!shell->start()) {
            // A shell that failed is not kept, so the next call tries again from the install.
            shell.reset();
            return QStringLiteral("GNOME Shell did not start");
        }
    }
    const QString name = QStringLiteral("shell-with-extension");
    bool connected = false;
    {
        // The source is destroyed at the end of this block, before its connection's name is
        // released.
        GnomeToplevelSource source(session.connect(name));
        connected = waitUntil([&] { return source.isConnected(); });
    }
    QDBusConnection::disconnectFromBus(name);
    return connected ? QString() : QStringLiteral("the extension does not answer in GNOME Shell");
}

void stopShellWithExtension() {
    shellWithExtension().reset();
}

QString x11DisplayOfShellWithExtension() {
    return shellWithExtension() ? shellWithExtension()->x11Display() : QString();
}

// Output builds up in m_output, so a later call still finds a display named in output read
// earlier; a log line "Using public X11 display :3" yields ":3".
QString GnomeShell::x11Display() {
    static const QRegularExpression named(QStringLiteral("Using public X11 display (:[0-9]+)"));
    QString display;
    (void)waitUntil([&] {
        m_output += m_process.readAll();
        display = named.match(QString::fromUtf8(m_output)).captured(1);
        return !display.isEmpty() || m_process.state() == QProcess::NotRunning;
    });
    return display;
}

WaylandApp::WaylandApp(const GnomeSession& session, const QString& program, const QStringList& arguments,
                       const QByteArray& input) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With DISPLAY removed, toolkits cannot fall back to an X11 connection.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), session.waylandSocket());
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // GTK programs want a session bus; the shell's is at hand.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.bus);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
    m_process.waitForStarted();
    if (!input.isEmpty()) {
        // Closing the write channel gives the client end of input, so a program reading standard
        // input, such as gedit with "-", finishes reading.
        m_process.write(input);
        m_process.closeWriteChannel();
    }
}

WaylandApp::~WaylandApp() {
    kill();
}

void WaylandApp::kill() {
    // Does nothing when the process has already ended, so both the destructor and an earlier
    // explicit kill can call it.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool WaylandApp::waitForExit() {
    return waitUntil([this] { return m_process.state() == QProcess::NotRunning; });
}

} // namespace marlek::test
