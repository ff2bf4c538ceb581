/*
 * Tests the Workspace interface through its shared instance and through FakeWorkspace.
 * Workspace::shared returns the workspace installed last, or a NullWorkspace after
 * setShared(nullptr), whose queries come back empty and whose actions fail. FakeWorkspace keeps a
 * scripted list of apps: add, install and reusePid set it up, while terminate and forceTerminate
 * only deliver requests. Their outcome happens later on the event loop, driven by a ManualClock.
 * Every request is recorded for requests(), requested() and openRequests(), and QSignalSpy watches
 * the launch, terminate and activate signals.
 */
#include "platform/Workspace.h"

#include "support/FakeWorkspace.h"
#include "support/ManualClock.h"
#include "support/Tasks.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;
using namespace std::chrono_literals;

namespace {

// The start time is fixed at 1, so two records built here differ only by pid.
RunningApplication processWithId(qint32 pid) {
    return RunningApplication{.processIdentifier = pid, .processStartTime = 1};
}

// Pids are collected in the order the list gives them.
QList<qint32> pids(const QList<RunningApplication>& apps) {
    QList<qint32> result;
    for (const RunningApplication& app : apps)
        result.append(app.processIdentifier);
    return result;
}

} // namespace

TEST(WorkspaceTest, WithNothingInstalledEveryQueryIsEmptyAndEveryActionFails) {
    // Installing nullptr puts the NullWorkspace in place, so not even this test process's own pid
    // is found.
    Workspace::setShared(nullptr);
    Workspace& workspace = Workspace::shared();
    const RunningApplication self = processWithId(qint32(QCoreApplication::applicationPid()));

    EXPECT_TRUE(workspace.runningApplications().isEmpty());
    EXPECT_FALSE(workspace.frontmostApplication());
    EXPECT_FALSE(workspace.runningApplicationWithProcessIdentifier(self.processIdentifier));
    EXPECT_TRUE(workspace.onScreenWindowCounts().isEmpty());
    EXPECT_FALSE(workspace.terminate(self));
    EXPECT_FALSE(workspace.forceTerminate(self));
    EXPECT_FALSE(workspace.activate(self));
    EXPECT_FALSE(workspace.openURL(QUrl(QStringLiteral("file:///tmp"))));
    EXPECT_FALSE(workspace.urlForApplicationWithBundleIdentifier(QStringLiteral("org.example.App")));
    // Opening fails with an error that names the requested path.
    const OpenApplicationResult opened = run(workspace.openApplication(QStringLiteral("/nowhere.desktop")));
    EXPECT_FALSE(opened.application);
    ASSERT_TRUE(opened.error);
    EXPECT_TRUE(opened.error->contains(QStringLiteral("/nowhere.desktop")));
}

TEST(WorkspaceTest, SharedWorkspaceIsTheOneInstalledLast) {
    auto fake = std::make_shared<FakeWorkspace>();
    Workspace::setShared(fake);
    // shared() hands back the very object installed, compared by address.
    EXPECT_EQ(&Workspace::shared(), fake.get());
    Workspace::setShared(nullptr);
    // After uninstalling, shared() is a NullWorkspace rather than a null reference.
    EXPECT_NE(dynamic_cast<NullWorkspace*>(&Workspace::shared()), nullptr);
}

TEST(FakeWorkspaceTest, ListsInOrderAndAnswersByPid) {
    FakeWorkspace workspace;
    const auto mail = workspace.add({.bundleIdentifier = QStringLiteral("org.example.Mail")});
    const auto tray = workspace.add({.activationPolicy = ActivationPolicy::accessory});
    workspace.setFrontmost(tray.processIdentifier);

    // The fake gives distinct pids when none is asked for and lists apps in the order they were
    // added. Pid 1 was never added, so it is not found.
    EXPECT_EQ(pids(workspace.runningApplications()), (QList{mail.processIdentifier, tray.processIdentifier}));
    EXPECT_EQ(workspace.frontmostApplication(), tray);
    EXPECT_EQ(workspace.runningApplicationWithProcessIdentifier(mail.processIdentifier), mail);
    EXPECT_NE(mail.processIdentifier, tray.processIdentifier);
    EXPECT_FALSE(workspace.runningApplicationWithProcessIdentifier(1));
}

TEST(FakeWorkspaceTest, ARecordOfAnEndedProcessNeverReachesTheProgramThatReusedItsId) {
    FakeWorkspace workspace;
    QSignalSpy launched(&workspace, &Workspace::didLaunchApplication);
    QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);
    const auto old = workspace.add({.pid = 500, .bundleIdentifier = QStringLiteral("org.example.Old")});
    // reusePid ends the app holding pid 500, with one terminate signal whose record is marked
    // ended, and launches a newcomer under the same pid, with one launch signal.
    const auto newcomer = workspace.reusePid(500, {.bundleIdentifier = QStringLiteral("org.example.New")});

    EXPECT_TRUE(workspace.isTerminated(old));
    EXPECT_FALSE(workspace.isTerminated(newcomer));
    // Requests made with the old record are logged against pid 500 but fail, and they do not reach
    // the newcomer, which is still what a lookup of 500 returns.
    EXPECT_FALSE(workspace.terminate(old));
    EXPECT_FALSE(workspace.forceTerminate(old));
    EXPECT_FALSE(workspace.activate(old));
    EXPECT_EQ(workspace.runningApplicationWithProcessIdentifier(500), newcomer);
    EXPECT_EQ(workspace.requests(),
              (QList<FakeWorkspaceRequest>{{FakeWorkspaceRequest::terminate, 500, false},
                                           {FakeWorkspaceRequest::forceTerminate, 500, false},
                                           {FakeWorkspaceRequest::activate, 500, false}}));
    ASSERT_EQ(terminated.size(), 1);
    EXPECT_TRUE(terminated[0][0].value<RunningApplication>().isSameProcess(old));
    EXPECT_TRUE(terminated[0][0].value<RunningApplication>().isTerminated);
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0][0].value<RunningApplication>(), newcomer);
}

TEST(FakeWorkspaceTest, PoliteRequestsFollowEachAppsScript) {
    struct Case {
        const char* name;
        FakeQuitBehaviour behaviour;
        bool delivered;
        bool runningAfterwards;
        bool listedAfterwards;
    };
    // quits ends the app and removes it from the list. staysOpen takes the request but keeps
    // running and listed. keepsRunningWithoutWindows keeps the process but drops it from
    // runningApplications. refuses rejects delivery, so terminate returns false.
    const Case cases[] = {
        {"quits", FakeQuitBehaviour::quits, true, false, false},
        {"stays open", FakeQuitBehaviour::staysOpen, true, true, true},
        {"tray", FakeQuitBehaviour::keepsRunningWithoutWindows, true, true, false},
        {"refuses", FakeQuitBehaviour::refuses, false, true, true},
    };
    // The clock is shared by every case; settle runs whatever each case's request scheduled.
    const ScopedManualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorkspace workspace;
        QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);
        const auto app = workspace.add({.onTerminate = c.behaviour});

        EXPECT_EQ(workspace.terminate(app), c.delivered);
        // Nothing happens inside the call itself.
        EXPECT_FALSE(workspace.isTerminated(app));
        EXPECT_EQ(workspace.runningApplications().size(), 1);

        clock->settle();
        EXPECT_EQ(!workspace.isTerminated(app), c.runningAfterwards);
        EXPECT_EQ(workspace.runningApplicationWithProcessIdentifier(app.processIdentifier).has_value(),
                  c.runningAfterwards);
        // In the tray case the app still runs and is found by pid, yet it is not listed.
        EXPECT_EQ(workspace.runningApplications().size(), c.listedAfterwards ? 1 : 0);
        EXPECT_EQ(terminated.size(), c.runningAfterwards ? 0 : 1);
    }
}

TEST(FakeWorkspaceTest, LateExitsAndForcedEndsComeFromTheEventLoop) {
    const ScopedManualClock clock;
    FakeWorkspace workspace;
    QSignalSpy terminated(&workspace, &Workspace::didTerminateApplication);
    const auto slow = workspace.add({.quitDelay = 150ms});
    const auto stubborn = workspace.add({.onTerminate = FakeQuitBehaviour::staysOpen});
    const auto frozen = workspace.add({.acceptsForceTerminate = false});

    ASSERT_TRUE(workspace.terminate(slow));
    // At 149 ms the 150 ms quit delay has not passed; 1 ms more reaches it exactly.
    clock->advance(149ms);
    EXPECT_FALSE(workspace.isTerminated(slow));
    EXPECT_TRUE(terminated.isEmpty());
    clock->advance(1ms);
    EXPECT_TRUE(workspace.isTerminated(slow));
    EXPECT_EQ(terminated.size(), 1);

    ASSERT_TRUE(workspace.terminate(stubborn));
    // exit ends an app at once, without the clock.
    workspace.exit(stubborn.processIdentifier); // the user answered the prompt at last
    EXPECT_TRUE(workspace.isTerminated(stubborn));

    // A refused forced end is still recorded, so requested() later lists frozen's pid twice.
    EXPECT_FALSE(workspace.forceTerminate(frozen));
    workspace.modify(frozen.processIdentifier, [](FakeApp& app) { app.acceptsForceTerminate = true; });
    EXPECT_TRUE(workspace.forceTerminate(frozen));
    EXPECT_FALSE(workspace.isTerminated(frozen)) << "ended inside the call";
    clock->settle();
    EXPECT_TRUE(workspace.isTerminated(frozen));
    // Three ends have been signalled: slow, stubborn and frozen.
    EXPECT_EQ(terminated.size(), 3);
    EXPECT_EQ(workspace.requested(FakeWorkspaceRequest::forceTerminate),
              (QList{frozen.processIdentifier, frozen.processIdentifier}));
}

TEST(FakeWorkspaceTest, ActivationNotifiesOnlyOnChange) {
    FakeWorkspace workspace;
    QSignalSpy activated(&workspace, &Workspace::didActivateApplication);
    const auto a = workspace.add({});
    const auto b = workspace.add({});
    // Activating a again does not change the frontmost app, so it emits no second signal.
    // setFrontmost then emits the second signal, for b.
    EXPECT_TRUE(workspace.activate(a));
    EXPECT_TRUE(workspace.activate(a));
    workspace.setFrontmost(b.processIdentifier);
    ASSERT_EQ(activated.size(), 2);
    EXPECT_EQ(activated[0][0].value<RunningApplication>(), a);
    EXPECT_EQ(activated[1][0].value<RunningApplication>(), b);
    workspace.exit(b.processIdentifier);
    // When the frontmost app exits, no app is frontmost.
    EXPECT_FALSE(workspace.frontmostApplication());
}

TEST(FakeWorkspaceTest, OpensInstalledAppsWithoutActivatingThem) {
    const ScopedManualClock clock;
    FakeWorkspace workspace;
    QSignalSpy launched(&workspace, &Workspace::didLaunchApplication);
    QSignalSpy activated(&workspace, &Workspace::didActivateApplication);
    const QString location = QStringLiteral("/apps/org.example.Notes.desktop");
    // install registers an app at a location without starting it, and openDelay makes the launch
    // take 20 ms on the clock.
    workspace.install(location,
                      {.bundleIdentifier = QStringLiteral("org.example.Notes"), .bundleLocation = location});
    workspace.setOpenDelay(20ms);

    // runToEnd advances the clock until the open finishes. The launched app is listed and
    // signalled but not activated, so nothing becomes frontmost.
    const OpenApplicationResult opened = runToEnd(*clock, workspace.openApplication(location));
    ASSERT_TRUE(opened.application);
    EXPECT_FALSE(opened.error);
    EXPECT_EQ(opened.application->bundleIdentifier, QStringLiteral("org.example.Notes"));
    EXPECT_EQ(workspace.runningApplications(), QList{*opened.application});
    EXPECT_EQ(launched.size(), 1);
    EXPECT_TRUE(activated.isEmpty());
    EXPECT_FALSE(workspace.frontmostApplication());
    EXPECT_EQ(workspace.urlForApplicationWithBundleIdentifier(QStringLiteral("org.example.Notes")), location);

    const OpenApplicationResult missing =
        runToEnd(*clock, workspace.openApplication(QStringLiteral("/apps/gone.desktop")));
    EXPECT_FALSE(missing.application);
    EXPECT_TRUE(missing.error);
    // Both opens are recorded in order, including the one for a location that was never installed.
    EXPECT_EQ(workspace.openRequests(), (QStringList{location, QStringLiteral("/apps/gone.desktop")}));
}
