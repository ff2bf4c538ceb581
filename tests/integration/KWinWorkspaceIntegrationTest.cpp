// The Wayland workspace on KDE Plasma with X11 programs: CompositorWorkspace over KWin's window
// list, against a real headless KWin (support/KWinSession), with the test app on XWayland. What
// every compositor must do with Wayland programs is in the shared compositor cases
// (tests/integration/wayland), which run on KWin too.
#include "InstalledEntries.h"
#include "platform/linux/CompositorWorkspace.h"
#include "platform/linux/KWinToplevelSource.h"
#include "support/Environment.h"
#include "support/KWinSession.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

using namespace marlek;
using namespace marlek::test;

namespace {

// The desktop entry id that the test app is installed under. Its window class is VeskKWinNotes.
const QString notesId = QStringLiteral("org.vesk.KWinNotes");

// The first argument of didTerminateApplication carries the ended application.
RunningApplication fromSignal(const QList<QVariant>& arguments) {
    return arguments.at(0).value<RunningApplication>();
}

} // namespace

class KWinWorkspaceIntegrationTest : public ::testing::Test {
protected:
    // Written before anything reads the installed applications: GIO reads them once.
    static void SetUpTestSuite() {
        // Ties the window class VeskKWinNotes to the entry, so the workspace can map XWayland
        // windows to notesId and its file.
        ASSERT_TRUE(installTestApp(notesId, QStringLiteral("VeskKWinNotes"), {}));
    }

    void SetUp() override {
        ASSERT_TRUE(session.isRunning()) << session.failure().toStdString();
        // The workspace takes ownership of the source. The raw pointer is kept only to poll
        // connection and failure, and stays valid while the workspace lives.
        auto source = std::make_unique<KWinToplevelSource>(session.bus(), session.x11Display().toUtf8());
        KWinToplevelSource* kwin = source.get();
        workspace = std::make_unique<CompositorWorkspace>(std::move(source));
        ASSERT_TRUE(waitUntil([&] { return kwin->isConnected() || !kwin->failure().isEmpty(); }));
        ASSERT_TRUE(workspace->isConnected()) << kwin->failure().toStdString();
    }

    // The test app on XWayland, started as the installed Notes application.
    std::unique_ptr<TestApp> startNotes(QStringList arguments = {}) {
        ScopedEnvironment display("DISPLAY", session.x11Display().toUtf8());
        // Prepended in reverse order, so the arguments begin "--class VeskKWinNotes" ahead of the
        // caller's own.
        arguments.prepend(QStringLiteral("VeskKWinNotes"));
        arguments.prepend(QStringLiteral("--class"));
        return std::make_unique<TestApp>(arguments, testAppLink(notesId));
    }

    // Returns the first running application with this pid for which `until` holds (any, if `until`
    // is empty), or nothing if none appears before the wait ends.
    std::optional<RunningApplication>
    listed(qint32 pid, const std::function<bool(const RunningApplication&)>& until = {}) {
        std::optional<RunningApplication> found;
        (void)waitUntil([&] {
            for (const RunningApplication& app : workspace->runningApplications()) {
                if (app.processIdentifier == pid && (!until || until(app))) {
                    found = app;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    KWinSession session;
    std::unique_ptr<CompositorWorkspace> workspace;
};

TEST_F(KWinWorkspaceIntegrationTest, AnXWaylandApplicationIsKnownByItsWindowClass) {
    auto notes = startNotes({"--windows", "2"});
    ASSERT_TRUE(notes->waitUntilReady());

    const auto notesApp = listed(notes->pid());
    ASSERT_TRUE(notesApp);
    EXPECT_EQ(notesApp->bundleIdentifier, notesId);
    EXPECT_EQ(notesApp->bundleLocation, entryPath(notesId));
    EXPECT_FALSE(notesApp->isHidden);
    // Both windows of the one process are counted under its pid.
    EXPECT_TRUE(waitUntil([&] { return workspace->onScreenWindowCounts().value(notes->pid()) == 2; }));
}

TEST_F(KWinWorkspaceIntegrationTest, QuitsPolitelyAndLeavesAnAppWithUnsavedWorkAsking) {
    QSignalSpy terminated(workspace.get(), &Workspace::didTerminateApplication);
    auto clean = startNotes();
    auto unsaved = startNotes({"--on-close", "ask"});
    ASSERT_TRUE(clean->waitUntilReady() && unsaved->waitUntilReady());
    const auto cleanApp = listed(clean->pid());
    const auto unsavedApp = listed(unsaved->pid());
    ASSERT_TRUE(cleanApp && unsavedApp);

    EXPECT_TRUE(workspace->terminate(*cleanApp));
    EXPECT_TRUE(clean->waitForExit());
    // The application counts as terminated only after its process has exited.
    ASSERT_TRUE(waitForSignals(terminated));
    EXPECT_TRUE(fromSignal(terminated.at(0)).isSameProcess(*cleanApp));

    EXPECT_TRUE(workspace->terminate(*unsavedApp));
    ASSERT_TRUE(unsaved->waitForLine(QStringLiteral("question window=")));
    // Asked again while its question is up: the question is not what gets the request.
    ASSERT_TRUE(listed(unsaved->pid(), [&](const RunningApplication&) {
        return workspace->onScreenWindowCounts().value(unsaved->pid()) == 2;
    }));
    EXPECT_TRUE(workspace->terminate(*unsavedApp));
    ASSERT_TRUE(waitUntil([&] { return unsaved->count(QStringLiteral("delete window=")) >= 2; }));
    const QString mainWindow = QStringLiteral("delete window=%1").arg(unsaved->windows().value(0));
    EXPECT_EQ(unsaved->count(mainWindow), 2) << unsaved->lines().join(u'\n').toStdString();
    // The question must not be dismissed by the second request, so the app keeps running and is
    // not reported terminated.
    EXPECT_EQ(unsaved->count(QStringLiteral("question cancelled")), 0);
    EXPECT_TRUE(unsaved->isRunning());
    EXPECT_FALSE(workspace->isTerminated(*unsavedApp));
}
