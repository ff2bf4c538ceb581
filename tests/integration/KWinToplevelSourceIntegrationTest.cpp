// KWin's window list against a real headless KWin (support/KWinSession): Wayland programs and X11
// ones through XWayland, as a Plasma session has them.
#include "platform/linux/wayland/KWinToplevelSource.h"
#include "support/Environment.h"
#include "support/KWinSession.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>

using namespace marlek;
using namespace marlek::test;

namespace {

// A real GTK program, on Wayland itself.
class Mousepad {
public:
    // The editor inherits the session's client environment, so it connects to the headless KWin
    // and not to the host's compositor. --disable-server keeps the window in the process started
    // here, so pid() is the pid that KWin reports for that window.
    explicit Mousepad(const QProcessEnvironment& environment) {
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral("mousepad"));
        m_process.setArguments({QStringLiteral("--disable-server")});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        // Blocks until the process is running, so pid() can be used as soon as the constructor
        // returns.
        m_process.waitForStarted();
    }
    // Kills only a process that is still running. A test that ended the editor through
    // source->close() has already seen it exit.
    ~Mousepad() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    qint32 pid() const { return qint32(m_process.processId()); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Returns whatever waitUntil reports: false if the process is still running when the wait
    // gives up.
    bool waitForExit() {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; });
    }

private:
    QProcess m_process;
};

} // namespace

// Each test gets its own KWinSession and a source built in SetUp. Members are destroyed in reverse
// order, so the source goes before the session whose bus and KWin it talks to.
class KWinToplevelSourceIntegrationTest : public ::testing::Test {
protected:
    // Waits until the source either connects or reports a failure, then asserts connected, so a
    // failed start shows the source's own failure text.
    void SetUp() override {
        ASSERT_TRUE(session.isRunning()) << session.failure().toStdString();
        // The X11 display name lets the source reach XWayland as well as KWin.
        source = std::make_unique<KWinToplevelSource>(session.bus(), session.x11Display().toUtf8());
        ASSERT_TRUE(waitUntil([&] { return source->isConnected() || !source->failure().isEmpty(); }));
        ASSERT_TRUE(source->isConnected()) << source->failure().toStdString();
    }

    // The X11 test application on XWayland.
    std::unique_ptr<TestApp> startX11App(const QStringList& arguments) {
        // The child started below inherits DISPLAY pointing at the session's XWayland and no
        // WAYLAND_DISPLAY, so its toolkit has to use X11 even if it prefers Wayland.
        ScopedEnvironment display("DISPLAY", session.x11Display().toUtf8());
        ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
        // The app has to be created while both guards are in scope, so it starts with that
        // environment.
        auto app = std::make_unique<TestApp>(arguments);
        return app;
    }

    // The windows of a process, once `until` holds for them.
    QList<Toplevel> windowsOf(qint32 pid, const std::function<bool(const QList<Toplevel>&)>& until) {
        // The list is rebuilt from scratch on each poll because toplevels() changes between polls.
        // If `until` never holds, the last attempt is returned, so callers assert on its size. For
        // example, windowsOf(pid, 2) with only one window up returns a list of one.
        QList<Toplevel> found;
        (void)waitUntil([&] {
            found.clear();
            for (const Toplevel& toplevel : source->toplevels()) {
                if (toplevel.pid == pid)
                    found.append(toplevel);
            }
            return until(found);
        });
        return found;
    }
    // With count 0 this waits until every window of the process has left KWin's list.
    QList<Toplevel> windowsOf(qint32 pid, int count = 1) {
        return windowsOf(pid, [count](const QList<Toplevel>& w) { return w.size() == count; });
    }

    KWinSession session;
    std::unique_ptr<KWinToplevelSource> source;
};

TEST_F(KWinToplevelSourceIntegrationTest, ListsWaylandAndXWaylandWindowsWithTheirOwners) {
    Mousepad editor(session.clientEnvironment());
    auto app = startX11App({"--class", "VeskKWinNotes", "--title", "Notes on XWayland"});
    // A minimised window must still be listed, with its minimized flag set.
    auto hidden = startX11App({"--class", "VeskKWinHidden", "--minimized"});
    // A DOCK window is expected to come back marked auxiliary.
    auto panel = startX11App({"--class", "VeskKWinPanel", "--type", "DOCK"});
    ASSERT_TRUE(app->waitUntilReady() && hidden->waitUntilReady() && panel->waitUntilReady());

    const QList<Toplevel> editorWindows = windowsOf(editor.pid());
    ASSERT_EQ(editorWindows.size(), 1);
    EXPECT_TRUE(editorWindows[0].appId.contains(QStringLiteral("mousepad")))
        << editorWindows[0].appId.toStdString();
    EXPECT_TRUE(editorWindows[0].title.contains(QStringLiteral("Mousepad")))
        << editorWindows[0].title.toStdString();
    EXPECT_FALSE(editorWindows[0].dialog);
    EXPECT_FALSE(editorWindows[0].auxiliary);
    EXPECT_FALSE(editorWindows[0].minimized);

    const QList<Toplevel> appWindows = windowsOf(app->pid());
    ASSERT_EQ(appWindows.size(), 1);
    // KWin keeps an X11 window's class in lower case.
    EXPECT_EQ(appWindows[0].appId.toLower(), QStringLiteral("veskkwinnotes"));
    EXPECT_EQ(appWindows[0].title, QStringLiteral("Notes on XWayland"));
    EXPECT_FALSE(appWindows[0].minimized);
    // Wayland and XWayland windows come from the same list, and their handles must not collide.
    EXPECT_NE(appWindows[0].handle, editorWindows[0].handle);

    const QList<Toplevel> hiddenWindows = windowsOf(hidden->pid());
    ASSERT_EQ(hiddenWindows.size(), 1);
    EXPECT_TRUE(hiddenWindows[0].minimized);
    EXPECT_FALSE(hiddenWindows[0].focused);
    const QList<Toplevel> panelWindows = windowsOf(panel->pid());
    ASSERT_EQ(panelWindows.size(), 1);
    EXPECT_TRUE(panelWindows[0].auxiliary);

    // Counts over every window, not just this test's. Zero is allowed, because the focus may be on
    // none of them.
    int focused = 0;
    for (const Toplevel& toplevel : source->toplevels())
        focused += toplevel.focused ? 1 : 0;
    EXPECT_LE(focused, 1);
}

TEST_F(KWinToplevelSourceIntegrationTest, TellsOfWindowsAppearingAndGoing) {
    // The spy is attached before the app starts, so the signals for its windows appearing are
    // counted.
    QSignalSpy changed(source.get(), &ToplevelSource::changed);
    auto app = startX11App({"--class", "VeskKWinNotes", "--windows", "2"});
    ASSERT_TRUE(app->waitUntilReady());
    ASSERT_EQ(windowsOf(app->pid(), 2).size(), 2);
    EXPECT_GE(changed.count(), 1);

    // Only signals after this snapshot count towards the windows going.
    const int before = int(changed.count());
    // The pid is read first because app.reset() destroys the TestApp that pid() asks.
    const qint32 pid = app->pid();
    app.reset();
    // An empty result means KWin dropped both windows of the ended process.
    EXPECT_TRUE(windowsOf(pid, 0).isEmpty());
    EXPECT_GT(changed.count(), before);
}

TEST_F(KWinToplevelSourceIntegrationTest, ClosesAsTheCloseButtonDoes) {
    // An X11 application that ends with its window.
    auto clean = startX11App({"--class", "VeskKWinClean"});
    // One with unsaved work: it asks its user and stays.
    auto unsaved = startX11App({"--class", "VeskKWinUnsaved", "--on-close", "ask"});
    // One that takes no close request: KWin would kill it, which a close button must never do.
    auto deaf = startX11App({"--class", "VeskKWinDeaf", "--no-delete-protocol"});
    Mousepad editor(session.clientEnvironment());
    ASSERT_TRUE(clean->waitUntilReady() && unsaved->waitUntilReady() && deaf->waitUntilReady());
    const QList<Toplevel> cleanWindows = windowsOf(clean->pid());
    const QList<Toplevel> unsavedWindows = windowsOf(unsaved->pid());
    const QList<Toplevel> deafWindows = windowsOf(deaf->pid());
    const QList<Toplevel> editorWindows = windowsOf(editor.pid());
    ASSERT_TRUE(cleanWindows.size() == 1 && unsavedWindows.size() == 1 && deafWindows.size() == 1 &&
                editorWindows.size() == 1);

    // close() returns true for a window that accepts the request, and the process then ends by
    // itself.
    EXPECT_TRUE(source->close(cleanWindows[0].handle));
    EXPECT_TRUE(clean->waitForExit());
    EXPECT_TRUE(source->close(editorWindows[0].handle));
    EXPECT_TRUE(editor.waitForExit());

    // close() still returns true here, but the app answers with a question dialog instead of
    // exiting.
    EXPECT_TRUE(source->close(unsavedWindows[0].handle));
    ASSERT_TRUE(unsaved->waitForLine(QStringLiteral("question window=")));
    // Two windows: the main window and the question, whose parent must be the main window's
    // handle.
    const QList<Toplevel> asking = windowsOf(unsaved->pid(), 2);
    ASSERT_EQ(asking.size(), 2);
    const auto question =
        std::find_if(asking.begin(), asking.end(), [](const Toplevel& t) { return t.dialog; });
    ASSERT_NE(question, asking.end());
    EXPECT_EQ(question->parent, unsavedWindows[0].handle);
    EXPECT_TRUE(unsaved->isRunning());

    // A window without the delete protocol gets false, and its process must survive.
    EXPECT_FALSE(source->close(deafWindows[0].handle));
    EXPECT_TRUE(deaf->isRunning());
    EXPECT_FALSE(source->close(QStringLiteral("{00000000-0000-0000-0000-000000000000}")));
}

TEST_F(KWinToplevelSourceIntegrationTest, ActivatesAWindow) {
    auto first = startX11App({"--class", "VeskKWinFirst"});
    ASSERT_TRUE(first->waitUntilReady());
    auto second = startX11App({"--class", "VeskKWinSecond"});
    ASSERT_TRUE(second->waitUntilReady());
    // A new window takes the focus; the first is brought back.
    const QList<Toplevel> secondWindows =
        windowsOf(second->pid(), [](const QList<Toplevel>& w) { return w.size() == 1 && w[0].focused; });
    ASSERT_EQ(secondWindows.size(), 1);
    const QList<Toplevel> firstWindows = windowsOf(first->pid());
    ASSERT_EQ(firstWindows.size(), 1);
    ASSERT_FALSE(firstWindows[0].focused);

    // Counts only changes from the activation onward.
    QSignalSpy changed(source.get(), &ToplevelSource::changed);
    EXPECT_TRUE(source->activate(firstWindows[0].handle));
    EXPECT_EQ(windowsOf(first->pid(), [](const QList<Toplevel>& w) { return w.size() == 1 && w[0].focused; })
                  .size(),
              1);
    EXPECT_FALSE(windowsOf(second->pid())[0].focused);
    EXPECT_GE(changed.count(), 1);
    // A handle that is in no listing gets false.
    EXPECT_FALSE(source->activate(QStringLiteral("no such window")));

    // A minimised window comes back.
    auto hidden = startX11App({"--class", "VeskKWinHidden", "--minimized"});
    ASSERT_TRUE(hidden->waitUntilReady());
    const QList<Toplevel> hiddenWindows = windowsOf(hidden->pid());
    ASSERT_EQ(hiddenWindows.size(), 1);
    ASSERT_TRUE(hiddenWindows[0].minimized);
    // Activating a minimised window is expected to both unminimise and focus it.
    EXPECT_TRUE(source->activate(hiddenWindows[0].handle));
    EXPECT_EQ(
        windowsOf(hidden->pid(),
                  [](const QList<Toplevel>& w) { return w.size() == 1 && w[0].focused && !w[0].minimized; })
            .size(),
        1);
}

TEST_F(KWinToplevelSourceIntegrationTest, HearsNoOneButKWin) {
    auto app = startX11App({"--class", "VeskKWinNotes"});
    ASSERT_TRUE(app->waitUntilReady());
    ASSERT_EQ(windowsOf(app->pid()).size(), 1);
    const QList<Toplevel> before = source->toplevels();

    // Another program on the same bus tries to pass off a window list of its own, and to take the
    // actions meant for the script.
    const QString name = QStringLiteral("vesk-kwin-intruder");
    // The guard drops the named connection on every exit path, including a failed ASSERT that
    // returns early.
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(name); });
    // A second connection with its own unique name on the same bus, so the source sees a sender
    // other than KWin.
    QDBusConnection intruder = QDBusConnection::connectToBus(session.busAddress(), name);
    ASSERT_TRUE(intruder.isConnected());
    // The unique name of the source's connection, so the calls reach the source's object directly.
    const QString us = session.bus().baseService();
    QDBusMessage update = QDBusMessage::createMethodCall(
        us, source->objectPath(), QStringLiteral("com.marlek.vesk.KWinToplevels"), QStringLiteral("update"));
    update.setArguments({QStringLiteral(R"([{"handle":"fake","appId":"evil","title":"Fake","pid":1}])")});
    // Asked without blocking: the source answers on this very thread.
    const auto call = [&](const QDBusMessage& message) {
        QDBusPendingCall pending = intruder.asyncCall(message);
        (void)waitUntil([&] { return pending.isFinished(); });
        return pending.reply();
    };
    const QDBusMessage updated = call(update);
    EXPECT_EQ(updated.type(), QDBusMessage::ErrorMessage);
    // An update from any sender other than KWin's script must be refused with AccessDenied and
    // leave the list as it was.
    EXPECT_EQ(updated.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    QDBusMessage next = QDBusMessage::createMethodCall(
        us, source->objectPath(), QStringLiteral("com.marlek.vesk.KWinToplevels"), QStringLiteral("next"));
    // Polling for the next action must be refused too, so queued actions cannot be drained by
    // another program.
    const QDBusMessage answered = call(next);
    EXPECT_EQ(answered.type(), QDBusMessage::ErrorMessage);

    const QList<Toplevel> after = source->toplevels();
    EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                             [](const Toplevel& t) { return t.handle == QStringLiteral("fake"); }));
    // Same size as before: no window was added or lost.
    EXPECT_EQ(after.size(), before.size());
    // The script still hears us: the actions did not go to the intruder.
    const QList<Toplevel> windows = windowsOf(app->pid());
    ASSERT_EQ(windows.size(), 1);
    // If the intruder had taken the queued action, this close would not reach the app and it would
    // not exit.
    EXPECT_TRUE(source->close(windows[0].handle));
    EXPECT_TRUE(app->waitForExit());
}

TEST_F(KWinToplevelSourceIntegrationTest, LeavesNoScriptBehind) {
    // The folder under the generic data location where the source writes its script file.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/MARLEK Vesk");
    // KWin read the script before the first listing came: its file is gone.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty())
        << QDir(folder).entryList(QDir::Files).join(u' ').toStdString();

    // Asks KWin's scripting interface whether the plugin is loaded. An error reply counts as not
    // loaded.
    const auto loaded = [&] {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
            QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("isScriptLoaded"));
        ask.setArguments({KWinToplevelSource::pluginName()});
        const QDBusMessage reply = session.bus().call(ask);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    };
    EXPECT_TRUE(loaded());
    // A second source replaces the first one's script rather than failing beside it.
    source.reset();
    EXPECT_TRUE(waitUntil([&] { return !loaded(); }));
    // A new source on the same session has to connect again under the same plugin name.
    KWinToplevelSource again(session.bus(), session.x11Display().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return again.isConnected() || !again.failure().isEmpty(); }));
    EXPECT_TRUE(again.isConnected()) << again.failure().toStdString();
}
