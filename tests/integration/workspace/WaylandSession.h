#pragma once

#include "support/TestApp.h"

#include <QString>
#include <QStringList>
#include <memory>

// The private headless Wayland session a compositor's integration tests run in (see
// scripts/wayland-session-lib.sh): the compositor and the applications run as the session's own
// user; the test program itself stays root and reaches the compositor by its sockets.
namespace marlek::test::WaylandSession {

// Why there is no session to test in (the compositor is not installed, or the program was not
// started by a session script); empty when there is one.
QString unavailable();

// The command line that runs `program` with `arguments` as the session's user, in the session's
// home, runtime folder and bus, on the compositor's display, with Qt and GTK on Wayland. The first
// element is the program to start.
QStringList asUser(const QString& program, const QStringList& arguments);

// The Qt test application of the Wayland tests.
QString testAppPath();

// The test application started as the session's user.
std::unique_ptr<TestApp> startTestApp(const QStringList& arguments);

// The display of the compositor's XWayland; empty when the session script does not name it.
QString x11Display();

// The X11 test application (support/testapp) started as the session's user on the compositor's
// XWayland.
std::unique_ptr<TestApp> startX11TestApp(const QStringList& arguments);

} // namespace marlek::test::WaylandSession
