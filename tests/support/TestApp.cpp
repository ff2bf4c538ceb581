/*
 * Starts the test app as a child process, kills it when the object goes if it still runs, and
 * reads its standard output line by line. Each query first takes in whatever lines have arrived,
 * recording the window ids of the "ready windows=" line as it passes. Waits poll these lines
 * through the event loop, bounded by the shared patience.
 */
#include "support/TestApp.h"

#include "support/Waits.h"

namespace marlek::test {

QString testAppPath() {
#ifdef VESK_TEST_APP_PATH
    return QStringLiteral(VESK_TEST_APP_PATH);
#else
    return {};
#endif
}

TestApp::TestApp(QStringList arguments, const QString& program) {
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    // Only standard output is read as report lines; the child's standard error goes straight to
    // the test's own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    // When the process does not start within the patience, pid() stays 0.
    if (m_process.waitForStarted(int(patience.count())))
        m_pid = qint32(m_process.processId());
}

TestApp::~TestApp() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(int(patience.count()));
    }
}

void TestApp::readLines() {
    while (m_process.canReadLine()) {
        const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        if (line.startsWith(QLatin1String("ready windows="))) {
            // 14 is the length of "ready windows="; "ready windows=12,34" adds ids 12 and 34, and
            // a line with no ids adds none.
            for (const QString& id : line.mid(14).split(u',', Qt::SkipEmptyParts))
                m_windows.append(id.toUInt());
        }
        m_lines.append(line);
    }
}

QStringList TestApp::lines() {
    readLines();
    return m_lines;
}

int TestApp::count(const QString& prefix) {
    readLines();
    return int(std::count_if(m_lines.begin(), m_lines.end(),
                             [&](const QString& l) { return l.startsWith(prefix); }));
}

bool TestApp::waitForLine(const QString& prefix) {
    // A program that ended has said all it will say.
    (void)waitUntil([&] { return count(prefix) > 0 || m_process.state() == QProcess::NotRunning; });
    // The answer comes from the lines, not from the wait, so a program that printed the line and
    // then ended still succeeds.
    return count(prefix) > 0;
}

bool TestApp::waitUntilReady() {
    return waitForLine(QStringLiteral("ready "));
}

bool TestApp::waitForExit() {
    return waitUntil([&] { return m_process.state() == QProcess::NotRunning; });
}

qint32 TestApp::pid() const {
    return m_pid;
}

bool TestApp::isRunning() const {
    return m_process.state() != QProcess::NotRunning;
}

} // namespace marlek::test
