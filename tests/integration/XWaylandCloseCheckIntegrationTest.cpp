// Whether an X11 window takes a polite close request, asked as the Wayland back-ends ask XWayland
// before they pass a close on, here on the session's own X server: any X server answers the
// question the same way, so the check and GNOME's use of it are tested without any compositor.
#include "X11Client.h"
#include "platform/linux/wayland/GnomeToplevelSource.h"
#include "platform/linux/wayland/XWaylandCloseCheck.h"
#include "support/GnomeShellStandIn.h"
#include "support/TestApp.h"
#include "support/Waits.h"

#include <QObject>
#include <gtest/gtest.h>
#include <optional>

using namespace marlek;
using namespace marlek::test;

namespace {

// The only window of a test app started with these options, once it is up.
quint32 windowOf(TestApp& app) {
    if (!app.waitUntilReady() || app.windows().size() != 1) {
        ADD_FAILURE() << "the test app did not show its one window";
        return 0;
    }
    return app.windows().constFirst();
}

} // namespace

TEST(XWaylandCloseCheckIntegrationTest, AWindowTakesTheRequestOnlyWhenItsProtocolsSaySo) {
    TestApp taking({});
    TestApp withoutProtocols({"--no-delete-protocol"});
    TestApp otherProtocols({"--protocols", "WM_TAKE_FOCUS,_NET_WM_PING"});
    TestApp emptyProtocols({"--protocols", ""});
    std::optional<TestApp> gone(std::in_place, QStringList());
    const quint32 takingWindow = windowOf(taking);
    const quint32 goneWindow = windowOf(*gone);
    ASSERT_NE(takingWindow, 0u);
    ASSERT_NE(goneWindow, 0u);
    // The app is killed; its window is gone once the window manager no longer lists it.
    X11Client client;
    ASSERT_TRUE(waitUntil([&] { return client.clientList().contains(goneWindow); }));
    gone.reset();
    ASSERT_TRUE(waitUntil([&] { return !client.clientList().contains(goneWindow); }));

    QObject context;
    XWaylandCloseCheck check(qgetenv("DISPLAY"), &context);
    struct Case {
        const char* window;
        quint32 id;
        bool takes;
    };
    const Case cases[] = {
        {"a window that lists the close protocol", takingWindow, true},
        {"a window without any protocols", windowOf(withoutProtocols), false},
        {"a window that speaks other protocols only", windowOf(otherProtocols), false},
        {"a window with an empty list of protocols", windowOf(emptyProtocols), false},
        {"a window that is gone", goneWindow, false},
        // Asked again: the connection the first question opened serves the next ones.
        {"the first window again", takingWindow, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        EXPECT_EQ(check.takesCloseRequest(c.id), c.takes);
    }
    // Without an X server to ask, nothing is taken to take the request.
    for (const QByteArray& display : {QByteArray(), QByteArrayLiteral("vesk-no-such-host.invalid:97")}) {
        SCOPED_TRACE(display.constData());
        XWaylandCloseCheck unreachable(display, &context);
        EXPECT_FALSE(unreachable.takesCloseRequest(takingWindow));
    }
}

// GNOME's source hands the shell the close of an X11 window that takes the request, and of no
// other; the shell here is a stand-in on a private bus.
TEST(XWaylandCloseCheckIntegrationTest, GnomesShellIsAskedToCloseOnlyWindowsThatTakeTheRequest) {
    TestApp taking({});
    TestApp refusing({"--no-delete-protocol"});
    const quint32 takingWindow = windowOf(taking);
    const quint32 refusingWindow = windowOf(refusing);
    ASSERT_NE(takingWindow, 0u);
    ASSERT_NE(refusingWindow, 0u);

    GnomeShellStandIn shell;
    ASSERT_TRUE(shell.start({
        {.handle = "wayland", .appId = "org.vesk.Notes", .title = "Notes", .pid = 4242},
        {.handle = "taking", .appId = "VeskTaking", .pid = taking.pid(), .x11Window = takingWindow},
        {.handle = "refusing", .appId = "VeskRefusing", .pid = refusing.pid(), .x11Window = refusingWindow},
    })) << "the shell's stand-in did not start on its bus";
    GnomeToplevelSource source(shell.program(), qgetenv("DISPLAY"));
    ASSERT_TRUE(source.isConnected());

    EXPECT_FALSE(source.close(QStringLiteral("refusing")));
    EXPECT_TRUE(source.close(QStringLiteral("taking")));
    EXPECT_TRUE(source.close(QStringLiteral("wayland")));
    EXPECT_EQ(shell.closed(), (QStringList{QStringLiteral("taking"), QStringLiteral("wayland")}));
}
