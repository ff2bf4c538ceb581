// GnomeToplevelSource against a stand-in for the program's GNOME Shell extension on a private bus:
// which windows it hands to the shell to close. The shell kills the client of an XWayland window
// that takes no polite close request, so such a window must never reach it. No X server runs here:
// every XWayland window counts as one that does not take the request; the ones that do are closed
// in the integration tests, on the X server of their session and against a real GNOME Shell.
#include "platform/linux/wayland/GnomeToplevelSource.h"

#include "support/GnomeShellStandIn.h"

#include <gtest/gtest.h>

using marlek::test::GnomeShellStandIn;

TEST(GnomeToplevelSourceTest, AnXWaylandWindowThatTakesNoCloseRequestNeverReachesTheShell) {
    GnomeShellStandIn shell;
    ASSERT_TRUE(shell.start({
        {.handle = "1", .appId = "org.vesk.Notes", .title = "Notes", .pid = 4242},
        {.handle = "2", .appId = "VeskLedger", .title = "Ledger", .pid = 4343, .x11Window = 0x400001},
    })) << "the shell's stand-in did not start on its bus";
    // No XWayland to ask: no X window takes the request as far as the source can tell.
    marlek::GnomeToplevelSource source(shell.program(), QByteArray());
    ASSERT_TRUE(source.isConnected());
    const QList<marlek::Toplevel> windows = source.toplevels();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[1].x11Window, 0x400001u);

    EXPECT_TRUE(source.close(QStringLiteral("1")));
    EXPECT_FALSE(source.close(QStringLiteral("2")));
    // A window the shell does not list is not asked for either.
    EXPECT_FALSE(source.close(QStringLiteral("3")));
    EXPECT_EQ(shell.closed(), QStringList{QStringLiteral("1")});
}
