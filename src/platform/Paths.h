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
// $XDG_CONFIG_HOME/MARLEK Vesk/defaults.json (~/.config when XDG_CONFIG_HOME is unset or relative)
QString defaultsFile();

} // namespace marlek::Paths
