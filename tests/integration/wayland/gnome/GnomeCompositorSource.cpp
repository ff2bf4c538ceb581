// The shared compositor cases on GNOME: the program's extension answering in a headless GNOME Shell
// of the session, as after the log-out the program asks its user for.
#include "CompositorSource.h"
#include "GnomeShell.h"
#include "platform/linux/GnomeToplevelSource.h"

#include <cstdio>

using namespace marlek;

std::unique_ptr<ToplevelSource> makeCompositorSource() {
    if (const QString problem = test::startShellWithExtension(); !problem.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    QString unavailable;
    const test::GnomeSession session = test::GnomeSession::current(&unavailable);
    return std::make_unique<GnomeToplevelSource>(session.connect(QStringLiteral("compositor")));
}
