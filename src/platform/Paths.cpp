#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace marlek::Paths {

namespace {

const QString kProductFolder = QStringLiteral("MARLEK Vesk");

QString xdgFolder(const char* variable, const QString& underHome) {
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return home() + QLatin1Char('/') + underHome;
    return QDir::cleanPath(value);
}

QString earlierLibrary() {
    return home() + QStringLiteral("/Library");
}

// Removes the folder and then each parent up to and including `last` while they are empty (or
// absent); stops at the first that holds anything.
void removeEmptyFolders(QString folder, const QString& last) {
    for (;;) {
        if (QFileInfo(folder).isDir() && !QDir().rmdir(folder))
            return;
        if (folder == last || folder.size() <= last.size())
            return;
        folder = QFileInfo(folder).path();
    }
}

// Moves `from` to `to` when nothing is at `to` yet. Renaming keeps the move atomic and never
// leaves half a model behind; across file systems it fails and the file stays where it was.
bool moveIfFree(const QString& from, const QString& to) {
    if (QFileInfo::exists(to))
        return false;
    QDir().mkpath(QFileInfo(to).path());
    return QDir().rename(from, to);
}

} // namespace

QString home() {
    return QDir::homePath();
}

QString dataHome() {
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString stateHome() {
    return xdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QString configHome() {
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString modelsFolder() {
    return dataHome() + QLatin1Char('/') + kProductFolder + QStringLiteral("/Models");
}

QString logsFolder() {
    return stateHome() + QLatin1Char('/') + kProductFolder;
}

QString actionLog() {
    return logsFolder() + QStringLiteral("/actions.log");
}

QString defaultsFile() {
    return configHome() + QLatin1Char('/') + kProductFolder + QStringLiteral("/defaults.json");
}

QString shown(const QString& path) {
    const QString homeFolder = QDir::cleanPath(home());
    if (homeFolder.isEmpty() || homeFolder == u"/")
        return path;
    if (path == homeFolder)
        return QStringLiteral("~");
    if (path.startsWith(homeFolder + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(homeFolder.size());
    return path;
}

QString earlierModelsFolder() {
    return earlierLibrary() + QStringLiteral("/Application Support/") + kProductFolder +
           QStringLiteral("/Models");
}

QString earlierLogsFolder() {
    return earlierLibrary() + QStringLiteral("/Logs/") + kProductFolder;
}

Moved moveEarlierFolders() {
    Moved moved;
    const QString oldModels = earlierModelsFolder();
    if (QFileInfo(oldModels).isDir()) {
        // Every model folder on its own: the new folder may hold models downloaded since.
        const QFileInfoList entries =
            QDir(oldModels).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (moveIfFree(entry.filePath(), modelsFolder() + QLatin1Char('/') + entry.fileName()))
                ++moved.models;
            else
                moved.left.append(entry.filePath());
        }
    }
    const QString oldLogs = earlierLogsFolder();
    for (const QString& name : {QStringLiteral("actions.log"), QStringLiteral("actions.log.1")}) {
        const QString oldLog = oldLogs + QLatin1Char('/') + name;
        if (!QFileInfo::exists(oldLog))
            continue;
        if (moveIfFree(oldLog, logsFolder() + QLatin1Char('/') + name))
            moved.log = true;
        else
            moved.left.append(oldLog);
    }
    // The folders the earlier versions made, as far as they are empty now: ~/Library had no other
    // use on this system.
    removeEmptyFolders(oldModels, earlierLibrary());
    removeEmptyFolders(oldLogs, earlierLibrary());
    return moved;
}

} // namespace marlek::Paths
