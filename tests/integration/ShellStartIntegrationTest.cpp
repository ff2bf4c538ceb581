// The start-up pieces of the application on a real desktop: the display checks of the program, a
// program that outlives the terminal it was started from when a quit run closes that terminal, and
// a second start that reaches the first instead of running beside it.
#include "platform/linux/ProcFs.h"
#include "platform/linux/x11/X11Workspace.h"
#include "support/SelfTestRun.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

using namespace marlek;
using marlek::test::runLoginItemSelfTest;
using marlek::test::SelfTestRun;
using marlek::test::waitUntil;

namespace {

const QString kProbe = QStringLiteral(VESK_SHELL_PROBE_PATH);

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> lines(const QString& path) {
    return readFile(path).split('\n');
}

bool isRunning(qint32 pid) {
    const auto stat = ProcFs::stat(pid);
    return stat && !stat->hasEnded();
}

TEST(ShellStartIntegrationTest, TheProgramFindsItsDisplayOrSaysInOneLineWhyItCannot) {
    const QByteArray sessionDisplay = qgetenv("DISPLAY");
    ASSERT_FALSE(sessionDisplay.isEmpty()) << "the integration tests need an X display";
    struct Case {
        const char* name;
        QList<std::pair<QString, QString>> set; // an empty value unsets the variable
        int exitCode;
        const char* says; // in its output (standard output when it starts, standard error when not)
    };
    const QString display = QString::fromLocal8Bit(sessionDisplay);
    const Case cases[] = {
        {"no display",
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
         1,
         "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        // Without XWayland the program goes on Wayland, once a compositor answers there.
        {"a Wayland display nobody serves",
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "vesk-nobody-0"}},
         1,
         "cannot reach the Wayland display \"vesk-nobody-0\""},
        {"a display nobody serves", {{"DISPLAY", ":4242"}, {"WAYLAND_DISPLAY", ""}}, 1, "\":4242\""},
        // Qt would take its Wayland platform here; the program stays on X11.
        {"a Wayland session with XWayland",
         {{"DISPLAY", display}, {"WAYLAND_DISPLAY", "wayland-0"}},
         0,
         "display platform xcb"},
        {"headless", {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "offscreen"}}, 0, "display platform offscreen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const auto& [name, value] : c.set) {
            if (value.isEmpty())
                environment.remove(name);
            else
                environment.insert(name, value);
        }
        const SelfTestRun run = runLoginItemSelfTest(QStringLiteral(VESK_PROGRAM_PATH), environment,
                                                     int(marlek::test::patience.count()));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.exitCode == 0) {
            EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.says))) << run.out.toStdString();
            EXPECT_TRUE(run.report.startsWith("status=")) << "it ran";
        } else {
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
            EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            EXPECT_FALSE(run.reportExists);
        }
    }
}

TEST(ShellStartIntegrationTest, AQuitRunThatClosesTheTerminalLeavesTheProgramRunning) {
    X11Workspace workspace;
    ASSERT_TRUE(workspace.isConnected()) << "the integration tests need an X display";
    struct Case {
        const char* name;
        QStringList command; // what the terminal runs; "@" stands for the probe's folder
        bool survives;
    };
    const Case cases[] = {
        {"started by the terminal", {kProbe, "hold", "@", "--leave-terminal"}, true},
        {"started from an interactive shell",
         {"bash", "-i", "-c", kProbe + " hold @ --leave-terminal; echo ended"},
         true},
        // Without leaving the terminal the same hang-up ends the program: the case shows that the
        // other two met one.
        {"a program that does not leave its terminal", {kProbe, "hold", "@"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QStringList command;
        for (const QString& part : c.command)
            command.append(QString(part).replace(u'@', folder.path()));

        QProcess terminal;
        terminal.start(QStringLiteral("xterm"), QStringList{QStringLiteral("-e")} + command);
        ASSERT_TRUE(terminal.waitForStarted()) << "xterm is not installed (scripts/setup.sh)";
        const auto stopTerminal = qScopeGuard([&] {
            terminal.kill();
            terminal.waitForFinished(5000);
        });

        // The program runs and writes to its terminal.
        ASSERT_TRUE(waitUntil([&] { return lines(folder.filePath("log")).size() > 3; }));
        const qint32 pid = readFile(folder.filePath("pid")).trimmed().toInt();
        ASSERT_GT(pid, 0);
        const auto stopProgram = qScopeGuard([&] {
            QFile(folder.filePath("stop")).open(QIODevice::WriteOnly);
            if (QTest::qWaitFor([&] { return !isRunning(pid); }, 5000))
                return;
            ::kill(pid, SIGKILL);
        });
        EXPECT_TRUE(lines(folder.filePath("log")).first().contains("stdout=ok stderr=ok terminal=yes"));

        // A quit run asks the terminal to close, as its close button would.
        std::optional<RunningApplication> app;
        ASSERT_TRUE(waitUntil([&] {
            app = workspace.runningApplicationWithProcessIdentifier(qint32(terminal.processId()));
            return app && workspace.terminate(*app);
        }));
        ASSERT_TRUE(waitUntil([&] { return terminal.state() == QProcess::NotRunning; }));

        if (!c.survives) {
            EXPECT_TRUE(waitUntil([&] { return !isRunning(pid); }));
            continue;
        }
        // The program has let go of the terminal and goes on writing, into nowhere now.
        ASSERT_TRUE(waitUntil([&] {
            const QList<QByteArray> log = lines(folder.filePath("log"));
            for (qsizetype i = 0; i < log.size(); ++i) {
                if (log[i].contains("terminal=no"))
                    return log.size() > i + 5;
            }
            return false;
        }));
        EXPECT_TRUE(isRunning(pid));
    }
}

TEST(ShellStartIntegrationTest, ASecondStartShowsTheFirstEvenAfterACrash) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath("instance");
    const auto probe = [&](const QString& log, const QStringList& extra = {}) {
        auto process = std::make_unique<QProcess>();
        process->start(kProbe, QStringList{QStringLiteral("instance"), socket, log} + extra);
        return process;
    };
    const auto waitForLine = [](const QString& log, const QByteArray& line) {
        return waitUntil([&] { return lines(log).contains(line); });
    };
    const auto secondStart = [&](const QString& startupId) {
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), startupId);
        second.setProcessEnvironment(environment);
        second.start(kProbe, {QStringLiteral("instance"), socket, folder.filePath("unused")});
        EXPECT_TRUE(second.waitForFinished(int(marlek::test::patience.count())));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(second.readAllStandardOutput().trimmed(), QByteArray("shown-other"));
    };

    // The first instance starts a program of its own, as reopening an app does.
    const QString firstLog = folder.filePath("first.log");
    const auto first = probe(firstLog, {QStringLiteral("--child")});
    ASSERT_TRUE(waitForLine(firstLog, "first"));
    qint64 child = 0;
    for (const QByteArray& line : lines(firstLog)) {
        if (line.startsWith("child "))
            child = line.mid(6).toLongLong();
    }
    const auto stopChild = qScopeGuard([child] {
        if (child > 0)
            ::kill(pid_t(child), SIGKILL);
    });
    ASSERT_GT(child, 0);

    secondStart(QStringLiteral("launcher-1_TIME42"));
    EXPECT_TRUE(waitForLine(firstLog, "shown launcher-1_TIME42"));

    // The first instance crashes; the program it started lives on and must not keep the instance
    // for it.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(int(marlek::test::patience.count())));
    ASSERT_TRUE(isRunning(qint32(child)));

    const QString nextLog = folder.filePath("next.log");
    const auto next = probe(nextLog);
    const auto stopNext = qScopeGuard([&] {
        next->kill();
        next->waitForFinished(5000);
    });
    ASSERT_TRUE(waitForLine(nextLog, "first"));
    secondStart(QString());
    EXPECT_TRUE(waitForLine(nextLog, "shown "));
}

} // namespace
