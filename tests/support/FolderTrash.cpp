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
    if (!QDir().rename(path,
                       bin + QLatin1Char('/') + QFileInfo(path).fileName() + QString::number(moved.size())))
        throw TrashError("rename failed");
}

} // namespace marlek::test
