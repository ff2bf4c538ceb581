/*
 * Serves a fixed window list and records close requests through a D-Bus virtual object that runs
 * on a thread of its own, on a private bus. start() creates the object, moves it to that thread,
 * then registers it and the shell's service name on a named connection. program() opens a second
 * named connection for the code under test. The destructor stops the thread before dropping both
 * named connections.
 */
#include "support/GnomeShellStandIn.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QMutexLocker>
#include <algorithm>

namespace marlek::test {

namespace {

// Fixed names make connectToBus return the same connection on each call, and let the destructor
// disconnect them by name.
const QString kShellConnection = QStringLiteral("vesk-test-shell");
const QString kProgramConnection = QStringLiteral("vesk-test-program");

} // namespace

// Found by the D-Bus marshalling through the type's own namespace.
static QDBusArgument& operator<<(QDBusArgument& argument, const ShellWindow& w) {
    // The field order here must match the order read in operator>> below.
    argument.beginStructure();
    argument << w.handle << w.appId << w.title << w.pid << w.focused << w.minimized << w.dialog << w.parent
             << w.auxiliary << w.x11Window;
    argument.endStructure();
    return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, ShellWindow& w) {
    argument.beginStructure();
    argument >> w.handle >> w.appId >> w.title >> w.pid >> w.focused >> w.minimized >> w.dialog >> w.parent >>
        w.auxiliary >> w.x11Window;
    argument.endStructure();
    return argument;
}

} // namespace marlek::test

// Declared outside the namespace so that QVariant::fromValue can hold the window list in the List
// reply.
Q_DECLARE_METATYPE(marlek::test::ShellWindow)

namespace marlek::test {

class GnomeShellStandIn::Extension : public QDBusVirtualObject {
public:
    explicit Extension(QList<ShellWindow> windows)
        : m_windows(std::move(windows)) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("List")) {
            // List answers with the whole fixed list, whatever its arguments.
            connection.send(message.createReply(QVariant::fromValue(m_windows)));
            return true;
        }
        if (message.member() == QLatin1String("Close")) {
            const QString handle = message.arguments().value(0).toString();
            // Every close is noted, known handle or not; the reply tells whether the handle was
            // listed.
            const bool known = std::any_of(m_windows.cbegin(), m_windows.cend(),
                                           [&](const ShellWindow& w) { return w.handle == handle; });
            {
                const QMutexLocker lock(&m_mutex);
                m_closed.append(handle);
            }
            connection.send(message.createReply(known));
            return true;
        }
        // Members other than List and Close are not handled here.
        return false;
    }

    QStringList closed() const {
        const QMutexLocker lock(&m_mutex);
        return m_closed;
    }

private:
    const QList<ShellWindow> m_windows;
    mutable QMutex m_mutex;
    QStringList m_closed;
};

GnomeShellStandIn::GnomeShellStandIn() {
    // Both the struct and the list are registered before any message can carry them.
    qDBusRegisterMetaType<ShellWindow>();
    qDBusRegisterMetaType<QList<ShellWindow>>();
}

GnomeShellStandIn::~GnomeShellStandIn() {
    // The thread is stopped and joined before the members, and with them the extension, are
    // destroyed.
    m_thread.quit();
    m_thread.wait();
    QDBusConnection::disconnectFromBus(kShellConnection);
    QDBusConnection::disconnectFromBus(kProgramConnection);
}

bool GnomeShellStandIn::start(QList<ShellWindow> windows) {
    // Fails without a private bus address, or on a second start.
    if (m_bus.address().isEmpty() || m_extension)
        return false;
    m_extension = std::make_unique<Extension>(std::move(windows));
    // The extension answers from m_thread, so replies come even while the program's thread is
    // blocked waiting for one.
    m_extension->moveToThread(&m_thread);
    m_thread.start();
    QDBusConnection shell = QDBusConnection::connectToBus(m_bus.address(), kShellConnection);
    // Both the object and the shell's name must be registered; if either fails, the thread still
    // runs until destruction.
    return shell.registerVirtualObject(QStringLiteral("/com/marlek/Vesk/Windows"), m_extension.get()) &&
           shell.registerService(QStringLiteral("org.gnome.Shell"));
}

QDBusConnection GnomeShellStandIn::program() const {
    return QDBusConnection::connectToBus(m_bus.address(), kProgramConnection);
}

QStringList GnomeShellStandIn::closed() const {
    // Empty before start.
    return m_extension ? m_extension->closed() : QStringList();
}

} // namespace marlek::test
