/*
 * Formats whole megabytes for display: 999 gives "999 MB", 4800 gives "4.8 GB".
 */
#include "ui/kit/SizeText.h"

#include "ui/kit/CFormat.h"

namespace marlek {

QString sizeText(int megabytes) {
    if (megabytes < 1000)
        return QStringLiteral("%1 MB").arg(megabytes);
    return cFormat("%.1f GB", double(megabytes) / 1000.0);
}

} // namespace marlek
