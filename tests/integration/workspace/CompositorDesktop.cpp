// The desktop under test on a Wayland compositor: the workspace over the family's window source, the
// Qt test application on the compositor's own display, and a real GTK program.
#include "CompositorSource.h"
#include "DesktopUnderTest.h"
#include "WaylandSession.h"
#include "platform/linux/wayland/CompositorWorkspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace marlek::test::DesktopUnderTest {

QString unavailable() {
    return WaylandSession::unavailable();
}

// A workspace whose source never connected is returned as null, which SetUp reports as "the
// desktop does not answer". makeCompositorSource comes from the family's own test program.
std::unique_ptr<Workspace> makeWorkspace() {
    auto workspace = std::make_unique<CompositorWorkspace>(makeCompositorSource());
    if (!workspace->isConnected())
        return nullptr;
    return workspace;
}

// The id goes first, so the test application's Wayland app id is set before any shared option.
std::unique_ptr<TestApp> startApp(const QString& id, const QStringList& options) {
    return WaylandSession::startTestApp(QStringList{QStringLiteral("--app-id"), id} + options);
}

QByteArray entryCommand(const QString& linkName, const QString& id) {
    QDir().mkpath(QDir::homePath() + QStringLiteral("/bin"));
    const QString link = QDir::homePath() + QStringLiteral("/bin/") + linkName;
    // The link is made only when no symlink exists yet, so later calls reuse the first one.
    if (!QFileInfo(link).isSymLink())
        QFile::link(WaylandSession::testAppPath(), link);
    // For a home of /h, linkName vesk-notes and id org.vesk.Notes, this gives "/h/bin/vesk-notes
    // --app-id org.vesk.Notes".
    return link.toUtf8() + " --app-id " + id.toUtf8();
}

QString x11Display() {
    return WaylandSession::x11Display();
}

std::unique_ptr<TestApp> startX11App(const QStringList& arguments) {
    return WaylandSession::startX11TestApp(arguments);
}

RealProgram realProgram() {
    QStringList command = WaylandSession::asUser(QStringLiteral("/usr/bin/mousepad"), {});
    // The first element is setpriv, so QProcess starts setpriv and mousepad runs as the session's
    // user on Wayland.
    const QString program = command.takeFirst();
    return {.program = program,
            .arguments = command,
            .bundleIdentifier = QStringLiteral("org.xfce.mousepad"),
            .name = QStringLiteral("Mousepad"),
            .category = QStringLiteral("public.app-category.utilities")};
}

} // namespace marlek::test::DesktopUnderTest
