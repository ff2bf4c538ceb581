// The program on a Wayland desktop without XWayland (the headless sway gives the test no X
// display): it runs on Qt's Wayland platform instead of refusing.
#include "WaylandSession.h"
#include "support/SelfTestRun.h"
#include "support/Waits.h"

#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace marlek;
using namespace marlek::test;

TEST(ProgramOnWaylandIntegrationTest, WithoutAnXDisplayTheProgramRunsOnWayland) {
    if (const QString reason = WaylandSession::unavailable(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const SelfTestRun run =
        runLoginItemSelfTest(QStringLiteral(VESK_PROGRAM_PATH), environment, int(patience.count()));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("display platform wayland"))) << run.out.toStdString();
    ASSERT_TRUE(run.reportExists) << "it ran";
    EXPECT_TRUE(run.report.startsWith("status="));
}
