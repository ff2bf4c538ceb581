// Installing as a user does it, on the private desktop: scripts/install.sh puts the program, its
// desktop entry, its icon and the manuals into the user's prefix, the entry passes
// desktop-file-validate and is offered among the menus' applications, the program starts from it
// with the window class the entry names, and scripts/uninstall.sh leaves the prefix as it found it.
#include "X11Client.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/ProcFs.h"
#include "platform/linux/x11/X11Workspace.h"
#include "support/Tasks.h"
#include "support/Waits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <csignal>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

const QString kSource = QStringLiteral(VESK_SOURCE_DIR);
const QString kBuild = QStringLiteral(VESK_BUILD_DIR);

struct ScriptRun {
    int exitCode = -1;
    QString output; // standard output and error together
};

ScriptRun runScript(const QString& script, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VESK_BUILD_DIR"), kBuild);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(script, arguments);
    if (!process.waitForFinished(int(test::patience.count())))
        return {-1, QStringLiteral("%1 did not finish").arg(script)};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// Every file and folder under `root`, with each file's size: what "as it found it" compares.
QStringList tree(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        found << info.filePath() +
                     (info.isDir() ? QStringLiteral("/") : QStringLiteral(" %1").arg(info.size()));
    }
    found.sort();
    return found;
}

TEST(InstallIntegrationTest, InstallsIntoThePrefixStartsFromTheEntryAndUninstallsLeavingNothing) {
    // The prefix a user gets by default, inside the test's own home; it holds the data folders of
    // the session already, which must come through unchanged.
    const QString prefix = QDir::homePath() + QStringLiteral("/.local");
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/share/mine")));
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/share/applications")));
    const QString entry = prefix + QStringLiteral("/share/applications/" VESK_BUNDLE_ID ".desktop");
    // The stand-in entry other cases give this system is not the installed one.
    QFile::remove(entry);
    const QStringList before = tree(prefix);

    const ScriptRun install = runScript(kSource + QStringLiteral("/scripts/install.sh"),
                                        {QStringLiteral("--prefix"), prefix, QStringLiteral("--no-build")});
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

    const QString program = prefix + QStringLiteral("/bin/marlek-vesk");
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    for (const QString& file :
         {prefix + QStringLiteral("/share/icons/hicolor/48x48/apps/" VESK_BUNDLE_ID ".png"),
          prefix + QStringLiteral("/share/icons/hicolor/256x256/apps/" VESK_BUNDLE_ID ".png"),
          prefix + QStringLiteral("/share/doc/marlek-vesk/MARLEK Vesk Manual.pdf"),
          prefix + QStringLiteral("/share/doc/marlek-vesk/MARLEK Vesk 使用說明.pdf")})
        EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();

    // The entry passes the desktop's own check without a remark.
    const ScriptRun validate = runScript(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validate.exitCode, 0) << "desktop-file-validate is missing or refused the entry: "
                                    << validate.output.toStdString();
    EXPECT_TRUE(validate.output.trimmed().isEmpty()) << validate.output.toStdString();

    // The application menus offer it, under its name and from the installed entry.
    X11Workspace workspace;
    ASSERT_TRUE(workspace.isConnected());
    // The desktop's library notices the new entry through its folder monitor, in the event loop.
    QList<InstalledApplication> offered;
    const auto isOurs = [](const InstalledApplication& app) {
        return app.bundleIdentifier == QStringLiteral(VESK_BUNDLE_ID);
    };
    ASSERT_TRUE(test::waitUntil([&] {
        offered = workspace.installedApplications();
        return std::any_of(offered.cbegin(), offered.cend(), isOurs);
    })) << "the menus do not offer the installed entry";
    const auto listed = std::find_if(offered.cbegin(), offered.cend(), isOurs);
    EXPECT_EQ(listed->name, QStringLiteral("MARLEK Vesk"));
    EXPECT_EQ(listed->location, entry);
    const std::optional<DesktopEntry> read = DesktopEntries::atPath(entry);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->executable, QStringLiteral("marlek-vesk"));

    // Started from the entry, as a launcher does: the installed program shows its window, whose
    // class is the one the entry names.
    const OpenApplicationResult opened = test::run(workspace.openApplication(entry));
    ASSERT_TRUE(opened.application) << opened.error.value_or(QString()).toStdString();
    const qint32 pid = opened.application->processIdentifier;
    const auto end = qScopeGuard([pid] { ::kill(pid, SIGKILL); });
    // The launcher's helper becomes the program in the same process.
    EXPECT_TRUE(test::waitUntil([&] {
        return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() ==
               QFileInfo(program).canonicalFilePath();
    })) << "process "
        << pid << " is not the installed program";
    test::X11Client desktop;
    xcb_window_t window = XCB_WINDOW_NONE;
    ASSERT_TRUE(test::waitUntil([&] {
        window = desktop.topLevel(pid, QStringLiteral("MARLEK Vesk"));
        return window != XCB_WINDOW_NONE && desktop.clientList().contains(window);
    })) << "the installed program showed no window";
    const QList<QByteArray> windowClass = desktop.property(window, "WM_CLASS").split('\0');
    ASSERT_GE(windowClass.size(), 2);
    EXPECT_EQ(QString::fromUtf8(windowClass.at(1)), read->startupWMClass);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return !ProcFs::isAlive(pid, opened.application->processStartTime); }));

    const ScriptRun uninstall =
        runScript(kSource + QStringLiteral("/scripts/uninstall.sh"), {QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.output.toStdString();
    EXPECT_EQ(tree(prefix), before);
}

} // namespace
