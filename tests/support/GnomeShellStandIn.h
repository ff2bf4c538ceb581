#pragma once

#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>

namespace marlek::test {

// One window as the program's GNOME Shell extension lists it.
struct ShellWindow {
    QString handle, appId, title;
    qint32 pid = 0;
    bool focused = false, minimized = false, dialog = false;
    QString parent;
    bool auxiliary = false;
    quint32 x11Window = 0;
};

// A stand-in for GNOME Shell with the program's extension, on a private bus: it owns the shell's
// name and lists the given windows, and notes every window it is asked to close. It answers on a
// thread of its own, as the source waits for each answer without running its event loop, as it
// does with the real shell. `program()` is the program's connection to the same bus.
class GnomeShellStandIn {
public:
    GnomeShellStandIn();
    ~GnomeShellStandIn();
    GnomeShellStandIn(const GnomeShellStandIn&) = delete;
    GnomeShellStandIn& operator=(const GnomeShellStandIn&) = delete;

    // Starts serving these windows; false when the bus or the name could not be had.
    [[nodiscard]] bool start(QList<ShellWindow> windows);
    QDBusConnection program() const;
    // The windows the shell was asked to close, in order.
    QStringList closed() const;

private:
    class Extension;

    PrivateBus m_bus;
    QThread m_thread;
    std::unique_ptr<Extension> m_extension;
};

} // namespace marlek::test
