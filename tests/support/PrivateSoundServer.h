#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

namespace marlek::test {

// A PulseAudio server of the test's own, with a null sink and a null source, listening on a socket
// in a temporary folder, in a home and runtime folder of its own; stopped by its process id when
// the object goes. It can be stopped and started again at the same address, as a server restarts.
class PrivateSoundServer {
public:
    // Starts the server.
    PrivateSoundServer();
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // The address as libpulse and PULSE_SERVER take it: "unix:<socket>".
    QByteArray address() const;
    // Starts the server (again); false when it did not come up within the tests' patience.
    bool start();
    void stop();
    bool isRunning() const { return m_server.state() != QProcess::NotRunning; }

private:
    QString socketPath() const;

    QTemporaryDir m_dir;
    QProcess m_server;
};

} // namespace marlek::test
