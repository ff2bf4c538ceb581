#pragma once

#include <QString>
#include <QStringList>

namespace marlek::Paths {

// The home folder (HOME).
QString home();
// The XDG base folders: the variable's value, or the default under the home folder when it is
// unset or relative (the XDG rules ignore a relative path).
QString dataHome();   // $XDG_DATA_HOME, ~/.local/share
QString stateHome();  // $XDG_STATE_HOME, ~/.local/state
QString configHome(); // $XDG_CONFIG_HOME, ~/.config
// <data folder>/MARLEK Vesk/Models: one folder per local model.
QString modelsFolder();
// <state folder>/MARLEK Vesk: the action log's folder.
QString logsFolder();
// <state folder>/MARLEK Vesk/actions.log
QString actionLog();
// <configuration folder>/MARLEK Vesk/defaults.json
QString defaultsFile();

// A path as the interface shows it: the home folder written as "~".
QString shown(const QString& path);

// Where earlier versions kept the models and the log, under ~/Library. moveEarlierFolders() moves
// what it finds there into the XDG folders, once: the models that have no folder of the same name
// yet, and the log when there is none yet; then it removes the folders it emptied. A model or
// log that cannot be moved (another file system, a name already taken) stays where it is, and the
// result says so, so that nothing is lost.
QString earlierModelsFolder();
QString earlierLogsFolder();
struct Moved {
    int models = 0;   // model folders moved
    bool log = false; // the log moved
    QStringList left; // what stayed behind in the earlier folders
};
Moved moveEarlierFolders();

} // namespace marlek::Paths
