#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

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

// Runs `program` with `environment` and `arguments` to its end, the event loop running meanwhile (so
// that the test's own servers, a running instance among them, can answer it): its exit code, or -1
// when it crashed or did not end within the tests' patience (then it is killed).
int runToEnd(const QString& program, const QProcessEnvironment& environment,
             const QStringList& arguments = {});

// Runs the program's AI self-test in `scenario` (a raw scenario name) with `environment`: the report's
// text, or nothing when the program failed or wrote no report.
std::optional<QString> runAISelfTest(const QString& program, QProcessEnvironment environment,
                                     const QString& scenario);

} // namespace marlek::test
