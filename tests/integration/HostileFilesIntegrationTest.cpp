// The program among files that others put in its way: whatever stands where it keeps its own
// files, it starts, never waits on them, and never runs twice.
#include "platform/Paths.h"
#include "platform/linux/XdgLoginItemService.h"
#include "support/Environment.h"
#include "support/Fifo.h"
#include "support/SelfTestRun.h"
#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

using namespace marlek;

namespace {

// A FIFO at each file the program reads at every start (its settings, its login item's entry) and
// at its action log: opening one as a file would wait for a writer forever, and every start, the
// self-tests included, would hang. The program starts, runs its self-test and leaves the FIFOs be.
TEST(HostileFilesIntegrationTest, AFifoAtTheProgramsOwnFilesIsNeverWaitedOn) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList fifoPaths;
    {
        // The paths as the program works them out in the environment it is given.
        const test::ScopedEnvironment homeFolder("HOME", home.path().toUtf8());
        const test::ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
        const test::ScopedEnvironment state("XDG_STATE_HOME", std::nullopt);
        const test::ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
        fifoPaths = {Paths::defaultsFile(), XdgLoginItemService(QStringLiteral(VESK_BUNDLE_ID)).entryPath(),
                     Paths::actionLog()};
    }
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
        environment.remove(QString::fromLatin1(name));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    std::vector<std::unique_ptr<test::Fifo>> fifos;
    for (const QString& path : fifoPaths) {
        fifos.push_back(std::make_unique<test::Fifo>(path));
        ASSERT_TRUE(fifos.back()->made()) << path.toStdString();
    }

    const int limit = int(3 * test::patience.count());
    const test::SelfTestRun run =
        test::runLoginItemSelfTest(QStringLiteral(VESK_PROGRAM_PATH), environment, limit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.report.startsWith("status=")) << run.report.toStdString();
    for (const auto& fifo : fifos) {
        SCOPED_TRACE(fifo->path().toStdString());
        EXPECT_FALSE(fifo->wasWaitedOn());
        EXPECT_TRUE(fifo->isStillAFifo());
    }
    // The settings that cannot be read are said once to be kept for this run only.
    EXPECT_EQ(run.err.count(QStringLiteral("defaults: cannot read")), 1) << run.err.toStdString();
}

// Whatever stands at the single-instance lock's path, two starts never both run: the first is the
// instance and the second shows it. When a crash left its socket behind as well, a start cannot
// tell whether another instance runs; it says so and ends.
TEST(HostileFilesIntegrationTest, AnUnusableLockStillLetsOnlyOneStartRun) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString socket = folder.filePath(QStringLiteral("instance"));
    ASSERT_TRUE(QDir().mkpath(socket + QStringLiteral(".lock/inside")));
    const QString probe = QStringLiteral(VESK_SHELL_PROBE_PATH);
    const QString firstLog = folder.filePath(QStringLiteral("first.log"));

    QProcess first;
    first.start(probe, {QStringLiteral("instance"), socket, firstLog});
    const auto stopFirst = qScopeGuard([&] {
        first.kill();
        first.waitForFinished(5000);
    });
    ASSERT_TRUE(test::waitUntil([&] {
        QFile log(firstLog);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("first");
    }));

    QProcess second;
    second.start(probe, {QStringLiteral("instance"), socket, folder.filePath(QStringLiteral("unused"))});
    ASSERT_TRUE(second.waitForFinished(int(test::patience.count())));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput().trimmed(), QByteArray("shown-other"));

    // The first instance is killed: its socket stays, with no lock to say nobody answers on it.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(int(test::patience.count())));
    ASSERT_TRUE(QFile::exists(socket));
    QProcess third;
    third.start(probe, {QStringLiteral("instance"), socket, folder.filePath(QStringLiteral("third.log"))});
    ASSERT_TRUE(third.waitForFinished(int(test::patience.count())));
    EXPECT_EQ(third.exitCode(), 4);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("third.log"))));
}

} // namespace
