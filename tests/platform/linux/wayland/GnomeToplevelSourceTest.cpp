// GnomeToplevelSource against a stand-in for the program's GNOME Shell extension on a private bus:
// which windows it hands to the shell to close. The shell kills the client of an XWayland window
// that takes no polite close request, so such a window must never reach it. No XWayland runs here:
// every XWayland window counts as one that does not take the request, and the ones that do are
// closed in the integration tests against a real GNOME Shell.
#include "platform/linux/wayland/GnomeToplevelSource.h"

#include "support/PrivateBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// One window as the extension lists it.
struct ShellWindow {
    QString handle, appId, title;
    qint32 pid = 0;
    bool focused = false, minimized = false, dialog = false;
    QString parent;
    bool auxiliary = false;
    quint32 x11Window = 0;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ShellWindow& w) {
    argument.beginStructure();
    argument << w.handle << w.appId << w.title << w.pid << w.focused << w.minimized << w.dialog << w.parent
             << w.auxiliary << w.x11Window;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShellWindow& w) {
    argument.beginStructure();
    argument >> w.handle >> w.appId >> w.title >> w.pid >> w.focused >> w.minimized >> w.dialog >> w.parent >>
        w.auxiliary >> w.x11Window;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(ShellWindow)

namespace {

// The extension's object in the shell, answering on a thread of its own: the source waits for
// each answer without running its event loop, as it does with the real shell.
class FakeExtension : public QDBusVirtualObject {
public:
    explicit FakeExtension(QList<ShellWindow> windows)
        : m_windows(std::move(windows)) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("List")) {
            connection.send(message.createReply(QVariant::fromValue(m_windows)));
            return true;
        }
        if (message.member() == QLatin1String("Close")) {
            const QString handle = message.arguments().value(0).toString();
            const bool known = std::any_of(m_windows.cbegin(), m_windows.cend(),
                                           [&](const ShellWindow& w) { return w.handle == handle; });
            {
                const QMutexLocker lock(&m_mutex);
                m_closed.append(handle);
            }
            connection.send(message.createReply(known));
            return true;
        }
        return false;
    }

    // The windows the shell was asked to close, in order.
    QStringList closed() const {
        const QMutexLocker lock(&m_mutex);
        return m_closed;
    }

private:
    const QList<ShellWindow> m_windows;
    mutable QMutex m_mutex;
    QStringList m_closed;
};

class GnomeToplevelSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        qDBusRegisterMetaType<ShellWindow>();
        qDBusRegisterMetaType<QList<ShellWindow>>();
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    }
    void TearDown() override {
        shellThread.quit();
        shellThread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("shell"));
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
    }

    // The shell owns its name and serves the extension's object with these windows.
    void startShell(const QList<ShellWindow>& windows) {
        extension = std::make_unique<FakeExtension>(windows);
        extension->moveToThread(&shellThread);
        shellThread.start();
        QDBusConnection shell = QDBusConnection::connectToBus(bus.address(), QStringLiteral("shell"));
        ASSERT_TRUE(shell.registerVirtualObject(QStringLiteral("/com/marlek/Vesk/Windows"), extension.get()));
        ASSERT_TRUE(shell.registerService(QStringLiteral("org.gnome.Shell")));
    }

    QDBusConnection program() const {
        return QDBusConnection::connectToBus(bus.address(), QStringLiteral("program"));
    }

    marlek::test::PrivateBus bus;
    QThread shellThread;
    std::unique_ptr<FakeExtension> extension;
};

} // namespace

TEST_F(GnomeToplevelSourceTest, AnXWaylandWindowThatTakesNoCloseRequestNeverReachesTheShell) {
    startShell({
        {.handle = "1", .appId = "org.vesk.Notes", .title = "Notes", .pid = 4242},
        {.handle = "2", .appId = "VeskLedger", .title = "Ledger", .pid = 4343, .x11Window = 0x400001},
    });
    // No XWayland to ask: no X window takes the request as far as the source can tell.
    marlek::GnomeToplevelSource source(program(), QByteArray());
    ASSERT_TRUE(source.isConnected());
    const QList<marlek::Toplevel> windows = source.toplevels();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[1].x11Window, 0x400001u);

    EXPECT_TRUE(source.close(QStringLiteral("1")));
    EXPECT_FALSE(source.close(QStringLiteral("2")));
    // A window the shell does not list is not asked for either.
    EXPECT_FALSE(source.close(QStringLiteral("3")));
    EXPECT_EQ(extension->closed(), QStringList{QStringLiteral("1")});
}
