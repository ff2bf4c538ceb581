/*
 * Runs a private dbus-daemon. The constructor writes a session bus configuration that listens in a
 * temporary folder and lets any connection own any name, starts the daemon with it, and reads the
 * address the daemon prints. Any failed step returns early and leaves the address empty. The
 * destructor kills a daemon that is still running.
 */
#include "support/PrivateBus.h"

#include "support/Waits.h"

#include <QFile>

namespace marlek::test {

PrivateBus::PrivateBus() {
    // The configuration is written into the same temporary folder the bus listens in.
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly))
        return;
    file.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:dir=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(m_dir.path())
            .toUtf8());
    file.close();
    // --print-address=1 makes the daemon write its address to its standard output, which is read
    // below; --nofork keeps the daemon as this QProcess, so kill() reaches it.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(int(patience.count())))
        return;
    // Waits for a whole line and gives up when no output comes within the patience; readLine then
    // returns whatever arrived, possibly nothing.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(int(patience.count()))) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
}

} // namespace marlek::test
