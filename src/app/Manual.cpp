/*
 * Finds the manual PDF for the interface language, preferring the build tree's Manual folder over
 * the installed share/doc path.
 */
#include "app/Manual.h"

#include "core/Lang.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace marlek::Manual {

QString folderFor(const QString& programFolder) {
    const QString built = programFolder + QStringLiteral("/Manual");
    if (QFileInfo(built).isDir())
        return built;
    // cleanPath folds the "..", e.g. /usr/bin gives /usr/share/doc/marlek-vesk; this folder is not
    // checked to exist.
    return QDir::cleanPath(programFolder + QStringLiteral("/../share/doc/marlek-vesk"));
}

QString folder() {
    return folderFor(QCoreApplication::applicationDirPath());
}

QString fileName(bool english) {
    return english ? QStringLiteral("MARLEK Vesk Manual.pdf") : QStringLiteral("MARLEK Vesk 使用說明.pdf");
}

QUrl urlIn(const QString& folder) {
    const QFileInfo file(folder + u'/' + fileName(Lang::isEnglish()));
    if (!file.isFile())
        return {};
    return QUrl::fromLocalFile(file.absoluteFilePath());
}

QUrl url() {
    return urlIn(folder());
}

} // namespace marlek::Manual
