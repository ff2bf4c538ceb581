#include "app/Manual.h"

#include "core/Lang.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace marlek::Manual {

QString folder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Manual");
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
