/*
 * Checks X11Workspace against a display it cannot reach. It reports no connection and empty
 * queries, every window operation fails, and openApplication ends with an error rather than an
 * application.
 */
#include "platform/linux/x11/X11Workspace.h"

#include "support/Tasks.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace marlek;

// The window operations need a display; the integration tests run them against a real one.
TEST(X11WorkspaceTest, WithoutADisplaySeesNothingAndDoesNothing) {
    // The .invalid domain never resolves, so the connection attempt fails.
    X11Workspace workspace(QByteArrayLiteral("vesk-no-such-host.invalid:97"));
    EXPECT_FALSE(workspace.isConnected());
    // Pointing at this process's own pid means a refusal cannot come from a missing process.
    const RunningApplication self{.processIdentifier = qint32(QCoreApplication::applicationPid())};

    EXPECT_TRUE(workspace.runningApplications().isEmpty());
    EXPECT_FALSE(workspace.frontmostApplication());
    EXPECT_FALSE(workspace.runningApplicationWithProcessIdentifier(self.processIdentifier));
    EXPECT_TRUE(workspace.onScreenWindowCounts().isEmpty());
    EXPECT_FALSE(workspace.terminate(self));
    EXPECT_FALSE(workspace.forceTerminate(self));
    EXPECT_FALSE(workspace.activate(self));
    const OpenApplicationResult opened =
        test::run(workspace.openApplication(QStringLiteral("/usr/share/applications/x.desktop")));
    EXPECT_FALSE(opened.application);
    EXPECT_TRUE(opened.error);
}
