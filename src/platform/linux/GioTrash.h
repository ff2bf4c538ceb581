#pragma once

#include "platform/Trash.h"

namespace marlek {

// The freedesktop.org Trash, through GIO: the home Trash ($XDG_DATA_HOME/Trash) for items on the
// home folder's file system, the volume's own Trash folder otherwise, with the record from which
// file managers restore an item.
class GioTrash : public Trash {
public:
    void moveToTrash(const QString& path) const override;
};

} // namespace marlek
