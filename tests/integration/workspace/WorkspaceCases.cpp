// The workspace against a real desktop, whichever: each desktop family's test program builds these
// cases with its own desktop (DesktopUnderTest.h) and runs each in a private session of the
// family's script: X11 with openbox, and the headless sway, KWin and GNOME sessions. The test
// applications run as the session's user, each desktop's own.
#include "DesktopUnderTest.h"
#include "platform/linux/wayland/CompositorWindowActivation.h"
#include "platform/linux/wayland/CompositorWorkspace.h"
#include "support/ManualClock.h"
#include "support/RunningApps.h"
#include "support/Tasks.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <csignal>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;

namespace {

QString entryPath(const QString& id) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications/") + id + QStringLiteral(".desktop");
}

// The number a test application gave a window in one of its report lines ("question window=<n>").
quint32 windowIn(TestApp& app, const QString& prefix) {
    for (const QString& line : app.lines()) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).toUInt();
    }
    return 0;
}

} // namespace

class WorkspaceIntegrationTest : public ::testing::Test {
protected:
    // Written before anything reads the installed applications: GIO reads them once.
    static void SetUpTestSuite() {
        QDir().mkpath(QFileInfo(entryPath(QStringLiteral("x"))).path());
        const auto entry = [](const QString& id, const QByteArray& body) {
            QFile file(entryPath(id));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[Desktop Entry]\nType=Application\n" + body);
        };
        // Each entry starts the test app through a link of its own name, so that a test app
        // started otherwise is not taken for it by its program.
        entry(QStringLiteral("org.vesk.Notes"),
              "Name=Notes\nCategories=Office;WordProcessor;\nExec=" +
                  DesktopUnderTest::entryCommand(QStringLiteral("vesk-notes"),
                                                 QStringLiteral("org.vesk.Notes")) +
                  "\n");
        entry(QStringLiteral("org.vesk.Arcade"),
              "Name=Arcade\nCategories=Game;\nExec=" +
                  DesktopUnderTest::entryCommand(QStringLiteral("vesk-arcade"),
                                                 QStringLiteral("org.vesk.Arcade")) +
                  "\n");
        // An X11 program, known by its window class.
        QDir().mkpath(QDir::homePath() + QStringLiteral("/bin"));
        QFile::link(testAppPath(), QDir::homePath() + QStringLiteral("/bin/vesk-ledger"));
        entry(QStringLiteral("org.vesk.Ledger"),
              "Name=Ledger\nCategories=Office;Finance;\nStartupWMClass=VeskLedger\nExec=" +
                  QDir::homePath().toUtf8() + "/bin/vesk-ledger --class VeskLedger\n");
    }

    void SetUp() override {
        if (const QString reason = DesktopUnderTest::unavailable(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        workspace = DesktopUnderTest::makeWorkspace();
        ASSERT_TRUE(workspace) << "the desktop does not answer";
    }

    std::unique_ptr<TestApp> start(const QString& id, const QStringList& options = {}) {
        return DesktopUnderTest::startApp(id, options);
    }

    std::optional<RunningApplication>
    listed(qint32 pid, const std::function<bool(const RunningApplication&)>& until = {}) {
        return waitUntilListed(*workspace, pid, until);
    }
    bool unlisted(qint32 pid) { return waitUntilUnlisted(*workspace, pid); }
    bool frontmostIs(qint32 pid) { return waitUntilFrontmost(*workspace, pid); }

    std::unique_ptr<Workspace> workspace;
};

TEST_F(WorkspaceIntegrationTest, ListsApplicationsWithTheirProcessesAndDesktopEntries) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    const auto notes = start(QStringLiteral("org.vesk.Notes"), {"--windows", "2"});
    ASSERT_TRUE(notes->waitUntilReady());
    const auto loose = start(QStringLiteral("org.vesk.Loose"));
    ASSERT_TRUE(loose->waitUntilReady());
    const auto notesApp = listed(notes->pid());
    const auto looseApp = listed(loose->pid());
    ASSERT_TRUE(notesApp && looseApp);

    EXPECT_EQ(notesApp->bundleIdentifier, QStringLiteral("org.vesk.Notes"));
    EXPECT_EQ(notesApp->localizedName, QStringLiteral("Notes"));
    EXPECT_EQ(notesApp->bundleLocation, entryPath(QStringLiteral("org.vesk.Notes")));
    EXPECT_EQ(notesApp->category, QStringLiteral("public.app-category.productivity"));
    EXPECT_EQ(notesApp->activationPolicy, ActivationPolicy::regular);
    EXPECT_FALSE(notesApp->isHidden);
    EXPECT_FALSE(notesApp->isTerminated);
    ASSERT_TRUE(notesApp->launchDate);
    EXPECT_GE(*notesApp->launchDate, before);
    EXPECT_LE(*notesApp->launchDate, QDateTime::currentDateTimeUtc());

    // Without an entry the application id names it, and nothing else is known.
    EXPECT_EQ(looseApp->bundleIdentifier, QStringLiteral("org.vesk.Loose"));
    EXPECT_FALSE(looseApp->localizedName);
    EXPECT_FALSE(looseApp->bundleLocation);
    EXPECT_FALSE(looseApp->category);

    // In the order their windows appeared, once per process whatever its number of windows.
    ASSERT_TRUE(waitUntil([&] { return workspace->onScreenWindowCounts().value(notes->pid()) == 2; }));
    const QList<qint32> order = pidsOf(workspace->runningApplications());
    EXPECT_EQ(order.count(notes->pid()), 1);
    EXPECT_LT(order.indexOf(notes->pid()), order.indexOf(loose->pid()));
    EXPECT_EQ(workspace->runningApplicationWithProcessIdentifier(notes->pid()), notesApp);
}

// How an application answers the polite request to quit, and what the workspace makes of it. The
// request goes to every window that takes it, exactly as each close button would.
TEST_F(WorkspaceIntegrationTest, APoliteQuitAsksAsTheCloseButtonsDo) {
    enum class Outcome { ends, runsUntilItsProcessEnds, staysRunning };
    struct Case {
        const char* app;
        QStringList options;
        int windows; // on screen
        Outcome outcome;
    };
    const Case cases[] = {
        {"closes each window it is asked to", {"--windows", "2"}, 2, Outcome::ends},
        // Quits long after the request: counted as running until its process ends.
        {"quits late", {"--on-close", "delay:600000"}, 1, Outcome::runsUntilItsProcessEnds},
        {"asks about unsaved work", {"--on-close", "stay"}, 1, Outcome::staysRunning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        QSignalSpy terminated(workspace.get(), &Workspace::didTerminateApplication);
        const auto app = start(QStringLiteral("org.vesk.Polite"), c.options);
        ASSERT_TRUE(app->waitUntilReady());
        const auto facts = listed(app->pid());
        ASSERT_TRUE(facts);
        // The ends of this case's process (the earlier cases' may still come in).
        const auto ends = [&] {
            QList<RunningApplication> found;
            for (const QList<QVariant>& arguments : terminated) {
                if (fromSignal(arguments).processIdentifier == app->pid())
                    found.append(fromSignal(arguments));
            }
            return found;
        };
        // The request goes to the windows the desktop has taken on, so wait for all.
        ASSERT_TRUE(
            waitUntil([&] { return workspace->onScreenWindowCounts().value(app->pid()) == c.windows; }));

        EXPECT_TRUE(workspace->terminate(*facts));
        ASSERT_TRUE(app->waitForLine(QStringLiteral("delete window=")));
        switch (c.outcome) {
        case Outcome::runsUntilItsProcessEnds:
            ASSERT_TRUE(app->waitForLine(QStringLiteral("closed")));
            EXPECT_TRUE(unlisted(app->pid()));
            EXPECT_FALSE(workspace->isTerminated(*facts));
            EXPECT_TRUE(workspace->runningApplicationWithProcessIdentifier(app->pid()));
            EXPECT_FALSE(workspace->terminate(*facts)) << "no window is left to close";
            EXPECT_TRUE(ends().isEmpty());
            ::kill(app->pid(), SIGKILL);
            [[fallthrough]];
        case Outcome::ends:
            ASSERT_TRUE(app->waitForExit());
            EXPECT_EQ(app->count(QStringLiteral("delete window=")), c.windows);
            EXPECT_TRUE(workspace->isTerminated(*facts));
            EXPECT_FALSE(workspace->runningApplicationWithProcessIdentifier(app->pid()));
            EXPECT_TRUE(unlisted(app->pid()));
            ASSERT_TRUE(waitUntil([&] { return !ends().isEmpty(); }));
            EXPECT_EQ(ends().size(), 1);
            EXPECT_TRUE(ends().front().isSameProcess(*facts));
            EXPECT_TRUE(ends().front().isTerminated);
            break;
        case Outcome::staysRunning:
            // It has answered the request (its report says so) by staying: running, listed, its
            // windows open, and the workspace knows nothing of an end.
            processReadyEvents();
            EXPECT_EQ(app->count(QStringLiteral("delete window=")), 1);
            EXPECT_TRUE(app->isRunning());
            EXPECT_FALSE(workspace->isTerminated(*facts));
            EXPECT_TRUE(listed(app->pid()));
            EXPECT_EQ(workspace->onScreenWindowCounts().value(app->pid()), c.windows);
            EXPECT_TRUE(ends().isEmpty());
            break;
        }
    }
}

// Closing an application's own "save changes?" question means Cancel: however often it is asked to
// quit while the question is open, only its main window hears of it and the question stays.
TEST_F(WorkspaceIntegrationTest, RepeatedCloseRequestsNeverCancelTheApplicationsOwnQuestion) {
    const auto app = start(QStringLiteral("org.vesk.Unsaved"), {"--on-close", "ask"});
    ASSERT_TRUE(app->waitUntilReady());
    const auto facts = listed(app->pid());
    ASSERT_TRUE(facts);
    const quint32 main = app->windows().value(0);

    ASSERT_TRUE(workspace->terminate(*facts));
    ASSERT_TRUE(app->waitForLine(QStringLiteral("question window=")));
    const quint32 question = windowIn(*app, QStringLiteral("question window="));
    ASSERT_TRUE(waitUntil([&] { return workspace->onScreenWindowCounts().value(app->pid()) == 2; }))
        << "the question never came on screen";
    for (int request = 2; request <= 3; ++request) {
        SCOPED_TRACE(request);
        EXPECT_TRUE(workspace->terminate(*facts)) << "the main window still takes the request";
        ASSERT_TRUE(waitUntil([&] { return app->count(QStringLiteral("delete window=")) == request; }));
    }
    EXPECT_EQ(app->count(QStringLiteral("delete window=%1").arg(main)), 3);
    EXPECT_EQ(app->count(QStringLiteral("delete window=%1").arg(question)), 0);
    EXPECT_EQ(app->count(QStringLiteral("question cancelled")), 0);
    EXPECT_EQ(app->count(QStringLiteral("question window=")), 1);
    EXPECT_TRUE(app->isRunning());
    EXPECT_EQ(workspace->onScreenWindowCounts().value(app->pid()), 2);
    EXPECT_FALSE(workspace->isTerminated(*facts));
}

TEST_F(WorkspaceIntegrationTest, ForceQuitEndsTheProcessButNeverOneThatReusedItsId) {
    const auto app = start(QStringLiteral("org.vesk.Stubborn"), {"--on-close", "stay"});
    ASSERT_TRUE(app->waitUntilReady());
    const auto facts = listed(app->pid());
    ASSERT_TRUE(facts);

    // A record of an earlier process that had the same id: nothing reaches the one running now.
    RunningApplication earlier = *facts;
    earlier.processStartTime -= 1;
    EXPECT_TRUE(workspace->isTerminated(earlier));
    EXPECT_FALSE(workspace->forceTerminate(earlier));
    EXPECT_FALSE(workspace->terminate(earlier));
    EXPECT_FALSE(workspace->activate(earlier));
    // The polite request that follows is the first the application hears, and it is still there to
    // hear it: neither a request nor a kill went out before.
    ASSERT_TRUE(workspace->terminate(*facts));
    ASSERT_TRUE(app->waitForLine(QStringLiteral("delete window=")));
    EXPECT_EQ(app->count(QStringLiteral("delete")), 1);
    EXPECT_TRUE(app->isRunning());

    ASSERT_TRUE(workspace->forceTerminate(*facts));
    ASSERT_TRUE(app->waitForExit());
    EXPECT_TRUE(workspace->isTerminated(*facts));
    EXPECT_FALSE(workspace->forceTerminate(*facts));
}

TEST_F(WorkspaceIntegrationTest, NotifiesLaunchesActivationsAndTerminations) {
    QSignalSpy launched(workspace.get(), &Workspace::didLaunchApplication);
    QSignalSpy activated(workspace.get(), &Workspace::didActivateApplication);
    QSignalSpy terminated(workspace.get(), &Workspace::didTerminateApplication);
    const auto first = start(QStringLiteral("org.vesk.Notes"), {"--windows", "2"});
    ASSERT_TRUE(first->waitUntilReady());
    const auto second = start(QStringLiteral("org.vesk.Second"));
    ASSERT_TRUE(second->waitUntilReady());

    ASSERT_TRUE(waitUntil([&] { return launched.size() == 2; }));
    // Once both windows of the first are listed, a launch for its second window would have come.
    ASSERT_TRUE(waitUntil([&] { return workspace->onScreenWindowCounts().value(first->pid()) == 2; }));
    processReadyEvents();
    ASSERT_EQ(launched.size(), 2) << "one launch per application, not per window";
    const RunningApplication firstApp = fromSignal(launched.at(0));
    EXPECT_EQ(firstApp.processIdentifier, first->pid());
    EXPECT_EQ(firstApp.bundleIdentifier, QStringLiteral("org.vesk.Notes"));
    EXPECT_EQ(fromSignal(launched.at(1)).processIdentifier, second->pid());

    // Whether a new window takes the focus is the desktop's choice; the test makes its own.
    const auto activatedLast = [&](qint32 pid) {
        return waitUntil(
            [&] { return !activated.isEmpty() && fromSignal(activated.last()).processIdentifier == pid; });
    };
    ASSERT_TRUE(workspace->activate(fromSignal(launched.at(1))));
    ASSERT_TRUE(activatedLast(second->pid()));
    activated.clear();
    ASSERT_TRUE(workspace->activate(firstApp));
    ASSERT_TRUE(activatedLast(first->pid()));
    EXPECT_EQ(activated.size(), 1);
    EXPECT_TRUE(fromSignal(activated.at(0)).isSameProcess(firstApp));
    EXPECT_TRUE(frontmostIs(first->pid()));

    ASSERT_TRUE(workspace->terminate(firstApp));
    ASSERT_TRUE(waitUntil([&] { return terminated.size() == 1; }));
    EXPECT_TRUE(fromSignal(terminated.at(0)).isSameProcess(firstApp));
    EXPECT_EQ(fromSignal(terminated.at(0)).bundleIdentifier, QStringLiteral("org.vesk.Notes"));
}

// Reopening leaves the user where they are: the window that had the focus keeps it, whatever the
// desktop would do with a new window.
TEST_F(WorkspaceIntegrationTest, ReopensFromTheDesktopEntryInTheBackground) {
    const auto desk = start(QStringLiteral("org.vesk.Desk"));
    ASSERT_TRUE(desk->waitUntilReady());
    const auto deskApp = listed(desk->pid());
    ASSERT_TRUE(deskApp);
    ASSERT_TRUE(workspace->activate(*deskApp));
    ASSERT_TRUE(frontmostIs(desk->pid()));

    const QString location = entryPath(QStringLiteral("org.vesk.Arcade"));
    const OpenApplicationResult opened = run(workspace->openApplication(location));
    ASSERT_TRUE(opened.application) << (opened.error ? opened.error->toStdString() : "");
    const qint32 pid = opened.application->processIdentifier;
    const auto cleanUp = qScopeGuard([pid] { ::kill(pid, SIGKILL); });
    EXPECT_EQ(opened.application->bundleIdentifier, QStringLiteral("org.vesk.Arcade"));
    EXPECT_EQ(opened.application->bundleLocation, location);
    EXPECT_EQ(opened.application->category, QStringLiteral("public.app-category.games"));
    EXPECT_FALSE(opened.application->isTerminated);
    // Known by its entry while it has no window yet.
    EXPECT_EQ(workspace->runningApplicationWithProcessIdentifier(pid)->bundleIdentifier,
              QStringLiteral("org.vesk.Arcade"));

    const auto facts = listed(pid);
    ASSERT_TRUE(facts) << "the reopened application never showed a window";
    EXPECT_TRUE(facts->isSameProcess(*opened.application));
    EXPECT_TRUE(frontmostIs(desk->pid())) << "the reopened application kept the focus";
    // A desktop may list the new window before it shows it (GNOME does), and give it the focus
    // only then: the workspace hands the focus back as soon as it hears of that, so the desk is
    // awaited as the frontmost application, not looked at once while the window may still come.
    processReadyEvents();
    EXPECT_TRUE(frontmostIs(desk->pid())) << "the reopened application took the focus when it was shown";

    const OpenApplicationResult failed =
        run(workspace->openApplication(QDir::homePath() + QStringLiteral("/none.desktop")));
    EXPECT_FALSE(failed.application);
    EXPECT_TRUE(failed.error);
}

// A real program of the desktop's own kind: known by its desktop entry, and closed as its close
// button would.
TEST_F(WorkspaceIntegrationTest, ARealProgramIsListedAndPolitelyClosed) {
    const DesktopUnderTest::RealProgram real = DesktopUnderTest::realProgram();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(real.program, real.arguments);
    ASSERT_TRUE(program.waitForStarted())
        << real.program.toStdString() << " is not installed (scripts/setup.sh)";
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });
    const auto facts = listed(qint32(program.processId()));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->bundleIdentifier, real.bundleIdentifier);
    EXPECT_EQ(facts->localizedName, real.name);
    EXPECT_EQ(facts->category, real.category);
    EXPECT_EQ(facts->activationPolicy, ActivationPolicy::regular);

    ASSERT_TRUE(workspace->terminate(*facts));
    EXPECT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(workspace->isTerminated(*facts));
}

// X11 programs, on X11 itself or through XWayland: known by their window class, and quit as their
// close buttons would; the question of one with unsaved work is never what gets the request.
TEST_F(WorkspaceIntegrationTest, AnX11ProgramIsKnownByItsWindowClassAndQuitPolitely) {
    if (DesktopUnderTest::x11Display().isEmpty())
        GTEST_SKIP() << "the session has no X display";
    QSignalSpy terminated(workspace.get(), &Workspace::didTerminateApplication);
    const auto clean = DesktopUnderTest::startX11App({"--class", "VeskLedger", "--windows", "2"});
    const auto unsaved = DesktopUnderTest::startX11App({"--class", "VeskLedger", "--on-close", "ask"});
    ASSERT_TRUE(clean->waitUntilReady());
    ASSERT_TRUE(unsaved->waitUntilReady());
    const auto cleanApp = listed(clean->pid());
    const auto unsavedApp = listed(unsaved->pid());
    ASSERT_TRUE(cleanApp && unsavedApp);
    EXPECT_EQ(cleanApp->bundleIdentifier, QStringLiteral("org.vesk.Ledger"));
    EXPECT_EQ(cleanApp->localizedName, QStringLiteral("Ledger"));
    EXPECT_EQ(cleanApp->bundleLocation, entryPath(QStringLiteral("org.vesk.Ledger")));
    ASSERT_TRUE(waitUntil([&] { return workspace->onScreenWindowCounts().value(clean->pid()) == 2; }));

    EXPECT_TRUE(workspace->terminate(*cleanApp));
    ASSERT_TRUE(clean->waitForExit());
    EXPECT_EQ(clean->count(QStringLiteral("delete window=")), 2);
    ASSERT_TRUE(waitForSignals(terminated));
    EXPECT_TRUE(fromSignal(terminated.at(0)).isSameProcess(*cleanApp));

    EXPECT_TRUE(workspace->terminate(*unsavedApp));
    ASSERT_TRUE(unsaved->waitForLine(QStringLiteral("question window=")));
    ASSERT_TRUE(waitUntil([&] { return workspace->onScreenWindowCounts().value(unsaved->pid()) == 2; }))
        << "the question never came on screen";
    EXPECT_TRUE(workspace->terminate(*unsavedApp)) << "the main window still takes the request";
    ASSERT_TRUE(waitUntil([&] { return unsaved->count(QStringLiteral("delete window=")) == 2; }));
    const QString mainWindow = QStringLiteral("delete window=%1").arg(unsaved->windows().value(0));
    EXPECT_EQ(unsaved->count(mainWindow), 2) << unsaved->lines().join(u'\n').toStdString();
    EXPECT_EQ(unsaved->count(QStringLiteral("question cancelled")), 0);
    EXPECT_TRUE(unsaved->isRunning());
    EXPECT_FALSE(workspace->isTerminated(*unsavedApp));
}

// On a Wayland desktop the program's own windows are X11 windows on XWayland: the compositor brings
// one forward over the Wayland window that has the focus, asked through its window list. (The X11
// test app's window plays the panel's.)
TEST_F(WorkspaceIntegrationTest, OurXWaylandWindowIsBroughtForwardByTheCompositor) {
    auto* compositor = dynamic_cast<CompositorWorkspace*>(workspace.get());
    if (!compositor)
        GTEST_SKIP() << "on X11 the program's windows come forward through X11 itself";
    if (DesktopUnderTest::x11Display().isEmpty())
        GTEST_SKIP() << "the session names no XWayland display";
    const auto panel = DesktopUnderTest::startX11App({});
    ASSERT_TRUE(panel->waitUntilReady());
    ASSERT_FALSE(panel->windows().isEmpty());
    const auto editor = start(QStringLiteral("org.vesk.Editor"));
    ASSERT_TRUE(editor->waitUntilReady());
    const auto editorApp = listed(editor->pid());
    ASSERT_TRUE(editorApp);
    ASSERT_TRUE(workspace->activate(*editorApp));
    ASSERT_TRUE(frontmostIs(editor->pid()));

    CompositorWindowActivation activation(&compositor->source(), std::make_shared<QtWindowActivation>());
    int fellBack = 0;
    activation.activateX11Window(panel->windows().front(), [&] { ++fellBack; });
    EXPECT_TRUE(frontmostIs(panel->pid()));
    EXPECT_EQ(fellBack, 0);
}
