// The program on a Wayland desktop without XWayland (the headless sway gives the test no X
// display): it runs on Qt's Wayland platform instead of refusing.
#include "WaylandSession.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;

TEST(ProgramOnWaylandIntegrationTest, WithoutAnXDisplayTheProgramRunsOnWayland) {
    if (const QString reason = WaylandSession::unavailable(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // A program that starts ends at once with the login item's self-test.
    QTemporaryDir reports;
    ASSERT_TRUE(reports.isValid());
    const QString report = reports.filePath("status");
    environment.insert(QStringLiteral("MARLEK_VESK_SELFTEST"), QStringLiteral("loginitem"));
    environment.insert(QStringLiteral("MARLEK_VESK_SELFTEST_OUT"), report);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VESK_PROGRAM_PATH), {});
    ASSERT_TRUE(program.waitForFinished(60'000));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("display platform wayland"))) << out.toStdString();
    QFile status(report);
    ASSERT_TRUE(status.open(QIODevice::ReadOnly)) << "it ran";
    EXPECT_TRUE(status.readAll().startsWith("status="));
}
