// vesk-app-icon <hicolor folder> <icon name> <size>...
// Writes <hicolor folder>/<size>x<size>/apps/<icon name>.png for each size.
#include "AppIconArtist.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

// Exits with 2 on a usage error or a bad size, 1 when a file cannot be written, and 0 once every
// size has been written.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: vesk-app-icon <hicolor folder> <icon name> <size>...\n");
        return 2;
    }
    const QString root = arguments.at(1);
    const QString name = arguments.at(2);
    for (const QString& sizeText : arguments.mid(3)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        // Sizes from 8 to 1024 are accepted; a bad size stops the run, and any earlier sizes stay
        // written.
        if (!ok || size < 8 || size > 1024) {
            std::fprintf(stderr, "vesk-app-icon: not a size: %s\n", qPrintable(sizeText));
            return 2;
        }
        // Both %2 markers take the size, so root "icons" and size 48 give "icons/48x48/apps".
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + u'/' + name + QStringLiteral(".png");
        // mkpath also succeeds when the folder is already there.
        if (!QDir().mkpath(folder) || !marlek::AppIconArtist::draw(size).save(file)) {
            std::fprintf(stderr, "vesk-app-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
