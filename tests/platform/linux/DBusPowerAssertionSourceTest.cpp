#include "platform/linux/DBusPowerAssertionSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace marlek;
using PowerHolds::LogindInhibitor;
using PowerHolds::SessionInhibitor;

namespace {

// A message bus of the test's own: a dbus-daemon started for it and stopped by its process id.
class PrivateBus {
public:
    PrivateBus() {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>\n"
                       "<auth>EXTERNAL</auth><policy context=\"default\">\n"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>\n"
                       "<allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    QString address() const { return m_address; }

    // A new connection to the bus under a name of the test's choosing.
    QDBusConnection connect(const QString& name) const {
        QDBusConnection::disconnectFromBus(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// systemd-logind's manager object, with the inhibitors the test sets.
class FakeLogind : public QDBusVirtualObject {
public:
    QList<LogindInhibitor> inhibitors;
    bool wrongSignature = false;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("ListInhibitors"))
            return false;
        connection.send(wrongSignature ? message.createReply(QStringLiteral("sleep"))
                                       : message.createReply(QVariant::fromValue(inhibitors)));
        return true;
    }
};

// The GNOME session manager with its inhibitor objects below /org/gnome/SessionManager.
class FakeSessionManager : public QDBusVirtualObject {
public:
    QList<SessionInhibitor> inhibitors;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString path = message.path();
        if (path == QLatin1String("/org/gnome/SessionManager") &&
            message.member() == QLatin1String("GetInhibitors")) {
            QList<QDBusObjectPath> paths;
            for (int i = 0; i < inhibitors.size(); ++i)
                paths << QDBusObjectPath(QStringLiteral("/org/gnome/SessionManager/Inhibitor%1").arg(i));
            connection.send(message.createReply(QVariant::fromValue(paths)));
            return true;
        }
        const QString prefix = QStringLiteral("/org/gnome/SessionManager/Inhibitor");
        if (!path.startsWith(prefix))
            return false;
        const int index = path.mid(prefix.size()).toInt();
        if (index < 0 || index >= inhibitors.size())
            return false;
        const SessionInhibitor& inhibitor = inhibitors[index];
        if (message.member() == QLatin1String("GetAppId"))
            connection.send(message.createReply(inhibitor.appId));
        else if (message.member() == QLatin1String("GetFlags"))
            connection.send(message.createReply(inhibitor.flags));
        else if (message.member() == QLatin1String("GetToplevelXid"))
            connection.send(message.createReply(inhibitor.toplevelXid));
        else
            return false;
        return true;
    }
};

LogindInhibitor logind(const char* what, const char* mode, quint32 pid) {
    return {.what = QString::fromLatin1(what),
            .who = QStringLiteral("test"),
            .why = QStringLiteral("testing"),
            .mode = QString::fromLatin1(mode),
            .uid = 1000,
            .pid = pid};
}

const QHash<qint32, QString> kListed{
    {501, QStringLiteral("org.example.Player")},
    {502, QStringLiteral("org.example.Editor")},
    {503, QStringLiteral("org.example.Other")},
};

std::optional<qint32> fakeWindowOwner(quint32 xid) {
    return xid == 0x400001 ? std::optional<qint32>(4343) : std::nullopt;
}

class DBusPowerAssertionSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        services = bus.connect(QStringLiteral("fake-services"));
        ASSERT_TRUE(services.isConnected());
        ASSERT_TRUE(services.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &logindObject));
        ASSERT_TRUE(services.registerVirtualObject(QStringLiteral("/org/gnome/SessionManager"),
                                                   &sessionObject, QDBusConnection::SubPath));
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-services")); }

    void offer(const char* service) { ASSERT_TRUE(services.registerService(QString::fromLatin1(service))); }

    // A source on the private bus, whose first round of questions has ended.
    std::unique_ptr<DBusPowerAssertionSource> answeredSource() {
        auto source = std::make_unique<DBusPowerAssertionSource>(
            bus.connect(QStringLiteral("source-system")), bus.connect(QStringLiteral("source-session")),
            fakeWindowOwner);
        waitForAnswer(*source);
        return source;
    }
    static void waitForAnswer(DBusPowerAssertionSource& source) {
        QSignalSpy answered(&source, &DBusPowerAssertionSource::answered);
        if (source.isQuerying()) {
            EXPECT_TRUE(answered.wait(10000));
        }
    }

    PrivateBus bus;
    QDBusConnection services{QString()};
    FakeLogind logindObject;
    FakeSessionManager sessionObject;
};

} // namespace

TEST(PowerHolds, WhichHoldsKeepTheMachineAwake) {
    const struct {
        LogindInhibitor inhibitor;
        bool expected;
    } logindCases[] = {
        {logind("sleep", "block", 1), true},
        {logind("idle", "block", 1), true},
        {logind("shutdown:sleep:idle", "block", 1), true},
        {logind("sleep", "delay", 1), false}, // only postpones sleep
        {logind("handle-lid-switch", "block", 1), false},
        {logind("shutdown", "block", 1), false},
        {logind("sleepy", "block", 1), false},
    };
    for (const auto& c : logindCases)
        EXPECT_EQ(PowerHolds::preventsSleep(c.inhibitor), c.expected)
            << c.inhibitor.what.toStdString() << " " << c.inhibitor.mode.toStdString();

    const struct {
        quint32 flags;
        bool expected;
    } sessionCases[] = {{4, true}, {8, true}, {1 | 2 | 16, false}, {1 | 4, true}, {0, false}};
    for (const auto& c : sessionCases)
        EXPECT_EQ(PowerHolds::preventsSleep(SessionInhibitor{.flags = c.flags}), c.expected) << c.flags;

    EXPECT_EQ(PowerHolds::pidsWithAppId(QStringLiteral("org.example.player.desktop"), kListed),
              QSet<qint32>{501});
    EXPECT_EQ(PowerHolds::pidsWithAppId(QStringLiteral("org.example.Play"), kListed), QSet<qint32>{});
    EXPECT_EQ(PowerHolds::pidsWithAppId(QString(), kListed), QSet<qint32>{});
}

TEST_F(DBusPowerAssertionSourceTest, LogindBlocksOfSleepOrIdleCountForTheirProcess) {
    logindObject.inhibitors = {logind("sleep", "block", 601), logind("idle", "block", 602),
                               logind("sleep", "delay", 603), logind("handle-lid-switch", "block", 604)};
    offer("org.freedesktop.login1");
    const auto source = answeredSource();
    EXPECT_EQ(source->pidsPreventingSleep(kListed), (QSet<qint32>{601, 602}));
}

TEST_F(DBusPowerAssertionSourceTest, SessionManagerHoldsCountForTheAppTheyNameOrTheirWindowsOwner) {
    sessionObject.inhibitors = {
        {.appId = QStringLiteral("org.example.Player"), .flags = 8},
        {.appId = QStringLiteral("org.example.Editor.desktop"), .flags = 4},
        {.appId = QStringLiteral("org.example.Other"), .flags = 1}, // logout only
        {.appId = QStringLiteral("unknown-app"), .flags = 4, .toplevelXid = 0x400001},
        {.appId = QStringLiteral("another-unknown"), .flags = 4, .toplevelXid = 0x400099},
    };
    offer("org.gnome.SessionManager");
    const auto source = answeredSource();
    EXPECT_EQ(source->pidsPreventingSleep(kListed), (QSet<qint32>{501, 502, 4343}));
}

TEST_F(DBusPowerAssertionSourceTest, AnswersAtOnceFromTheLastAnswerAndAsksAgainMeanwhile) {
    logindObject.inhibitors = {logind("sleep", "block", 701)};
    offer("org.freedesktop.login1");
    const auto source = answeredSource();

    logindObject.inhibitors = {logind("sleep", "block", 702)};
    EXPECT_EQ(source->pidsPreventingSleep(kListed), QSet<qint32>{701});
    EXPECT_TRUE(source->isQuerying());
    QSignalSpy answered(source.get(), &DBusPowerAssertionSource::answered);
    ASSERT_TRUE(answered.wait(10000));
    EXPECT_EQ(source->pidsPreventingSleep(kListed), QSet<qint32>{702});
}

TEST_F(DBusPowerAssertionSourceTest, MissingServicesAndUnreadableAnswersAddNothing) {
    // Neither service is on the bus.
    EXPECT_EQ(answeredSource()->pidsPreventingSleep(kListed), QSet<qint32>{});

    // An answer of the wrong shape.
    logindObject.inhibitors = {logind("sleep", "block", 801)};
    logindObject.wrongSignature = true;
    offer("org.freedesktop.login1");
    EXPECT_EQ(answeredSource()->pidsPreventingSleep(kListed), QSet<qint32>{});
}

TEST(DBusPowerAssertionSource, WithoutABusThereAreNoHolds) {
    DBusPowerAssertionSource source(QDBusConnection(QStringLiteral("no-such-bus")),
                                    QDBusConnection(QStringLiteral("no-such-bus")), fakeWindowOwner);
    QSignalSpy answered(&source, &DBusPowerAssertionSource::answered);
    if (source.isQuerying()) {
        ASSERT_TRUE(answered.wait(10000));
    }
    EXPECT_EQ(source.pidsPreventingSleep(kListed), QSet<qint32>{});
}
