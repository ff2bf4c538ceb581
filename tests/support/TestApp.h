#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace marlek::test {

// The path of vesk-test-app, the X11 application of the integration tests.
QString testAppPath();

// One running vesk-test-app (see tests/support/testapp), started with the given options and
// followed through its report lines. The process is killed when the object goes, if still running.
class TestApp {
public:
    // `program` may name a link to the test app, so that the process is called by that name.
    explicit TestApp(QStringList arguments, const QString& program = testAppPath());
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // Waits until its windows are open (the "ready" line); false when it ended first or after the
    // tests' patience (support/Waits.h).
    bool waitUntilReady();
    // Waits for a report line starting with `prefix`; false when none came within the patience.
    bool waitForLine(const QString& prefix);
    bool waitForExit();

    qint32 pid() const;
    bool isRunning() const;
    QList<quint32> windows() const { return m_windows; }
    // Every report line so far.
    QStringList lines();
    int count(const QString& prefix);

private:
    void readLines();

    QProcess m_process;
    QStringList m_lines;
    QList<quint32> m_windows;
    qint32 m_pid = 0;
};

} // namespace marlek::test
