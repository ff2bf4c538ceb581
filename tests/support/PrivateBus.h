#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace marlek::test {

// A D-Bus message bus of the test's own: a dbus-daemon started for it, where any connection may
// own any name, stopped by its process id when the object goes.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The address to connect to; empty when the daemon did not start.
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

} // namespace marlek::test
