/*
 * Installs desktop entries in the applications folder under the writable generic data location,
 * and makes symlinks to the test app inside a test-app-bin folder in the home directory.
 * installTestApp joins the two steps. It links first, then writes an entry whose Exec line starts
 * that link with the window class ahead of the other arguments. Every helper that can fail returns
 * a gtest AssertionResult carrying a message, so callers can wrap it in ASSERT_TRUE.
 */
#include "InstalledEntries.h"

#include "support/Files.h"
#include "support/TestApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace marlek::test {

QString applicationsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications");
}

QString entryPath(const QString& id) {
    return applicationsFolder() + u'/' + id + QStringLiteral(".desktop");
}

::testing::AssertionResult writeEntry(const QString& id, const QByteArray& text) {
    return writeFile(entryPath(id), text);
}

QString testAppLink(const QString& name) {
    return QDir::homePath() + QStringLiteral("/test-app-bin/") + name;
}

::testing::AssertionResult linkTestApp(const QString& name) {
    const QString link = testAppLink(name);
    if (!QDir().mkpath(QDir::homePath() + QStringLiteral("/test-app-bin")))
        return ::testing::AssertionFailure() << "cannot create the folder of " << link.toStdString();
    // An existing symlink is kept as it is, so a second call for the same name succeeds instead of
    // failing in QFile::link.
    if (!QFileInfo(link).isSymLink() && !QFile::link(testAppPath(), link))
        return ::testing::AssertionFailure() << "cannot link " << link.toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult installTestApp(const QString& id, const QString& windowClass,
                                          const QStringList& arguments) {
    // A failed link is returned with its message, and no entry is written.
    if (auto linked = linkTestApp(id); !linked)
        return linked;
    const QString link = testAppLink(id);
    // With windowClass VeskKWinNotes and no arguments, this gives "--class VeskKWinNotes".
    const QStringList all = QStringList{QStringLiteral("--class"), windowClass} + arguments;
    // The arguments are joined with single spaces and not quoted, giving for example
    // "Exec=<home>/test-app-bin/org.vesk.kwin.Notes --class VeskKWinNotes".
    return writeEntry(
        id, QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nStartupWMClass=%2\nExec=%3 %4\n")
                .arg(id, windowClass, link, all.join(u' '))
                .toUtf8());
}

} // namespace marlek::test
