#include "InstalledEntries.h"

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

} // namespace marlek::test
