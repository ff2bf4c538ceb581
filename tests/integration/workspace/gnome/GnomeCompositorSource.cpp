// The shared compositor cases on GNOME: the program's extension answering in a headless GNOME Shell
// of the session, as after the log-out the program asks its user for.
#include "CompositorSource.h"
#include "GnomeShell.h"
#include "platform/linux/wayland/GnomeToplevelSource.h"

#include <QFile>
#include <cstdio>

using namespace marlek;

std::unique_ptr<ToplevelSource> makeCompositorSource() {
    if (const QString problem = test::startShellWithExtension(); !problem.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    QString unavailable;
    const test::GnomeSession session = test::GnomeSession::current(&unavailable);
    // The shared cases find XWayland's display where the other families' session scripts name it;
    // the shell names it only once it runs. Its key goes where X clients of the user look for one,
    // as a login session would hand it to them, and to this program, which looks at XWayland's
    // windows before it closes them.
    const QString display = test::x11DisplayOfShellWithExtension();
    if (!display.isEmpty()) {
        qputenv("VESK_SESSION_X11_DISPLAY", display.toUtf8());
        qputenv("XAUTHORITY", session.xauthority().toUtf8());
        const QString keys = session.home + QStringLiteral("/.Xauthority");
        QFile::remove(keys);
        QFile::link(session.xauthority(), keys);
    }
    return std::make_unique<GnomeToplevelSource>(session.connect(QStringLiteral("compositor")),
                                                 display.toUtf8());
}
