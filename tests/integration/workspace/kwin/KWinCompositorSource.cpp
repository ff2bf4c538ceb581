// The shared compositor cases on KWin (scripts/kwin-session.sh starts one for every case): KWin's
// window list through our script, on the session user's bus.
#include "CompositorSource.h"
#include "platform/linux/wayland/KWinToplevelSource.h"
#include "support/Waits.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

using namespace marlek;
using namespace marlek::test;

namespace {

// KWin runs as the session's user, the tests as root in a private home only root may enter; KWin
// reads our script from the data folder, so the way there is opened to it (a desktop's KWin runs as
// the user whose home it is).
void letKWinReadTheDataFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/MARLEK Vesk");
    QDir().mkpath(data);
    const QString home = QDir::homePath();
    const auto traverse = QFileDevice::ExeOther | QFileDevice::ExeGroup;
    for (QString path = data; path.startsWith(home) && path.size() >= home.size();
         path = QFileInfo(path).path()) {
        QFile::setPermissions(path, QFile::permissions(path) | traverse | QFileDevice::ReadOther);
    }
}

} // namespace

std::unique_ptr<ToplevelSource> makeCompositorSource() {
    letKWinReadTheDataFolder();
    const QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("VESK_SESSION_BUS"),
                                                              QStringLiteral("vesk-kwin-session"));
    auto source = std::make_unique<KWinToplevelSource>(bus, qgetenv("VESK_SESSION_X11_DISPLAY"));
    // The script's first listing comes a moment after loading it.
    (void)waitUntil([&] { return source->isConnected() || !source->failure().isEmpty(); });
    return source;
}
