#include "ai/ModelStore.h"

#include "platform/Paths.h"
#include "platform/Trash.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>

namespace marlek::ModelStore {

QString modelsFolder() {
    return Paths::modelsFolder();
}

QString folderName(const LocalModel& model) {
    QString name = model.id;
    return name.replace(QLatin1Char('/'), QStringLiteral("__"));
}

QString modelFolder(const LocalModel& model) {
    return modelsFolder() + QLatin1Char('/') + folderName(model);
}

QString workFolder(const LocalModel& model) {
    return modelFolder(model) + QStringLiteral(".partial");
}

QString previousFolder(const LocalModel& model) {
    return modelFolder(model) + QStringLiteral(".previous");
}

QString markerPath(const LocalModel& model) {
    return modelFolder(model) + QLatin1Char('/') + markerName;
}

bool isInstalled(const LocalModel& model) {
    return QFileInfo::exists(markerPath(model));
}

qint64 installedSizeMB(const LocalModel& model) {
    // Symbolic links are neither followed nor counted: a link is not part of the model's own
    // bytes, and following one could count a file twice or loop.
    QDirIterator items(modelFolder(model),
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    qint64 bytes = 0;
    while (items.hasNext()) {
        items.next();
        const QFileInfo item = items.fileInfo();
        if (item.isFile() && !item.isSymLink())
            bytes += item.size();
    }
    return bytes / 1'000'000;
}

void remove(const LocalModel& model) {
    const QFileInfo folder(modelFolder(model));
    if (!folder.exists() && !folder.isSymLink())
        return;
    // Told also when the move failed: whoever looks finds what is there.
    const auto told = qScopeGuard([] { changes().announce(); });
    Trash::current().moveToTrash(folder.filePath());
}

Changes& changes() {
    static Changes announcer;
    return announcer;
}

} // namespace marlek::ModelStore
