#include "platform/Paths.h"

#include <QDir>

namespace marlek::Paths {

namespace {
const QString kProductFolder = QStringLiteral("MARLEK Vesk");
}

QString home() {
    return QDir::homePath();
}

QString applicationSupport() {
    return home() + QStringLiteral("/Library/Application Support/") + kProductFolder;
}

QString modelsFolder() {
    return applicationSupport() + QStringLiteral("/Models");
}

QString logsFolder() {
    return home() + QStringLiteral("/Library/Logs/") + kProductFolder;
}

QString actionLog() {
    return logsFolder() + QStringLiteral("/actions.log");
}

QString configHome() {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rules ignore a relative path.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        return home() + QStringLiteral("/.config");
    return config;
}

QString defaultsFile() {
    return configHome() + QLatin1Char('/') + kProductFolder + QStringLiteral("/defaults.json");
}

} // namespace marlek::Paths
