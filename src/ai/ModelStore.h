#pragma once

#include "core/LocalModel.h"

#include <QObject>
#include <QString>

namespace marlek {

// Where downloaded local models live, and the three questions the rest of the system asks about
// them. Layout, under the models folder (Paths::modelsFolder(), $XDG_DATA_HOME/MARLEK Vesk/Models):
//   <id with "/" as "__">/           one folder per model, its files flat, plus the marker
//   <id with "/" as "__">/.complete  empty; a model is installed exactly when it exists
//   <id with "/" as "__">.partial/   the downloader's work folder, renamed into place when complete
//   <id with "/" as "__">.previous/  the installed copy, moved aside while a new one takes its place
// Holds no state: every call builds the paths again. Main thread only.
namespace ModelStore {

QString modelsFolder();
// The model's folder name: its id with every "/" replaced by "__".
QString folderName(const LocalModel& model);
QString modelFolder(const LocalModel& model);
// The model folder's sibling in which a download collects the files.
QString workFolder(const LocalModel& model);
// Where the installed copy waits while a newly downloaded one is moved into place.
QString previousFolder(const LocalModel& model);
// The completion marker inside the model folder.
QString markerPath(const LocalModel& model);
inline const QString markerName = QStringLiteral(".complete");

// Whether the model's folder holds the completion marker. Never fails: any problem reads as no.
bool isInstalled(const LocalModel& model);

// The size of every file in the model's folder, hidden files and subfolders included, in whole
// decimal megabytes (rounded down). Never fails: an unreadable folder is 0, an unreadable file
// counts nothing.
qint64 installedSizeMB(const LocalModel& model);

// Moves the model's folder to the Trash. A model with no folder is no error. Throws the Trash's
// TrashError when the move fails; the folder then stays. The work folder is left alone. Announces
// the change (changes()) when a folder was there, moved or not.
void remove(const LocalModel& model);

// Tells whoever shows what is installed (the panel's engine line) that the store changed: a
// download was put in place or a model removed, by this process.
class Changes : public QObject {
    Q_OBJECT
public:
    void announce() { Q_EMIT changed(); }
Q_SIGNALS:
    void changed();
};
// The process's one announcer; main thread only.
Changes& changes();

} // namespace ModelStore

} // namespace marlek
