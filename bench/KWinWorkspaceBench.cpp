// The Wayland workspace's listing on KWin: our script keeps the window list up to date on our side,
// so a listing asks nothing of KWin. Runs inside a private headless KWin (scripts/bench.sh does so
// for every benchmark whose name holds "KWin").
#include "CompositorWorkspaceBench.h"
#include "platform/linux/wayland/KWinToplevelSource.h"

#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>

std::unique_ptr<marlek::ToplevelSource> makeBenchSource() {
    // KWin runs as the session's user and reads our script from our data folder: a folder of the
    // benchmark's own, open to it, rather than the data folder of whoever runs the benchmark.
    static QTemporaryDir data;
    QFile::setPermissions(data.path(), QFile::permissions(data.path()) | QFileDevice::ExeOther |
                                           QFileDevice::ReadOther | QFileDevice::ExeGroup);
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("VESK_SESSION_BUS"),
                                                              QStringLiteral("vesk-kwin-bench"));
    auto source = std::make_unique<marlek::KWinToplevelSource>(bus, qgetenv("VESK_SESSION_X11_DISPLAY"));
    // The script's first listing comes a moment after loading it.
    QElapsedTimer timer;
    timer.start();
    while (!source->isConnected() && source->failure().isEmpty() && timer.elapsed() < 30000) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    return source;
}
