#include "InstalledEntries.h"

#include "support/TestApp.h"

#include <QDir>
#include <QFile>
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
    if (!QDir().mkpath(applicationsFolder()))
        return ::testing::AssertionFailure() << "cannot create " << applicationsFolder().toStdString();
    QFile file(entryPath(id));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return ::testing::AssertionFailure()
               << entryPath(id).toStdString() << ": " << file.errorString().toStdString();
    return ::testing::AssertionSuccess();
}

QString testAppLink(const QString& id) {
    return QDir::homePath() + QStringLiteral("/test-app-bin/") + id;
}

::testing::AssertionResult installTestApp(const QString& id, const QString& windowClass,
                                          const QStringList& arguments) {
    const QString link = testAppLink(id);
    if (!QDir().mkpath(QDir::homePath() + QStringLiteral("/test-app-bin")))
        return ::testing::AssertionFailure() << "cannot create the folder of " << link.toStdString();
    if (!QFile::exists(link) && !QFile::link(testAppPath(), link))
        return ::testing::AssertionFailure() << "cannot link " << link.toStdString();
    const QStringList all = QStringList{QStringLiteral("--class"), windowClass} + arguments;
    return writeEntry(
        id, QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nStartupWMClass=%2\nExec=%3 %4\n")
                .arg(id, windowClass, link, all.join(u' '))
                .toUtf8());
}

} // namespace marlek::test
