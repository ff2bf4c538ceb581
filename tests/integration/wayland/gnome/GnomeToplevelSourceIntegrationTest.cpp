// GnomeToplevelSource and the extension it talks to, against a real GNOME Shell (headless, Wayland)
// and real GTK programs: the extension installed as the program installs it, loaded at the next
// login, listing windows with their processes, closing them as their close buttons do, activating
// them, and telling of changes, all of it only from the shell itself.
#include "GnomeShell.h"
#include "platform/Defaults.h"
#include "platform/linux/CompositorWorkspace.h"
#include "platform/linux/GnomeShellExtension.h"
#include "platform/linux/GnomeToplevelSource.h"
#include "support/Environment.h"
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
using test::waitForSignals;
using test::waitUntil;
using test::WaylandApp;

// The program's own settings writes go to the session user's settings, through the session's bus
// (dconf), as they would for a user running the program in that session.
class SessionSettings {
public:
    explicit SessionSettings(const GnomeSession& session)
        : m_bus("DBUS_SESSION_BUS_ADDRESS", session.bus.toUtf8())
        , m_config("XDG_CONFIG_HOME", (session.home + QStringLiteral("/.config")).toUtf8())
        , m_backend("GSETTINGS_BACKEND", QByteArray("dconf")) {}

private:
    test::ScopedEnvironment m_bus;
    test::ScopedEnvironment m_config;
    test::ScopedEnvironment m_backend;
};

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
    SessionSettings settings(session);
    GnomeShell shell(session);
    ASSERT_TRUE(shell.start());
    {
        QDBusConnection bus = session.connect(QStringLiteral("login-1"));
        GnomeToplevelSource source(bus);
        EXPECT_FALSE(source.isConnected());
        EXPECT_TRUE(source.toplevels().isEmpty());
        EXPECT_EQ(GnomeShellExtension::shellMajorVersion(bus), 43);
        int told = 0;
        GnomeShellExtension::prepare(bus, source.isConnected(), session.dataHome(), [&] { ++told; });
        EXPECT_EQ(told, 1);
        // Started again before logging out: nothing new to say.
        GnomeShellExtension::prepare(bus, source.isConnected(), session.dataHome(), [&] { ++told; });
        EXPECT_EQ(told, 1);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("login-1"));
    shell.stop();

    ASSERT_TRUE(shell.start());
    QDBusConnection bus = session.connect(QStringLiteral("login-2"));
    GnomeToplevelSource source(bus);
    EXPECT_TRUE(waitUntil([&] { return source.isConnected(); }));
    int told = 0;
    GnomeShellExtension::prepare(bus, source.isConnected(), session.dataHome(), [&] { ++told; });
    EXPECT_EQ(told, 0);

    // Turned off, the extension is gone from the user's folder and settings (it stays loaded
    // until the next login).
    EXPECT_TRUE(GnomeShellExtension::remove(session.dataHome()));
    EXPECT_FALSE(QFileInfo::exists(GnomeShellExtension::folderIn(session.dataHome())));
    EXPECT_EQ(GnomeShellExtension::install(session.dataHome(), 43), GnomeShellExtension::Install::installed);
    QDBusConnection::disconnectFromBus(QStringLiteral("login-2"));
}

// One shell with the extension for the rest of the cases, as after the log-out.
class GnomeWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_session = GnomeSession::current(&s_unavailable);
        if (!s_unavailable.isEmpty())
            return;
        {
            SessionSettings settings(s_session);
            if (GnomeShellExtension::install(s_session.dataHome(), 43) ==
                GnomeShellExtension::Install::failed)
                s_unavailable = QStringLiteral("the extension could not be installed");
        }
        s_shell = new GnomeShell(s_session);
        if (!s_shell->start())
            s_unavailable = QStringLiteral("GNOME Shell did not start");
    }
    static void TearDownTestSuite() {
        delete s_shell;
        s_shell = nullptr;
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
    static inline GnomeShell* s_shell = nullptr;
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
    WaylandApp calculator(s_session, QStringLiteral("gnome-calculator"), {});
    const auto first = waitForWindow(calculator);
    ASSERT_TRUE(first);
    WaylandApp editor(s_session, QStringLiteral("mousepad"), {});
    const auto second = waitForWindow(editor);
    ASSERT_TRUE(second);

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
    // The first activation also leaves the overview the shell shows after login.
    EXPECT_TRUE(m_source->activate(second->handle));
    EXPECT_TRUE(waitUntil([&] { return focusedOnly(editor.pid()); }));
    EXPECT_TRUE(m_source->activate(first->handle));
    EXPECT_TRUE(waitUntil([&] { return focusedOnly(calculator.pid()); }));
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

TEST_F(GnomeWindows, TakesSignalsOnlyFromTheShell) {
    // Another program on the bus serves the same interface and sends the same signal.
    QDBusConnection impostor = s_session.connect(QStringLiteral("impostor"));
    QSignalSpy changes(m_source.get(), &ToplevelSource::changed);
    const QDBusMessage fake =
        QDBusMessage::createSignal(QStringLiteral("/com/marlek/Vesk/Windows"),
                                   QStringLiteral("com.marlek.Vesk.Windows1"), QStringLiteral("Changed"));
    ASSERT_TRUE(impostor.send(fake));
    // Once the bus has answered the impostor's next call, it has passed the signal on to everyone
    // it was for; a call of our own then makes sure our connection has read it.
    impostor.interface()->serviceOwner(QStringLiteral("org.gnome.Shell"));
    m_source->toplevels();
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.count(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));

    // The shell's own signal does arrive.
    WaylandApp calculator(s_session, QStringLiteral("gnome-calculator"), {});
    EXPECT_TRUE(waitForSignals(changes));
}

// The workspace over the shell's window list: the same applications, notifications and actions as
// on X11.
TEST_F(GnomeWindows, TheWorkspaceSeesQuitsAndActivatesApplications) {
    auto owned = std::make_unique<GnomeToplevelSource>(*m_bus);
    CompositorWorkspace workspace(std::move(owned));
    QSignalSpy launched(&workspace, &Workspace::didLaunchApplication);
    QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);
    EXPECT_TRUE(waitUntil([&] { return workspace.isConnected(); }));
    // The first listing is the starting state.
    workspace.runningApplications();

    WaylandApp calculator(s_session, QStringLiteral("gnome-calculator"), {});
    WaylandApp editor(s_session, QStringLiteral("gedit"), {QStringLiteral("-")},
                      QByteArrayLiteral("unsaved words\n"));
    std::optional<RunningApplication> calculatorApp;
    std::optional<RunningApplication> editorApp;
    ASSERT_TRUE(waitUntil([&] {
        calculatorApp = workspace.runningApplicationWithProcessIdentifier(calculator.pid());
        editorApp = workspace.runningApplicationWithProcessIdentifier(editor.pid());
        return calculatorApp && editorApp;
    }));
    EXPECT_EQ(calculatorApp->bundleIdentifier.value_or(QString()), QStringLiteral("org.gnome.Calculator"));
    EXPECT_EQ(editorApp->bundleIdentifier.value_or(QString()), QStringLiteral("org.gnome.gedit"));
    EXPECT_NE(calculatorApp->processStartTime, 0u);
    EXPECT_TRUE(waitUntil([&] { return launched.size() >= 2; }));
    EXPECT_EQ(workspace.onScreenWindowCounts().value(calculator.pid()), 1);

    EXPECT_TRUE(workspace.activate(*calculatorApp));
    EXPECT_TRUE(waitUntil([&] {
        const auto front = workspace.frontmostApplication();
        return front && front->isSameProcess(*calculatorApp);
    }));
    EXPECT_TRUE(workspace.activate(*editorApp));
    EXPECT_TRUE(waitUntil([&] {
        const auto front = workspace.frontmostApplication();
        return front && front->isSameProcess(*editorApp);
    }));

    // The clean app ends and is reported; the editor asks about its unsaved words and stays.
    EXPECT_TRUE(workspace.terminate(*calculatorApp));
    EXPECT_TRUE(calculator.waitForExit());
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& arguments : terminated) {
            if (arguments.at(0).value<RunningApplication>().isSameProcess(*calculatorApp))
                return true;
        }
        return false;
    }));
    EXPECT_TRUE(workspace.terminate(*editorApp));
    EXPECT_TRUE(waitUntil([&] { return windowOf(workspace.source(), editor.pid(), true).has_value(); }));
    EXPECT_TRUE(editor.isRunning());
    EXPECT_FALSE(workspace.isTerminated(*editorApp));
}

} // namespace
} // namespace marlek
