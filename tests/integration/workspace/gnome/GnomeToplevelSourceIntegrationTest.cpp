// GnomeToplevelSource and the extension it talks to, against a real GNOME Shell (headless, Wayland)
// and real GTK programs: the extension installed as the program installs it, loaded at the next
// login, listing windows with their processes, closing them as their close buttons do, activating
// them, and telling of changes, all of it only from the shell itself.
#include "GnomeShell.h"
#include "platform/Defaults.h"
#include "platform/UserMessages.h"
#include "platform/linux/wayland/GnomeShellExtension.h"
#include "platform/linux/wayland/GnomeToplevelSource.h"
#include "support/Environment.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace marlek {
namespace {

using test::GnomeSession;
using test::GnomeShell;
using test::SessionSettings;
using test::waitForSignals;
using test::waitUntil;
using test::WaylandApp;

std::optional<Toplevel> windowOf(ToplevelSource& source, qint32 pid, bool dialog = false) {
    for (const Toplevel& window : source.toplevels()) {
        if (window.pid == pid && window.dialog == dialog)
            return window;
    }
    return std::nullopt;
}

TEST(GnomeExtensionLogin, InstalledInOneLoginAnswersFromTheNextAndTheUserIsToldOnce) {
    QString unavailable;
    const GnomeSession session = GnomeSession::current(&unavailable);
    if (!unavailable.isEmpty())
        GTEST_SKIP() << unavailable.toStdString();
    // The first login with the program: no shell yet, no extension.
    test::stopShellWithExtension();
    SessionSettings settings(session);
    ASSERT_TRUE(GnomeShellExtension::remove(session.dataHome()));
    GnomeShell shell(session);
    ASSERT_TRUE(shell.start());
    {
        QDBusConnection bus = session.connect(QStringLiteral("login-1"));
        GnomeToplevelSource source(bus);
        EXPECT_FALSE(source.isConnected());
        EXPECT_TRUE(source.toplevels().isEmpty());
        EXPECT_EQ(GnomeShellExtension::shellMajorVersion(bus), 43);
        int asked = 0;
        // The message reached no one (no notification service, and the program's window did not
        // show it): the next start tells again.
        GnomeShellExtension::prepare(bus, source.isConnected(), session.dataHome(),
                                     [&](std::function<void()>) { ++asked; });
        EXPECT_EQ(asked, 1);
        const auto tell = [&](std::function<void()> told) {
            ++asked;
            told();
        };
        GnomeShellExtension::prepare(bus, source.isConnected(), session.dataHome(), tell);
        EXPECT_EQ(asked, 2);
        // Started again before logging out: nothing new to say.
        GnomeShellExtension::prepare(bus, source.isConnected(), session.dataHome(), tell);
        EXPECT_EQ(asked, 2);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("login-1"));
    shell.stop();

    ASSERT_TRUE(shell.start());
    QDBusConnection bus = session.connect(QStringLiteral("login-2"));
    GnomeToplevelSource source(bus);
    EXPECT_TRUE(waitUntil([&] { return source.isConnected(); }));
    int told = 0;
    GnomeShellExtension::prepare(bus, source.isConnected(), session.dataHome(),
                                 [&](std::function<void()>) { ++told; });
    EXPECT_EQ(told, 0);

    // Turned off, the extension is gone from the user's folder and settings (it stays loaded
    // until the next login).
    EXPECT_TRUE(GnomeShellExtension::remove(session.dataHome()));
    EXPECT_FALSE(QFileInfo::exists(GnomeShellExtension::folderIn(session.dataHome())));
    EXPECT_EQ(GnomeShellExtension::install(session.dataHome(), 43), GnomeShellExtension::Install::installed);
    QDBusConnection::disconnectFromBus(QStringLiteral("login-2"));
}

// The shell with the extension for the rest of the cases, as after the log-out.
class GnomeWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_unavailable = test::startShellWithExtension();
        s_session = GnomeSession::current(&s_unavailable);
    }

    void SetUp() override {
        if (!s_unavailable.isEmpty())
            GTEST_SKIP() << s_unavailable.toStdString();
        m_bus = std::make_unique<QDBusConnection>(s_session.connect(QStringLiteral("windows")));
        m_source = std::make_unique<GnomeToplevelSource>(*m_bus);
        ASSERT_TRUE(waitUntil([&] { return m_source->isConnected(); }));
    }
    void TearDown() override {
        m_source.reset();
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("windows"));
    }

    std::optional<Toplevel> waitForWindow(const WaylandApp& app, bool dialog = false) {
        std::optional<Toplevel> found;
        if (!waitUntil([&] {
                found = windowOf(*m_source, app.pid(), dialog);
                // A main window is listed once it has its title; a question may have none.
                return found && (dialog || !found->title.isEmpty());
            }))
            return std::nullopt;
        return found;
    }

    static inline GnomeSession s_session;
    static inline QString s_unavailable;
    std::unique_ptr<QDBusConnection> m_bus;
    std::unique_ptr<GnomeToplevelSource> m_source;
};

TEST_F(GnomeWindows, ListsWindowsWithTheirProcessesAndTellsOfChanges) {
    QSignalSpy changes(m_source.get(), &ToplevelSource::changed);
    WaylandApp calculator(s_session, QStringLiteral("gnome-calculator"), {});
    const auto window = waitForWindow(calculator);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->appId, QStringLiteral("org.gnome.Calculator"));
    EXPECT_FALSE(window->dialog);
    EXPECT_FALSE(window->auxiliary);
    EXPECT_FALSE(window->minimized);
    EXPECT_TRUE(window->parent.isEmpty());
    EXPECT_TRUE(waitForSignals(changes));

    WaylandApp editor(s_session, QStringLiteral("mousepad"), {});
    const auto editorWindow = waitForWindow(editor);
    ASSERT_TRUE(editorWindow);
    EXPECT_EQ(editorWindow->appId, QStringLiteral("org.xfce.mousepad"));
    EXPECT_NE(editorWindow->handle, window->handle);

    // A window that goes is reported too.
    changes.clear();
    calculator.kill();
    EXPECT_TRUE(waitForSignals(changes));
    EXPECT_TRUE(waitUntil([&] { return !windowOf(*m_source, window->pid); }));
}

TEST_F(GnomeWindows, ActivationGivesTheWindowTheFocus) {
    // Exactly one window has the focus, and it is one of `pid`.
    const auto focusedOnly = [&](qint32 pid) {
        int focused = 0;
        bool ours = false;
        for (const Toplevel& window : m_source->toplevels()) {
            focused += window.focused ? 1 : 0;
            ours = ours || (window.focused && window.pid == pid);
        }
        return ours && focused == 1;
    };
    // What the shell lists, for a failure's message.
    const auto listing = [&] {
        std::string text;
        for (const Toplevel& window : m_source->toplevels())
            text += QStringLiteral("\n  %1 pid %2%3")
                        .arg(window.title)
                        .arg(window.pid)
                        .arg(window.focused ? " (focused)" : "")
                        .toStdString();
        return text;
    };
    // The shell shows its overview after login, where a window that appears takes no focus: the
    // first activation leaves it. From then on a window takes the focus when the shell first shows
    // it, which may come well after the window is listed (with its title): that focus is awaited,
    // or it could come after an activation and undo it.
    WaylandApp calculator(s_session, QStringLiteral("gnome-calculator"), {});
    const auto first = waitForWindow(calculator);
    ASSERT_TRUE(first);
    EXPECT_TRUE(m_source->activate(first->handle));
    ASSERT_TRUE(waitUntil([&] { return focusedOnly(calculator.pid()); })) << listing();
    WaylandApp editor(s_session, QStringLiteral("mousepad"), {});
    const auto second = waitForWindow(editor);
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitUntil([&] { return focusedOnly(editor.pid()); }))
        << "shown without the focus" << listing();

    EXPECT_TRUE(m_source->activate(first->handle));
    EXPECT_TRUE(waitUntil([&] { return focusedOnly(calculator.pid()); })) << listing();
    EXPECT_TRUE(m_source->activate(second->handle));
    EXPECT_TRUE(waitUntil([&] { return focusedOnly(editor.pid()); })) << listing();
    EXPECT_FALSE(m_source->activate(QStringLiteral("999999999")));
}

TEST_F(GnomeWindows, PoliteCloseEndsACleanAppAndLeavesUnsavedWorkWithItsQuestion) {
    WaylandApp calculator(s_session, QStringLiteral("gnome-calculator"), {});
    const auto clean = waitForWindow(calculator);
    ASSERT_TRUE(clean);
    EXPECT_TRUE(m_source->close(clean->handle));
    EXPECT_TRUE(calculator.waitForExit());

    // gedit reads standard input into a new document that has never been saved.
    WaylandApp editor(s_session, QStringLiteral("gedit"), {QStringLiteral("-")},
                      QByteArrayLiteral("unsaved words\n"));
    const auto document = waitForWindow(editor);
    ASSERT_TRUE(document);
    EXPECT_TRUE(m_source->close(document->handle));
    // Its save question is a dialog of the same process, over the document's window.
    const auto question = waitForWindow(editor, true);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->parent, document->handle);
    EXPECT_FALSE(question->auxiliary);
    EXPECT_TRUE(editor.isRunning());
    EXPECT_TRUE(waitUntil([&] { return windowOf(*m_source, editor.pid()).has_value(); }));

    EXPECT_FALSE(m_source->close(QStringLiteral("999999999")));
}

// X11 programs run on the shell's XWayland: their windows are listed with their X windows, and
// closed only when they take the close request, since mutter kills the client of one that does not.
TEST_F(GnomeWindows, XWaylandWindowsAreClosedOnlyWhenTheyTakeTheCloseRequest) {
    const QString display = test::x11DisplayOfShellWithExtension();
    ASSERT_FALSE(display.isEmpty()) << "the shell started no XWayland";
    test::ScopedEnvironment x11("DISPLAY", display.toUtf8());
    test::ScopedEnvironment key("XAUTHORITY", s_session.xauthority().toUtf8());
    test::ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
    test::TestApp clean({"--class", "VeskGnomeClean", "--title", "Clean on XWayland"});
    test::TestApp deaf({"--class", "VeskGnomeDeaf", "--no-delete-protocol"});
    ASSERT_TRUE(clean.waitUntilReady());
    ASSERT_TRUE(deaf.waitUntilReady());

    GnomeToplevelSource source(*m_bus, display.toUtf8());
    std::optional<Toplevel> cleanWindow;
    std::optional<Toplevel> deafWindow;
    ASSERT_TRUE(waitUntil([&] {
        cleanWindow = windowOf(source, clean.pid());
        deafWindow = windowOf(source, deaf.pid());
        return cleanWindow && deafWindow && !cleanWindow->title.isEmpty();
    }));
    EXPECT_EQ(cleanWindow->appId, QStringLiteral("VeskGnomeClean"));
    EXPECT_EQ(cleanWindow->title, QStringLiteral("Clean on XWayland"));
    EXPECT_EQ(cleanWindow->x11Window, clean.windows().value(0));
    EXPECT_EQ(deafWindow->x11Window, deaf.windows().value(0));
    EXPECT_NE(cleanWindow->x11Window, 0u);

    EXPECT_FALSE(source.close(deafWindow->handle));
    // Without XWayland to ask, no X11 window is closed.
    GnomeToplevelSource blind(*m_bus, QByteArray());
    EXPECT_FALSE(blind.close(cleanWindow->handle));
    EXPECT_TRUE(source.close(cleanWindow->handle));
    EXPECT_TRUE(clean.waitForExit());
    EXPECT_EQ(clean.count(QStringLiteral("delete window=")), 1);
    EXPECT_TRUE(deaf.isRunning());
    EXPECT_TRUE(windowOf(source, deaf.pid()));
}

// Counts the Changed signals the shell itself sends, as the bus tells their sender.
class ShellSignals : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void seen() { ++count; }
};

TEST_F(GnomeWindows, TakesSignalsOnlyFromTheShell) {
    const QString path = QStringLiteral("/com/marlek/Vesk/Windows");
    const QString interface = QStringLiteral("com.marlek.Vesk.Windows1");
    // The shell may still be telling of windows of an earlier case: whatever it sends counts. The
    // witness hears the shell from here on; what reached the source before is delivered first.
    QDBusConnection witness = s_session.connect(QStringLiteral("witness"));
    const QString shell = witness.interface()->serviceOwner(QStringLiteral("org.gnome.Shell"));
    ShellSignals fromShell;
    ASSERT_TRUE(witness.connect(shell, path, interface, QStringLiteral("Changed"), &fromShell, SLOT(seen())));
    witness.interface()->serviceOwner(QStringLiteral("org.gnome.Shell"));
    ASSERT_TRUE(waitUntil([&] { return m_source->toplevels().isEmpty(); }));
    QCoreApplication::processEvents();
    fromShell.count = 0;
    QSignalSpy changes(m_source.get(), &ToplevelSource::changed);

    // Another program on the bus serves the same interface and sends the same signal.
    QDBusConnection impostor = s_session.connect(QStringLiteral("impostor"));
    ASSERT_TRUE(impostor.send(QDBusMessage::createSignal(path, interface, QStringLiteral("Changed"))));
    // Once the bus has answered the impostor's next call, it has passed the signal on to everyone
    // it was for; a call on each of the other connections then makes sure they have read it.
    impostor.interface()->serviceOwner(QStringLiteral("org.gnome.Shell"));
    m_source->toplevels();
    witness.interface()->serviceOwner(QStringLiteral("org.gnome.Shell"));
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), fromShell.count);
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));

    // The shell's own signal does arrive.
    changes.clear();
    WaylandApp calculator(s_session, QStringLiteral("gnome-calculator"), {});
    EXPECT_TRUE(waitForSignals(changes));
    QDBusConnection::disconnectFromBus(QStringLiteral("witness"));
}

TEST_F(GnomeWindows, TheLogOutNoticeReachesTheUserAsTheShellsNotification) {
    // The shell's notification service answers (it runs under gjs), so the message is told at
    // once and nothing is left for the program's own window.
    bool told = false;
    UserMessages::take();
    GnomeShellExtension::tell(*m_bus, GnomeToplevelSource::logOutText(), [&] { told = true; });
    EXPECT_TRUE(told);
    EXPECT_TRUE(UserMessages::take().isEmpty());
    // The service is the shell's: it names GNOME as its server.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    const QDBusMessage answer = m_bus->call(ask, QDBus::Block, 5000);
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    EXPECT_EQ(answer.arguments().value(1).toString(), QStringLiteral("GNOME"))
        << answer.arguments().value(0).toString().toStdString();
}

} // namespace
} // namespace marlek

#include "GnomeToplevelSourceIntegrationTest.moc"
