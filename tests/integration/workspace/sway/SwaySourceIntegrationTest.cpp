// sway's IPC itself, against a real sway (scripts/sway-session.sh starts one for every case).
#include "CompositorSource.h"
#include "WaylandSession.h"
#include "platform/linux/wayland/SwayToplevelSource.h"
#include "support/Waits.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;

// Gives the shared compositor cases in CompositorSource.h a sway source; it needs neither a bus
// nor a wait for a first listing.
std::unique_ptr<ToplevelSource> makeCompositorSource() {
    return std::make_unique<SwayToplevelSource>();
}

TEST(SwaySourceIntegrationTest, ListsWindowsWithTheirProcessesAndSaysWhenTheyChange) {
    if (const QString reason = WaylandSession::unavailable(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    SwayToplevelSource source;
    ASSERT_TRUE(source.isConnected());
    QSignalSpy changed(&source, &ToplevelSource::changed);
    const auto app = WaylandSession::startTestApp({"--app-id", "org.vesk.Sway", "--title", "On sway"});
    ASSERT_TRUE(app->waitUntilReady());
    // A new window must raise changed before the polling starts.
    ASSERT_TRUE(waitForSignals(changed));

    std::optional<Toplevel> window;
    // Polls because the listing can lag the signal; the window is found by the test app's process
    // id.
    ASSERT_TRUE(waitUntil([&] {
        for (const Toplevel& w : source.toplevels()) {
            if (w.pid == app->pid())
                window = w;
        }
        return window.has_value();
    }));
    EXPECT_EQ(window->appId, QStringLiteral("org.vesk.Sway"));
    EXPECT_EQ(window->title, QStringLiteral("On sway"));
    EXPECT_FALSE(window->dialog);
    // The app runs natively on Wayland, so no X11 window is attached, shown as 0.
    EXPECT_EQ(window->x11Window, 0u);
    EXPECT_TRUE(source.activate(window->handle));
    EXPECT_TRUE(waitUntil([&] {
        const QList<Toplevel> windows = source.toplevels();
        return std::any_of(windows.begin(), windows.end(),
                           [&](const Toplevel& w) { return w.handle == window->handle && w.focused; });
    }));

    // Cleared so that only signals after the close count.
    changed.clear();
    EXPECT_TRUE(source.close(window->handle));
    ASSERT_TRUE(app->waitForExit());
    EXPECT_TRUE(waitForSignals(changed));
    // Closing a handle whose window is gone fails rather than reporting success.
    EXPECT_FALSE(source.close(window->handle)) << "the window is gone";
}
