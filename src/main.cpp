#include "app/EndSignals.h"
#include "app/LoginItem.h"
#include "app/SingleInstance.h"
#include "core/Lang.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "platform/WindowActivation.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/Startup.h"
#include "ui/shell/MarlekVeskApp.h"
#include "ui/shell/SelfTest.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QProcessEnvironment>
#include <cstdio>
#include <memory>

using namespace marlek;

namespace {

// The icon the desktop entry names, from the icon theme once installed; before that, the sizes the
// build drew beside the program.
QIcon programIcon() {
    QIcon icon = QIcon::fromTheme(QStringLiteral(VESK_BUNDLE_ID));
    if (!icon.isNull())
        return icon;
    const QString theme = QCoreApplication::applicationDirPath() + QStringLiteral("/icons/hicolor");
    for (const QString& size : QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file =
            QStringLiteral("%1/%2/apps/%3.png").arg(theme, size, QStringLiteral(VESK_BUNDLE_ID));
        if (QFileInfo::exists(file))
            icon.addFile(file);
    }
    return icon;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts: a quit run may close the terminal this program was started from.
    Startup::leaveTerminal();
    Memory::returnLargeBlocksAtOnce();
    if (const auto problem = Startup::prepareDisplay()) {
        std::fprintf(stderr, "%s\n", problem->toLocal8Bit().constData());
        return 1;
    }
    // Qt takes the startup id out of the environment when it makes the application object; a
    // second start passes it on to the first, whose window then may take the focus.
    const QString startupId = QString::fromLatin1(qgetenv("DESKTOP_STARTUP_ID"));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MARLEK Vesk"));
    QGuiApplication::setDesktopFileName(QStringLiteral(VESK_BUNDLE_ID));
    QApplication::setWindowIcon(programIcon());
    // The application waits in the tray when its windows are closed.
    QApplication::setQuitOnLastWindowClosed(false);
    // One line for whoever started it from a terminal: what it chose from the environment.
    std::printf("MARLEK Vesk: interface language %s, display platform %s\n",
                Lang::isEnglish() ? "English" : "Traditional Chinese",
                QGuiApplication::platformName().toLocal8Bit().constData());
    std::fflush(stdout);

    const auto selfTest = SelfTest::requested(QProcessEnvironment::systemEnvironment());

    // One instance per user and display. A self-test runs beside the user's instance (it would
    // otherwise only show that instance's window and end without a report), and a headless run
    // has no window to show. Decided before the platform is installed: a start that hands over
    // to the instance touches nothing the instance has set up on the desktop (its KWin script,
    // the GNOME extension, the hot key's binding).
    std::unique_ptr<SingleInstance> instance;
    if (!selfTest && QGuiApplication::platformName() != u"offscreen") {
        instance = std::make_unique<SingleInstance>();
        const SingleInstance::Claim claim = QCoro::waitFor(instance->claim(startupId));
        if (claim == SingleInstance::Claim::otherShown)
            return 0;
        if (claim == SingleInstance::Claim::otherSilent) {
            std::fprintf(stderr, "MARLEK Vesk is running already but does not answer; end it first\n");
            return 1;
        }
        if (claim == SingleInstance::Claim::undecided) {
            std::fprintf(stderr,
                         "MARLEK Vesk cannot tell whether it is running already, since its lock cannot be "
                         "taken (%s); if it is not running, remove that and %s, then start it again\n",
                         instance->lockProblem().toLocal8Bit().constData(),
                         instance->socketPath().toLocal8Bit().constData());
            return 1;
        }
    }
    installLinuxPlatform(selfTest ? DesktopRole::guest : DesktopRole::instance);

    // Earlier versions kept the models and the log under ~/Library; the one instance that owns
    // them now moves them into the XDG folders before anything looks for them there.
    if (instance) {
        const Paths::Moved moved = Paths::moveEarlierFolders();
        if (moved.models > 0 || moved.log)
            std::printf("MARLEK Vesk: moved %d local model folder(s)%s from ~/Library into the XDG folders\n",
                        moved.models, moved.log ? " and the action log" : "");
        for (const QString& left : moved.left)
            std::fprintf(stderr,
                         "MARLEK Vesk: %s stays where it is: its new folder has one of that name, or the "
                         "move failed\n",
                         left.toLocal8Bit().constData());
        std::fflush(stdout);
    }

    LoginItem::detectLaunch();
    if (selfTest && SelfTest::start(*selfTest))
        return 0;

    MarlekVeskApp shell;
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::showRequested, &shell,
                         [&shell](const QString& token) {
                             shell.showPanel(WindowActivation::timeOfStartupId(token));
                             WindowActivation::current().completeStartup(token);
                         });
    }
    // A log-out's SIGTERM (or Ctrl+C) ends the program as the tray's quit entry does: the tray
    // item and the single-instance socket go, and the exit status is 0.
    EndSignals endSignals;
    QObject::connect(&endSignals, &EndSignals::received, &shell, [&shell] { shell.quit(); });
    shell.start();
    return app.exec();
}
