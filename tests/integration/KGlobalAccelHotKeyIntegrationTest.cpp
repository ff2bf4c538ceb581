// The hot key through KDE's global-shortcut service, which KWin runs in a headless KDE session
// (support/KWinSession) as it does on a Plasma desktop.
#include "platform/linux/wayland/KGlobalAccelHotKey.h"
#include "support/KWinSession.h"
#include "support/Waits.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;

// The KWinSession is a member, so it is constructed again for every test; SetUp stops the test
// with the session's own failure text when it is not running.
class KGlobalAccelHotKeyIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.isRunning()) << session.failure().toStdString(); }

    // A call to the service that leaves the event loop running (the hot key answers on this thread).
    QDBusMessage ask(const QDBusConnection& bus, const QString& path, const QString& interface,
                     const QString& method, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), path, interface, method);
        message.setArguments(arguments);
        // The result of the wait is dropped: a call that never finished shows up in the reply's
        // type, which the tests check.
        QDBusPendingCall pending = bus.asyncCall(message);
        (void)waitUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }
    QDBusMessage askService(const QString& method, const QVariantList& arguments,
                            const QDBusConnection* bus = nullptr) {
        // By default the call goes out on the session's bus; passing another connection makes it
        // come from a different client, which the third test uses to act as another program.
        return ask(bus ? *bus : session.bus(), QStringLiteral("/kglobalaccel"),
                   QStringLiteral("org.kde.KGlobalAccel"), method, arguments);
    }

    // What the desktop's keyboard settings show for our action.
    QList<int> shownKeys() {
        const QDBusMessage reply = askService(QStringLiteral("shortcut"), {KGlobalAccelHotKey::actionId()});
        // An empty reply becomes {-1}. That value fails the equality check of the first test and
        // the all-zero check of the second, so a failed query is not read as "no keys".
        return reply.arguments().isEmpty() ? QList<int>{-1}
                                           : qdbus_cast<QList<int>>(reply.arguments().constFirst());
    }

    KWinSession session;
};

TEST_F(KGlobalAccelHotKeyIntegrationTest, RegistersTheCombinationWhereTheSettingsShowItAndHearsItsPresses) {
    KGlobalAccelHotKey hotKey(session.bus());
    int presses = 0;
    ASSERT_TRUE(hotKey.register_([&] { ++presses; }));
    EXPECT_EQ(shownKeys(), QList<int>{KGlobalAccelHotKey::combination()});
    // Listed among the desktop's components, by our name.
    const QDBusMessage components = askService(QStringLiteral("allMainComponents"), {});
    ASSERT_EQ(components.type(), QDBusMessage::ReplyMessage);
    // Each component is a string list: index 0 is compared with the first field of actionId() and
    // index 1 with the display name.
    const auto all = qdbus_cast<QList<QStringList>>(components.arguments().constFirst());
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [](const QStringList& c) {
                                return c.value(0) == KGlobalAccelHotKey::actionId()[0] &&
                                       c.value(1) == QStringLiteral("MARLEK Vesk");
                            }))
        << [&] {
               // The failure message lists each component as its fields joined by '|', with spaces
               // between components; gtest evaluates it only when the check fails.
               QStringList text;
               for (const QStringList& c : all)
                   text << c.join(u'|');
               return text.join(u' ').toStdString();
           }();

    // The service presses it as the keyboard would.
    const QDBusMessage component =
        askService(QStringLiteral("getComponent"), {KGlobalAccelHotKey::actionId().constFirst()});
    ASSERT_EQ(component.type(), QDBusMessage::ReplyMessage);
    // invokeShortcut is sent to the component's own object path with the action name "show-panel",
    // as a key press would trigger it.
    const QString path = qdbus_cast<QDBusObjectPath>(component.arguments().constFirst()).path();
    const QDBusMessage invoked = ask(session.bus(), path, QStringLiteral("org.kde.kglobalaccel.Component"),
                                     QStringLiteral("invokeShortcut"), {QStringLiteral("show-panel")});
    ASSERT_EQ(invoked.type(), QDBusMessage::ReplyMessage) << invoked.errorMessage().toStdString();
    // The handler runs on this thread, so the count changes only while waitUntil keeps events
    // flowing.
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }));

    // Registering again replaces the handler and keeps the one registration.
    int later = 0;
    EXPECT_TRUE(hotKey.register_([&] { ++later; }));
    (void)ask(session.bus(), path, QStringLiteral("org.kde.kglobalaccel.Component"),
              QStringLiteral("invokeShortcut"), {QStringLiteral("show-panel")});
    EXPECT_TRUE(waitUntil([&] { return later == 1; }));
    // presses staying at 1 shows that the first handler no longer fires after the second
    // registration.
    EXPECT_EQ(presses, 1);
}

TEST_F(KGlobalAccelHotKeyIntegrationTest, KeepsWhatTheUserChoseInTheSettings) {
    KGlobalAccelHotKey hotKey(session.bus());
    ASSERT_TRUE(hotKey.register_([] {}));
    // The settings remove the shortcut the way they change any program's shortcut.
    const QDBusMessage removed =
        askService(QStringLiteral("setForeignShortcut"),
                   {KGlobalAccelHotKey::actionId(), QVariant::fromValue(QList<int>{})});
    // The keys are cleared through the service itself with an empty list, the same call the
    // settings use for any program.
    ASSERT_EQ(removed.type(), QDBusMessage::ReplyMessage) << removed.errorMessage().toStdString();

    KGlobalAccelHotKey afterRestart(session.bus());
    // A fresh object stands for the program after a restart: register_ reports false rather than
    // taking back the combination the user removed.
    EXPECT_FALSE(afterRestart.register_([] {}));
    const QList<int> shown = shownKeys();
    // The cleared keys may come back as zeros or as an empty list; none_of accepts both.
    EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [](int key) { return key != 0; }));
}

TEST_F(KGlobalAccelHotKeyIntegrationTest, TakesNothingAnotherProgramHolds) {
    const QString name = QStringLiteral("vesk-other-program");
    // The named connection is dropped however the test ends, so the name is free again.
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(name); });
    QDBusConnection other = QDBusConnection::connectToBus(session.busAddress(), name);
    ASSERT_TRUE(other.isConnected());
    const QStringList theirs{QStringLiteral("other-program"), QStringLiteral("snapshot"),
                             QStringLiteral("Other"), QStringLiteral("Snapshot")};
    ASSERT_EQ(askService(QStringLiteral("doRegister"), {theirs}, &other).type(), QDBusMessage::ReplyMessage);
    const QDBusMessage taken =
        askService(QStringLiteral("setShortcut"),
                   {theirs, QVariant::fromValue(QList<int>{KGlobalAccelHotKey::combination()}), 2u}, &other);
    // The reply holds the keys the service actually assigned; equality confirms the other program
    // holds the combination before ours tries to register it.
    ASSERT_EQ(qdbus_cast<QList<int>>(taken.arguments().value(0)),
              QList<int>{KGlobalAccelHotKey::combination()});

    KGlobalAccelHotKey hotKey(session.bus());
    EXPECT_FALSE(hotKey.register_([] {}));
    // Besides register_ returning false, the settings must not show the combination for our action
    // either.
    const QList<int> ours = shownKeys();
    EXPECT_TRUE(std::none_of(ours.begin(), ours.end(),
                             [](int key) { return key == KGlobalAccelHotKey::combination(); }));
}
