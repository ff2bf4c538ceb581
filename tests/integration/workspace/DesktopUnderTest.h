#pragma once

#include "platform/Workspace.h"
#include "support/TestApp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

// The desktop a workspace test program is built for, in the private session the program runs in:
// X11 (x11/) or one of the Wayland compositors (through WaylandSession.cpp and the family's
// CompositorSource.h). The shared cases (WorkspaceCases.cpp) reach the desktop only through these,
// so that a case written once runs on every desktop.
namespace marlek::test::DesktopUnderTest {

// Why there is no desktop to test on (its program is not installed, or the test program was not
// started by its session script); empty when there is one.
QString unavailable();

// The workspace of this desktop, connected to the session's desktop; none when the desktop does not
// answer.
std::unique_ptr<Workspace> makeWorkspace();

// The desktop's own test application (support/testapp on X11, support/waylandapp on Wayland),
// started as the session's user. `id` is the application id of its windows: its window class on
// X11, its Wayland application id on a compositor. `options` are the ones both test applications
// take: --windows, --title, --on-close and --wait-for.
std::unique_ptr<TestApp> startApp(const QString& id, const QStringList& options = {});

// The Exec line of a desktop entry that starts that application with `id` through a link of the
// given name (so that its process is called by that name). The link is made here.
QByteArray entryCommand(const QString& linkName, const QString& id);

// The X display on which X11 programs run in this session (the desktop's own on X11, the
// compositor's XWayland on Wayland); empty when there is none.
QString x11Display();

// The X11 test application (support/testapp) started as the session's user on that display.
std::unique_ptr<TestApp> startX11App(const QStringList& arguments);

// A real third-party program of the desktop, and what the workspace must know of it.
struct RealProgram {
    QString program;
    QStringList arguments;
    QString bundleIdentifier;
    QString name;
    QString category;
};
RealProgram realProgram();

} // namespace marlek::test::DesktopUnderTest
