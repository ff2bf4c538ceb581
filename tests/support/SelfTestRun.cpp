/*
 * Runs the program as a child process in one of its self-test modes. Environment variables choose
 * the mode and name a report file in a temporary folder, and the results are collected afterwards.
 * The login-item run blocks in waitForFinished with a timeout given by the caller, then gathers
 * the exit, the output and the report. runToEnd waits through waitUntil so the event loop keeps
 * running. The AI run is built on runToEnd and returns the report's text.
 */
#include "SelfTestRun.h"

#include "Waits.h"

#include <QFile>
#include <QTemporaryDir>

namespace marlek::test {

// The environment is taken by value, so the self-test variables are added to a copy.
SelfTestRun runLoginItemSelfTest(const QString& program, QProcessEnvironment environment, int timeoutMs) {
    SelfTestRun run;
    QTemporaryDir reports;
    // Without a report folder, the default run comes back, which reads as not finished.
    if (!reports.isValid())
        return run;
    const QString report = reports.filePath(QStringLiteral("status"));
    environment.insert(QStringLiteral("MARLEK_VESK_SELFTEST"), QStringLiteral("loginitem"));
    environment.insert(QStringLiteral("MARLEK_VESK_SELFTEST_OUT"), report);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {});
    // This blocks without running the event loop, unlike runToEnd.
    run.finished = process.waitForFinished(timeoutMs);
    // On a timeout the process is killed and reaped; its output and report are not collected.
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    QFile file(report);
    // This is kept apart from `report`, because an empty report file and a missing one both leave
    // `report` empty.
    run.reportExists = file.exists();
    if (file.open(QIODevice::ReadOnly))
        run.report = file.readAll();
    return run;
}

int runToEnd(const QString& program, const QProcessEnvironment& environment, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // On a timeout the process is killed and -1 is returned.
    const bool ended = waitUntil([&] { return process.state() == QProcess::NotRunning; });
    if (!ended) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // A crash also gives -1, the same as a timeout.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

std::optional<QString> runAISelfTest(const QString& program, QProcessEnvironment environment,
                                     const QString& scenario) {
    QTemporaryDir reports;
    if (!reports.isValid())
        return std::nullopt;
    const QString report = reports.filePath(QStringLiteral("ai.txt"));
    environment.insert(QStringLiteral("MARLEK_VESK_SELFTEST"), QStringLiteral("ai"));
    environment.insert(QStringLiteral("MARLEK_VESK_SELFTEST_OUT"), report);
    environment.insert(QStringLiteral("MARLEK_VESK_SCENARIO"), scenario);
    // A nonzero exit, a crash or a timeout gives nothing, even if a report was written.
    if (runToEnd(program, environment) != 0)
        return std::nullopt;
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

} // namespace marlek::test
