#include "support/FolderTrash.h"

#include <QDir>
#include <QFileInfo>

namespace marlek::test {

void FolderTrash::moveToTrash(const QString& path) const {
    moved.append(path);
    if (m_refusal)
        throw TrashError(m_refusal->toStdString());
    const QString bin = QDir::homePath() + QStringLiteral("/trash-bin");
    QDir().mkpath(bin);
    // As a real trash does, an item is put beside what is already there under a name still free:
    // another trash of an earlier test may have put one of the same name there.
    const QString name = bin + QLatin1Char('/') + QFileInfo(path).fileName();
    QString target = name;
    for (int copy = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++copy)
        target = name + QLatin1Char('.') + QString::number(copy);
    if (!QDir().rename(path, target))
        throw TrashError("rename failed");
}

} // namespace marlek::test
