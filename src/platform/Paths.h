#pragma once

#include <QString>

namespace marlek::Paths {

// The home folder (HOME).
QString home();
// ~/Library/Application Support/MARLEK Vesk: the texts shown to the user name these folders, so
// they are used exactly as named, under the home folder.
QString applicationSupport();
// ~/Library/Application Support/MARLEK Vesk/Models
QString modelsFolder();
// ~/Library/Logs/MARLEK Vesk
QString logsFolder();
// ~/Library/Logs/MARLEK Vesk/actions.log
QString actionLog();
// The user's configuration folder: $XDG_CONFIG_HOME, or ~/.config when that is unset or relative.
QString configHome();
// <configuration folder>/MARLEK Vesk/defaults.json
QString defaultsFile();

} // namespace marlek::Paths
