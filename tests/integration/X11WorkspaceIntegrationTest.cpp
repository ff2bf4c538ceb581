// What only the X11 workspace does, against a real X server, window manager and PulseAudio
// (scripts/x11-session.sh starts them for every case): the server's word on a window's process,
// window ids used again, the clues that name an application, the kinds of windows, minimising,
// dialogs and windows without the close protocol, tray applications and the launch announcements of
// reopening. What every desktop does is in the shared cases (workspace/WorkspaceCases.cpp), which run
// on X11 too.
#include "InstalledEntries.h"
#include "X11Client.h"
#include "platform/linux/ProcFs.h"
#include "platform/linux/x11/X11Workspace.h"
#include "support/ManualClock.h"
#include "support/RunningApps.h"
#include "support/Tasks.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <csignal>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;
using namespace std::chrono_literals;

namespace {

QString reportPath(const QString& id) {
    return QDir::homePath() + QStringLiteral("/reports/") + id + QStringLiteral(".log");
}

QString laterSignal() {
    return QDir::homePath() + QStringLiteral("/later-may-show");
}

} // namespace

class X11WorkspaceIntegrationTest : public ::testing::Test {
protected:
    // Written before anything reads the installed applications: GIO reads them once.
    static void SetUpTestSuite() {
        QDir().mkpath(QDir::homePath() + QStringLiteral("/reports"));
        const auto entry = [](const QString& id, const QString& program, const QByteArray& body,
                              const QByteArray& arguments = {}) {
            // Through a link of its own name, so that only the entry meant to be found by its Exec
            // line matches the program of a process.
            ASSERT_TRUE(linkTestApp(program));
            ASSERT_TRUE(writeEntry(id, "[Desktop Entry]\nType=Application\n" + body +
                                           "Exec=" + testAppLink(program).toUtf8() + arguments + "\n"));
        };
        entry(QStringLiteral("org.vesk.Notes"), QStringLiteral("vesk-notes"),
              "Name=Notes\nName[zh_TW]=筆記\nCategories=Office;WordProcessor;\nStartupWMClass=VeskNotes\n",
              " --class VeskNotes --report " + reportPath(QStringLiteral("org.vesk.Notes")).toUtf8());
        entry(QStringLiteral("org.vesk.Studio"), QStringLiteral("vesk-studio"),
              "Name=Studio\nCategories=AudioVideo;Audio;Sequencer;\n");
        entry(QStringLiteral("vesk-chat"), QStringLiteral("vesk-chat"),
              "Name=Chat\nCategories=Network;InstantMessaging;\n");
        entry(QStringLiteral("org.vesk.Sketch"), QStringLiteral("vesk-sketch"),
              "Name=Sketch\nCategories=Graphics;VectorGraphics;\n");
        entry(QStringLiteral("org.vesk.Arcade"), QStringLiteral("vesk-arcade"),
              "Name=Arcade\nCategories=Game;\nStartupWMClass=VeskArcade\n");
        // Shows its window only when the test says so.
        entry(QStringLiteral("org.vesk.Later"), QStringLiteral("vesk-later"),
              "Name=Later\nStartupWMClass=VeskLater\n",
              " --class VeskLater --wait-for " + laterSignal().toUtf8());
    }

    void SetUp() override {
        ASSERT_TRUE(workspace.isConnected()) << "the integration tests need an X display";
    }

    std::optional<RunningApplication>
    listed(qint32 pid, const std::function<bool(const RunningApplication&)>& until = {}) {
        return waitUntilListed(workspace, pid, until);
    }
    bool unlisted(qint32 pid) { return waitUntilUnlisted(workspace, pid); }
    bool frontmostIs(qint32 pid) { return waitUntilFrontmost(workspace, pid); }

    X11Client client;
    X11Workspace workspace;
};

// The X server knows which process opened a connection; what a window says about itself is only a
// claim, and one naming another process must not lead the workspace to that process.
TEST_F(X11WorkspaceIntegrationTest, AWindowBelongsToTheProcessTheServerNames) {
    const qint32 self = qint32(QCoreApplication::applicationPid());
    TestApp silent({"--no-pid"});
    TestApp impostor({"--claim-pid", QString::number(self)});
    ASSERT_TRUE(silent.waitUntilReady());
    ASSERT_TRUE(impostor.waitUntilReady());
    EXPECT_TRUE(listed(silent.pid()));
    EXPECT_TRUE(listed(impostor.pid()));
    EXPECT_FALSE(pidsOf(workspace.runningApplications()).contains(self));
    EXPECT_FALSE(workspace.runningApplicationWithProcessIdentifier(self));
}

// The server gives the ids of a closed connection's windows to the next client, so a window id the
// workspace has seen may come back as another program's window.
TEST_F(X11WorkspaceIntegrationTest, AReusedWindowIdIsNotTakenForItsFormerOwner) {
    // Everything between the two listings waits without running the event loop, so the workspace
    // learns nothing of the change until it lists again.
    const auto start = [](QProcess& process, const char* windowClass) -> xcb_window_t {
        process.start(testAppPath(), {QStringLiteral("--class"), QString::fromLatin1(windowClass)});
        while (process.waitForReadyRead(int(patience.count()))) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("ready windows="))
                    return xcb_window_t(line.mid(14).toUInt());
            }
        }
        return XCB_WINDOW_NONE;
    };
    QProcess former;
    const xcb_window_t formerWindow = start(former, "VeskFormer");
    ASSERT_NE(formerWindow, xcb_window_t(XCB_WINDOW_NONE));
    ASSERT_TRUE(listed(qint32(former.processId())));
    former.kill();
    ASSERT_TRUE(former.waitForFinished(int(patience.count())));

    QProcess newcomer;
    const xcb_window_t window = start(newcomer, "VeskNewcomer");
    ASSERT_EQ(window, formerWindow) << "the server gave the newcomer other ids; nothing to check";
    ASSERT_TRUE(waitUntilWithoutEvents([&] { return client.clientList().contains(window); }));

    const QList<RunningApplication> apps = workspace.runningApplications();
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps.front().processIdentifier, qint32(newcomer.processId()));
    EXPECT_EQ(apps.front().bundleIdentifier, QStringLiteral("VeskNewcomer"));
    newcomer.kill();
    newcomer.waitForFinished(int(patience.count()));
}

TEST_F(X11WorkspaceIntegrationTest, IdentifiesEachApplicationByTheMostTrustworthyClue) {
    struct Case {
        const char* clue;
        QStringList arguments;
        QString program;
        QString bundleIdentifier;
        QString category;
    };
    const Case cases[] = {
        // The window class would name another entry; the GTK application id wins.
        {"GTK application id",
         {"--class", "VeskArcade", "--gtk-app-id", "org.vesk.Studio"},
         testAppPath(),
         "org.vesk.Studio",
         "public.app-category.music"},
        {"StartupWMClass",
         {"--class", "VeskArcade"},
         testAppPath(),
         "org.vesk.Arcade",
         "public.app-category.games"},
        {"entry id in any case",
         {"--class", "Vesk-Chat"},
         testAppPath(),
         "vesk-chat",
         "public.app-category.social-networking"},
        {"program of the Exec line",
         {"--class", "SketchWindow"},
         testAppLink(QStringLiteral("vesk-sketch")),
         "org.vesk.Sketch",
         "public.app-category.graphics-design"},
    };
    std::vector<std::unique_ptr<TestApp>> apps;
    for (const Case& c : cases)
        apps.push_back(std::make_unique<TestApp>(c.arguments, c.program));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].clue);
        ASSERT_TRUE(apps[i]->waitUntilReady());
        const auto app = listed(apps[i]->pid());
        ASSERT_TRUE(app);
        EXPECT_EQ(app->bundleIdentifier, cases[i].bundleIdentifier);
        EXPECT_EQ(app->category, cases[i].category);
        EXPECT_EQ(app->bundleLocation, entryPath(cases[i].bundleIdentifier));
    }
}

TEST_F(X11WorkspaceIntegrationTest, TellsRegularApplicationsFromAccessoryOnes) {
    struct Case {
        const char* kind;
        QStringList arguments;
        ActivationPolicy policy;
        int onScreen;
    };
    const Case cases[] = {
        {"ordinary window", {}, ActivationPolicy::regular, 1},
        {"dialog", {"--type", "DIALOG"}, ActivationPolicy::regular, 1},
        {"left out of the task bar", {"--skip-taskbar"}, ActivationPolicy::accessory, 1},
        {"dock", {"--type", "DOCK"}, ActivationPolicy::accessory, 0},
        {"utility palette", {"--type", "UTILITY"}, ActivationPolicy::regular, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TestApp app(c.arguments);
        ASSERT_TRUE(app.waitUntilReady());
        const auto facts = listed(app.pid());
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->activationPolicy, c.policy);
        EXPECT_EQ(workspace.onScreenWindowCounts().value(app.pid()), c.onScreen);
    }
}

TEST_F(X11WorkspaceIntegrationTest, MinimisedApplicationsAreHiddenWithNoWindowOnScreen) {
    TestApp startsMinimised({"--minimized"});
    TestApp twoWindows({"--windows", "2"});
    ASSERT_TRUE(startsMinimised.waitUntilReady());
    ASSERT_TRUE(twoWindows.waitUntilReady());
    EXPECT_TRUE(listed(startsMinimised.pid(), [](const RunningApplication& app) { return app.isHidden; }));
    EXPECT_FALSE(workspace.onScreenWindowCounts().contains(startsMinimised.pid()));

    ASSERT_TRUE(listed(twoWindows.pid()));
    client.minimize(twoWindows.windows().at(0));
    ASSERT_TRUE(waitUntil([&] { return workspace.onScreenWindowCounts().value(twoWindows.pid()) == 1; }));
    EXPECT_FALSE(workspace.runningApplicationWithProcessIdentifier(twoWindows.pid())->isHidden);
    client.minimize(twoWindows.windows().at(1));
    EXPECT_TRUE(listed(twoWindows.pid(), [](const RunningApplication& app) { return app.isHidden; }));
    EXPECT_FALSE(workspace.onScreenWindowCounts().contains(twoWindows.pid()));
}

TEST_F(X11WorkspaceIntegrationTest, ActivationBringsAnApplicationToTheFront) {
    TestApp first({"--class", "VeskFirst"});
    ASSERT_TRUE(first.waitUntilReady());
    TestApp second({"--class", "VeskSecond", "--minimized"});
    ASSERT_TRUE(second.waitUntilReady());
    const auto firstApp = listed(first.pid());
    const auto secondApp = listed(second.pid());
    ASSERT_TRUE(firstApp && secondApp);

    ASSERT_TRUE(workspace.activate(*secondApp));
    ASSERT_TRUE(frontmostIs(second.pid()));
    EXPECT_TRUE(second.windows().contains(client.activeWindow()));
    // A minimised application comes back on screen.
    EXPECT_FALSE(workspace.runningApplicationWithProcessIdentifier(second.pid())->isHidden);

    ASSERT_TRUE(workspace.activate(*firstApp));
    ASSERT_TRUE(frontmostIs(first.pid()));
    EXPECT_TRUE(first.windows().contains(client.activeWindow()));
}

// The polite request to quit as only X11 shapes it (the shared cases, workspace/WorkspaceCases.cpp,
// hold the rest): an application that shows nothing but dialogs is asked through them, as the user
// would close them; one whose windows take no close protocol cannot be asked, and is not.
TEST_F(X11WorkspaceIntegrationTest, APoliteQuitAsksDialogsOfTheirOwnAndNoWindowWithoutTheProtocol) {
    {
        SCOPED_TRACE("nothing but dialogs");
        QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);
        TestApp app({"--type", "DIALOG", "--windows", "2"});
        ASSERT_TRUE(app.waitUntilReady());
        const auto facts = listed(app.pid());
        ASSERT_TRUE(facts);
        ASSERT_TRUE(waitUntil([&] { return workspace.onScreenWindowCounts().value(app.pid()) == 2; }));
        EXPECT_TRUE(workspace.terminate(*facts));
        ASSERT_TRUE(app.waitForExit());
        EXPECT_EQ(app.count(QStringLiteral("delete window=")), 2);
        EXPECT_TRUE(workspace.isTerminated(*facts));
        EXPECT_FALSE(workspace.runningApplicationWithProcessIdentifier(app.pid()));
        EXPECT_TRUE(unlisted(app.pid()));
        ASSERT_TRUE(waitUntil([&] { return !terminated.isEmpty(); }));
        EXPECT_EQ(terminated.size(), 1);
        EXPECT_TRUE(fromSignal(terminated.at(0)).isSameProcess(*facts));
        EXPECT_TRUE(fromSignal(terminated.at(0)).isTerminated);
    }
    {
        SCOPED_TRACE("without the close protocol");
        QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);
        TestApp app({"--no-delete-protocol"});
        ASSERT_TRUE(app.waitUntilReady());
        const auto facts = listed(app.pid());
        ASSERT_TRUE(facts);
        ASSERT_TRUE(waitUntil([&] { return workspace.onScreenWindowCounts().value(app.pid()) == 1; }));
        // Nothing went out, so nothing can come of it: no wait would show more.
        EXPECT_FALSE(workspace.terminate(*facts));
        processReadyEvents();
        EXPECT_EQ(app.count(QStringLiteral("delete window=")), 0);
        EXPECT_TRUE(app.isRunning());
        EXPECT_FALSE(workspace.isTerminated(*facts));
        EXPECT_EQ(workspace.onScreenWindowCounts().value(app.pid()), 1);
        EXPECT_TRUE(terminated.isEmpty());
    }
}

TEST_F(X11WorkspaceIntegrationTest, ATrayApplicationRunsOnWithoutWindowsUntilItsProcessEnds) {
    QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);
    TestApp app({"--class", "VeskArcade", "--on-close", "tray"});
    ASSERT_TRUE(app.waitUntilReady());
    const auto facts = listed(app.pid());
    ASSERT_TRUE(facts);

    ASSERT_TRUE(workspace.terminate(*facts));
    ASSERT_TRUE(app.waitForLine(QStringLiteral("closed")));
    EXPECT_TRUE(unlisted(app.pid()));
    const auto running = workspace.runningApplicationWithProcessIdentifier(app.pid());
    ASSERT_TRUE(running);
    EXPECT_EQ(running->bundleIdentifier, QStringLiteral("org.vesk.Arcade"));
    EXPECT_EQ(running->activationPolicy, ActivationPolicy::prohibited);
    EXPECT_FALSE(workspace.isTerminated(*facts));
    // Without windows nothing takes the request any more. The listing that found its windows gone
    // has been acted on: closing them was not the end of the process.
    EXPECT_FALSE(workspace.terminate(*facts));
    processReadyEvents();
    EXPECT_TRUE(terminated.isEmpty()) << "closing its windows is not the end of the process";

    ::kill(app.pid(), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return terminated.size() == 1; }));
    EXPECT_TRUE(fromSignal(terminated.at(0)).isSameProcess(*facts));
    EXPECT_FALSE(workspace.runningApplicationWithProcessIdentifier(app.pid()));
}

// A reopened application is launched as desktop launchers launch theirs: with a startup id carrying
// the time of the user's action, announced to the window manager, and never asked to come forward,
// so the window that had the focus keeps it. (What reopening does on every desktop is among the
// shared cases, workspace/WorkspaceCases.cpp.)
TEST_F(X11WorkspaceIntegrationTest, AReopenedApplicationIsAnnouncedWithTheTimeOfTheUsersAction) {
    TestApp desk({"--class", "VeskDesk"});
    ASSERT_TRUE(desk.waitUntilReady());
    const auto deskApp = listed(desk.pid());
    ASSERT_TRUE(deskApp);
    ASSERT_TRUE(workspace.activate(*deskApp));
    ASSERT_TRUE(frontmostIs(desk.pid()));

    const OpenApplicationResult opened =
        run(workspace.openApplication(entryPath(QStringLiteral("org.vesk.Notes"))));
    ASSERT_TRUE(opened.application) << (opened.error ? opened.error->toStdString() : "");
    const qint32 pid = opened.application->processIdentifier;
    const auto cleanUp = qScopeGuard([pid] { ::kill(pid, SIGKILL); });
    ASSERT_TRUE(listed(pid)) << "the reopened application never showed a window";

    // Whatever the window manager did with the new window is done, and so is whatever the workspace
    // did about it: the desk has the focus.
    ASSERT_TRUE(client.syncWithWindowManager());
    EXPECT_TRUE(waitUntil([&] { return client.activeWindow() == desk.windows().front(); }))
        << "the reopened application kept the focus";
    processReadyEvents();
    ASSERT_TRUE(client.syncWithWindowManager());
    EXPECT_EQ(client.activeWindow(), desk.windows().front());

    // A startup id with the time of the user's action, announced to the window manager.
    QFile report(reportPath(QStringLiteral("org.vesk.Notes")));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QRegularExpression started(
        QStringLiteral("started pid=%1 startup-id=(\\S+)_TIME(\\d+)\n").arg(pid));
    const QRegularExpressionMatch match = started.match(QString::fromUtf8(report.readAll()));
    ASSERT_TRUE(match.hasMatch()) << "the application was given no startup id with a time";
    EXPECT_NE(match.captured(2).toULongLong(), 0u);
    EXPECT_TRUE(client.rootMessages().contains(client.atom("_NET_STARTUP_INFO_BEGIN")));
    for (const xcb_window_t window : client.rootMessageWindows("_NET_ACTIVE_WINDOW"))
        EXPECT_NE(workspace.processOwningWindow(window), std::optional<qint32>(pid))
            << "the reopened application was asked to come forward";
}

// When the user moves the focus while the reopened application starts, that is their choice: the
// focus is not taken back to where it was at the launch.
TEST_F(X11WorkspaceIntegrationTest, TheFocusIsNotTakenBackOnceTheUserMovedIt) {
    TestApp desk({"--class", "VeskDesk"});
    TestApp other({"--class", "VeskOther"});
    ASSERT_TRUE(desk.waitUntilReady());
    ASSERT_TRUE(other.waitUntilReady());
    const auto deskApp = listed(desk.pid());
    ASSERT_TRUE(deskApp && listed(other.pid()));
    ASSERT_TRUE(workspace.activate(*deskApp));
    ASSERT_TRUE(frontmostIs(desk.pid()));

    const OpenApplicationResult opened =
        run(workspace.openApplication(entryPath(QStringLiteral("org.vesk.Later"))));
    ASSERT_TRUE(opened.application);
    const qint32 pid = opened.application->processIdentifier;
    const auto cleanUp = qScopeGuard([pid] { ::kill(pid, SIGKILL); });

    client.activate(other.windows().front());
    ASSERT_TRUE(frontmostIs(other.pid()));
    QFile go(laterSignal());
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    ASSERT_TRUE(listed(pid)) << "the reopened application never showed a window";
    // The window manager has done with the new window, the workspace has acted on all it heard of
    // it, and the window manager has done with that too.
    ASSERT_TRUE(client.syncWithWindowManager());
    processReadyEvents();
    ASSERT_TRUE(client.syncWithWindowManager());
    EXPECT_NE(client.activeWindow(), desk.windows().front()) << "the focus was taken back to the old window";
}
