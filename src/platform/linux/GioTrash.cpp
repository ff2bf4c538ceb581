#include "platform/linux/GioTrash.h"

#include <QFile>
#include <gio/gio.h>

namespace marlek {

void GioTrash::moveToTrash(const QString& path) const {
    // GIO's own local-file implementation: it writes the Trash on disk itself, without the gvfs
    // daemons, which a session may lack.
    GFile* file = g_vfs_get_file_for_path(g_vfs_get_local(), QFile::encodeName(path).constData());
    GError* error = nullptr;
    const gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved)
        return;
    const std::string message =
        error ? error->message : "Cannot move \"" + path.toStdString() + "\" to the Trash.";
    if (error)
        g_error_free(error);
    throw TrashError(message);
}

} // namespace marlek
