#pragma once

#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace marlek::test {

// A headless KDE session of the test's own: kwin_wayland on a virtual output with a rootless
// XWayland, on a private session bus, with its own home and runtime folder. Started by the
// constructor and stopped by its process id when the object goes (and with the test process,
// should that die first).
//
// KWin runs from a copy of its binary in the session's folder: the installed one carries a file
// capability (to raise its own limits) that the kernel refuses to honour in a container, so it
// cannot even start, while the copy, which carries none, runs as any user. The copy keeps the
// name kwin_wayland, which KWin reads to find its own configuration.
class KWinSession {
public:
    KWinSession();
    ~KWinSession();
    KWinSession(const KWinSession&) = delete;
    KWinSession& operator=(const KWinSession&) = delete;

    // Whether KWin is up: its D-Bus service, its Wayland socket and XWayland. When not, failure()
    // says why.
    bool isRunning() const { return m_running; }
    QString failure() const { return m_failure; }

    // The session bus KWin is on, as a connection of the test process.
    QDBusConnection bus() const;
    QString busAddress() const { return m_bus.address(); }
    qint64 kwinPid() const { return m_kwin.processId(); }
    // XWayland's display (":N").
    QString x11Display() const { return m_x11Display; }
    // Everything a client of the session needs: WAYLAND_DISPLAY, DISPLAY (XWayland), the runtime
    // folder, the session bus and a private home; Qt programs start on the wayland platform.
    QProcessEnvironment clientEnvironment() const;

private:
    bool start();
    void fail(const QString& why);

    QTemporaryDir m_dir;
    PrivateBus m_bus;
    QString m_connectionName;
    QProcess m_kwin;
    QString m_socket;
    QString m_x11Display;
    bool m_running = false;
    QString m_failure;
};

} // namespace marlek::test
