// The desktop under test on X11 (scripts/x11-session.sh starts Xvfb and openbox for every case): the
// X11 workspace, the X11 test application and a real X11 program.
#include "DesktopUnderTest.h"
#include "platform/linux/x11/X11Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace marlek::test::DesktopUnderTest {

// An empty result lets the X11 cases run; any text is the reason they are skipped.
QString unavailable() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no X display (scripts/x11-session.sh starts one)");
    return {};
}

// A workspace that cannot reach the display is returned as null rather than as an unconnected
// object.
std::unique_ptr<Workspace> makeWorkspace() {
    auto workspace = std::make_unique<X11Workspace>();
    if (!workspace->isConnected())
        return nullptr;
    return workspace;
}

std::unique_ptr<TestApp> startApp(const QString& id, const QStringList& options) {
    // The id is passed as the window class.
    return std::make_unique<TestApp>(QStringList{QStringLiteral("--class"), id} + options);
}

// Makes a symlink to the test app under ~/bin named linkName, created once and reused after that,
// and returns the command line an entry would run, with the id passed as the class.
QByteArray entryCommand(const QString& linkName, const QString& id) {
    QDir().mkpath(QDir::homePath() + QStringLiteral("/bin"));
    const QString link = QDir::homePath() + QStringLiteral("/bin/") + linkName;
    if (!QFileInfo(link).isSymLink())
        QFile::link(testAppPath(), link);
    return link.toUtf8() + " --class " + id.toUtf8();
}

QString x11Display() {
    return qEnvironmentVariable("DISPLAY");
}

std::unique_ptr<TestApp> startX11App(const QStringList& arguments) {
    return std::make_unique<TestApp>(arguments);
}

// xterm running sleep 600 keeps a real program's window open well past any case; the identifier,
// name and category are the values expected for it.
RealProgram realProgram() {
    return {.program = QStringLiteral("xterm"),
            .arguments = {QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("600")},
            .bundleIdentifier = QStringLiteral("debian-xterm"),
            .name = QStringLiteral("XTerm"),
            .category = QStringLiteral("public.app-category.developer-tools")};
}

} // namespace marlek::test::DesktopUnderTest
