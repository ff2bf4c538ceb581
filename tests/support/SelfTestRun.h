#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace marlek::test {

// What the program did when started with its login item's self-test, which ends it at once: a
// cheap way to see whether it starts in an environment and on which display platform.
struct SelfTestRun {
    bool finished = false; // within the time allowed
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QString out;
    QString err;
    bool reportExists = false;
    QByteArray report; // the self-test's report, empty when it wrote none
};

SelfTestRun runLoginItemSelfTest(const QString& program, QProcessEnvironment environment, int timeoutMs);

} // namespace marlek::test
