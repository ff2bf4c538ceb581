/*
 * Checks ProcFs, which parses a proc stat line into pid, state, parent pid and start time, and
 * uses them on live processes. isAlive pairs a pid with its start time, so a later process that
 * reuses the id does not pass; launchDate turns that start time into a wall-clock date. The cases
 * run on this process and on a sleep child.
 */
#include "platform/linux/ProcFs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <gtest/gtest.h>

using namespace marlek;

TEST(ProcFsTest, ParsesStatLinesWhateverTheCommandName) {
    // Pads a line with zeros up to the start-time field, 123456 here, so cases that set only pid,
    // state and parent still parse in full.
    const QByteArray tail = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 123456 0 0";
    struct Case {
        QByteArray text;
        std::optional<char> state;
        qint32 parent = 0;
    };
    const Case cases[] = {
        {"42 (bash) S 7 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 123456 0 0", 'S', 7},
        // A command name may hold spaces and parentheses.
        {"42 (a (b) c) Z 7" + tail, 'Z', 7},
        {"42 (x) R 1" + tail, 'R', 1},
        {"42 (x) R", std::nullopt},
        {"nonsense", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto stat = ProcFs::parseStat(c.text);
        ASSERT_EQ(stat.has_value(), c.state.has_value());
        if (!stat)
            continue;
        EXPECT_EQ(stat->pid, 42);
        EXPECT_EQ(stat->state, *c.state);
        EXPECT_EQ(stat->parentPid, c.parent);
    }
    EXPECT_EQ(ProcFs::parseStat("42 (a (b) c) Z 7" + tail)->startTime, 123456u);
    // A 'Z' state counts as ended.
    EXPECT_TRUE(ProcFs::parseStat("42 (a (b) c) Z 7" + tail)->hasEnded());
}

TEST(ProcFsTest, TellsAProcessFromALaterOneWithTheSameId) {
    const qint32 self = qint32(QCoreApplication::applicationPid());
    const auto stat = ProcFs::stat(self);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, self);
    EXPECT_TRUE(ProcFs::isAlive(self, stat->startTime));
    // A start time off by one already counts as another process with the same id.
    EXPECT_FALSE(ProcFs::isAlive(self, stat->startTime + 1));

    const auto launched = ProcFs::launchDate(stat->startTime);
    ASSERT_TRUE(launched);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_LE(*launched, now.addSecs(1));
    EXPECT_GT(*launched, now.addSecs(-600));

    EXPECT_EQ(ProcFs::executableNames(self).executable,
              QCoreApplication::applicationFilePath().section(u'/', -1));
}

TEST(ProcFsTest, AnEndedProcessIsNoLongerAlive) {
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    const qint32 pid = qint32(child.processId());
    const auto stat = ProcFs::stat(pid);
    ASSERT_TRUE(stat);
    EXPECT_TRUE(ProcFs::isAlive(pid, stat->startTime));
    child.kill();
    ASSERT_TRUE(child.waitForFinished());
    // Once the child is killed and reaped, the same pid and start time no longer count as alive.
    EXPECT_FALSE(ProcFs::isAlive(pid, stat->startTime));
}
