/*
 * Runs a PulseAudio server as a child process. A script in a temporary folder loads the native
 * protocol on a socket there, adds a null sink and a null source, and makes them the defaults. The
 * server's home and runtime paths also point into that folder. start() stops any running server
 * and removes its old socket first, so it can start again at the same address; the constructor
 * calls start() and the destructor calls stop().
 */
#include "support/PrivateSoundServer.h"

#include "support/Files.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace marlek::test {

PrivateSoundServer::PrivateSoundServer() {
    start();
}

PrivateSoundServer::~PrivateSoundServer() {
    stop();
}

QString PrivateSoundServer::socketPath() const {
    return m_dir.filePath(QStringLiteral("native"));
}

QByteArray PrivateSoundServer::address() const {
    return "unix:" + QFile::encodeName(socketPath());
}

bool PrivateSoundServer::start() {
    if (!m_dir.isValid())
        return false;
    stop();
    // Without this, a socket left by a killed server would satisfy the wait for the socket at
    // once, before the new server listens.
    QFile::remove(socketPath());
    const QString config = m_dir.filePath(QStringLiteral("session.pa"));
    const QByteArray script =
        "load-module module-native-protocol-unix socket=" + QFile::encodeName(socketPath()) +
        " auth-anonymous=1\n"
        "load-module module-null-sink sink_name=vesk_speakers\n"
        "load-module module-null-source source_name=vesk_microphone\n"
        "set-default-sink vesk_speakers\n"
        "set-default-source vesk_microphone\n";
    if (!writeFile(config, script))
        return false;
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    // On a restart the folder already exists, and mkpath still succeeds.
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime);
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), runtime);
    m_server.setProcessEnvironment(environment);
    // The server's errors reach the test's own error output; its standard output is discarded.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    // -n skips the default script and -F loads the one written above. --daemonize=no keeps the
    // server as this QProcess, and --exit-idle-time=-1 stops it from quitting while no client is
    // connected.
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("-F"), config, QStringLiteral("--daemonize=no"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                    QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-level=error")});
    if (!m_server.waitForStarted(int(patience.count())))
        return false;
    // Up once its socket is there (the server makes it when it listens).
    return waitUntil([&] { return !isRunning() || QFileInfo::exists(socketPath()); }) && isRunning();
}

// This kills the server and waits up to the patience, but it leaves the socket file; start()
// removes that file before it starts again.
void PrivateSoundServer::stop() {
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.kill();
    m_server.waitForFinished(int(patience.count()));
}

} // namespace marlek::test
