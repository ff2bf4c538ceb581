/*
 * Tests DBusPowerAssertionSource, which asks logind and the GNOME session manager for their sleep
 * inhibitors and turns them into the pids keeping the machine awake. The fixture runs a private
 * bus. One connection, "fake-services", serves FakeLogind and FakeSessionManager, while each
 * source gets its own system and session connections to the same bus, so a service exists only
 * when a test registers it. A source answers pidsPreventingSleep from its last finished round of
 * queries, starts a new round meanwhile and signals answered when that round ends. PowerHolds
 * holds the plain rules about which inhibitors count and how app ids match listed apps.
 */
#include "platform/linux/DBusPowerAssertionSource.h"

#include "support/FakeLogind.h"
#include "support/PrivateBus.h"
#include "support/Waits.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace marlek;
using marlek::test::FakeLogind;
using marlek::test::PrivateBus;
using PowerHolds::LogindInhibitor;
using PowerHolds::SessionInhibitor;

namespace {

// A new connection to the bus under a name of the test's choosing.
QDBusConnection connectTo(const PrivateBus& bus, const QString& name) {
    // Qt hands back an existing connection of the same name, so dropping it first makes each call
    // a fresh connection.
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(bus.address(), name);
}

// The GNOME session manager with its inhibitor objects below /org/gnome/SessionManager.
class FakeSessionManager : public QDBusVirtualObject {
public:
    QList<SessionInhibitor> inhibitors;

    QString introspect(const QString&) const override { return {}; }
    // GetInhibitors gives one path per entry, numbered from zero as Inhibitor0, Inhibitor1 and so
    // on. Calls on such a path are answered from the entry at that index.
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
        // The index is the text after the prefix, so "Inhibitor3" gives 3.
        const int index = path.mid(prefix.size()).toInt();
        // Unknown indexes and members return false, leaving the message unhandled.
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
    return test::logindInhibitor(what, mode, pid);
}

const QHash<qint32, QString> kListed{
    {501, QStringLiteral("org.example.Player")},
    {502, QStringLiteral("org.example.Editor")},
    {503, QStringLiteral("org.example.Other")},
};

// Only window 0x400001 has an owner, pid 4343; every other window id has none.
std::optional<qint32> fakeWindowOwner(quint32 xid) {
    return xid == 0x400001 ? std::optional<qint32>(4343) : std::nullopt;
}

class DBusPowerAssertionSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty address means the private bus daemon is not running.
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        services = connectTo(bus, QStringLiteral("fake-services"));
        ASSERT_TRUE(services.isConnected());
        // SubPath lets this one object receive calls both on the manager path and on every
        // Inhibitor path below it.
        ASSERT_TRUE(services.registerVirtualObject(QStringLiteral("/org/gnome/SessionManager"),
                                                   &sessionObject, QDBusConnection::SubPath));
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-services")); }

    // Registering the well-known name makes the session manager visible to a source; logind is
    // offered instead through FakeLogind::serveOn.
    void offer(const char* service) { ASSERT_TRUE(services.registerService(QString::fromLatin1(service))); }

    // A source on the private bus, whose first round of questions has ended.
    std::unique_ptr<DBusPowerAssertionSource> answeredSource() {
        auto source = std::make_unique<DBusPowerAssertionSource>(
            connectTo(bus, QStringLiteral("source-system")), connectTo(bus, QStringLiteral("source-session")),
            fakeWindowOwner);
        waitForAnswer(*source);
        return source;
    }
    static void waitForAnswer(DBusPowerAssertionSource& source) {
        QSignalSpy answered(&source, &DBusPowerAssertionSource::answered);
        // The spy exists before the check, so an answer arriving after it is still caught; a
        // source no longer querying has already answered.
        if (source.isQuerying()) {
            EXPECT_TRUE(test::waitForSignals(answered));
        }
    }

    PrivateBus bus;
    // services starts unconnected and is replaced in SetUp.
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
    // A logind hold counts only in block mode and when its colon-separated list names sleep or
    // idle as a whole word, which is why "sleepy" and a sleep delay do not count.
    for (const auto& c : logindCases)
        EXPECT_EQ(PowerHolds::preventsSleep(c.inhibitor), c.expected)
            << c.inhibitor.what.toStdString() << " " << c.inhibitor.mode.toStdString();

    const struct {
        quint32 flags;
        bool expected;
    } sessionCases[] = {{4, true}, {8, true}, {1 | 2 | 16, false}, {1 | 4, true}, {0, false}};
    // Session flags 4 and 8 count alone or combined with others, as 1 | 4 does; 1, 2 and 16 do
    // not.
    for (const auto& c : sessionCases)
        EXPECT_EQ(PowerHolds::preventsSleep(SessionInhibitor{.flags = c.flags}), c.expected) << c.flags;

    // App ids match listed bundle ids regardless of case and of a ".desktop" suffix, but a mere
    // prefix such as "org.example.Play" matches nothing.
    EXPECT_EQ(PowerHolds::pidsWithAppId(QStringLiteral("org.example.player.desktop"), kListed),
              QSet<qint32>{501});
    EXPECT_EQ(PowerHolds::pidsWithAppId(QStringLiteral("org.example.Play"), kListed), QSet<qint32>{});
    EXPECT_EQ(PowerHolds::pidsWithAppId(QString(), kListed), QSet<qint32>{});
}

TEST_F(DBusPowerAssertionSourceTest, LogindBlocksOfSleepOrIdleCountForTheirProcess) {
    // Only 601 (sleep, block) and 602 (idle, block) count; 603 only delays sleep and 604 holds the
    // lid switch.
    logindObject.inhibitors = {logind("sleep", "block", 601), logind("idle", "block", 602),
                               logind("sleep", "delay", 603), logind("handle-lid-switch", "block", 604)};
    ASSERT_TRUE(logindObject.serveOn(services));
    const auto source = answeredSource();
    EXPECT_EQ(source->pidsPreventingSleep(kListed), (QSet<qint32>{601, 602}));
}

TEST_F(DBusPowerAssertionSourceTest, SessionManagerHoldsCountForTheAppTheyNameOrTheirWindowsOwner) {
    // Player and Editor match listed apps by id, giving 501 and 502. Other holds logout only.
    // unknown-app falls back to its window's owner 4343, and another-unknown's window has no
    // owner, so it adds nothing.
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
    ASSERT_TRUE(logindObject.serveOn(services));
    const auto source = answeredSource();

    // Changing the fake's list after the first answer does not change the next result, which still
    // comes from the last answer, 701. That call also starts a new round, which brings 702 once
    // answered.
    logindObject.inhibitors = {logind("sleep", "block", 702)};
    EXPECT_EQ(source->pidsPreventingSleep(kListed), QSet<qint32>{701});
    EXPECT_TRUE(source->isQuerying());
    QSignalSpy answered(source.get(), &DBusPowerAssertionSource::answered);
    ASSERT_TRUE(test::waitForSignals(answered));
    EXPECT_EQ(source->pidsPreventingSleep(kListed), QSet<qint32>{702});
}

TEST_F(DBusPowerAssertionSourceTest, MissingServicesAndUnreadableAnswersAddNothing) {
    // Neither service is on the bus.
    EXPECT_EQ(answeredSource()->pidsPreventingSleep(kListed), QSet<qint32>{});

    // An answer of the wrong shape.
    logindObject.inhibitors = {logind("sleep", "block", 801)};
    logindObject.wrongSignature = true;
    ASSERT_TRUE(logindObject.serveOn(services));
    // Each case builds a fresh source, so the second source sees only the wrongly shaped logind
    // reply.
    EXPECT_EQ(answeredSource()->pidsPreventingSleep(kListed), QSet<qint32>{});
}

TEST(DBusPowerAssertionSource, WithoutABusThereAreNoHolds) {
    // Connections by a name that was never connected stay disconnected.
    DBusPowerAssertionSource source(QDBusConnection(QStringLiteral("no-such-bus")),
                                    QDBusConnection(QStringLiteral("no-such-bus")), fakeWindowOwner);
    QSignalSpy answered(&source, &DBusPowerAssertionSource::answered);
    // The wait happens only if a round is still pending.
    if (source.isQuerying()) {
        ASSERT_TRUE(test::waitForSignals(answered));
    }
    EXPECT_EQ(source.pidsPreventingSleep(kListed), QSet<qint32>{});
}
