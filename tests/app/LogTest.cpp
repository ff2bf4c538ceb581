#include "app/Log.h"

#include "core/Lang.h"
#include "platform/Paths.h"
#include "support/Fifo.h"
#include "support/Files.h"
#include "support/Languages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace marlek;

namespace {

QuitResult result(const char* bundleID, QuitOutcome outcome) {
    QuitResult r;
    r.app.bundleID = QString::fromUtf8(bundleID);
    r.outcome = outcome;
    return r;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::removeTree(Paths::logsFolder())); }

    const QString log = Paths::actionLog();
    const QString previous = Paths::actionLog() + QStringLiteral(".1");
};

// A line is its time stamp, one blank and the rest; the stamp must read back as a UTC time between
// the moments before and after the line was written.
QString afterStamp(const QByteArray& line, const QDateTime& before, const QDateTime& after) {
    const QString text = QString::fromUtf8(line);
    static const QRegularExpression stamp(QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) )"));
    const QRegularExpressionMatch match = stamp.match(text);
    EXPECT_TRUE(match.hasMatch()) << text.toStdString();
    const QDateTime when = QDateTime::fromString(match.captured(1), Qt::ISODate);
    EXPECT_EQ(when.timeSpec(), Qt::UTC);
    EXPECT_GE(when, before.addMSecs(-before.time().msec()));
    EXPECT_LE(when, after);
    return text.mid(match.capturedLength());
}

TEST_F(LogTest, TheFirstLineCreatesTheFolderAndAFileHoldingExactlyIt) {
    ASSERT_FALSE(QFileInfo::exists(Paths::logsFolder()));
    const QDateTime before = QDateTime::currentDateTimeUtc();
    Log::event(QStringLiteral("ai-unload idle"));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(QFileInfo(Paths::logsFolder()).isDir());
    EXPECT_EQ(log, Paths::home() + QStringLiteral("/.local/state/MARLEK Vesk/actions.log"));
    EXPECT_EQ(afterStamp(test::readFile(log), before, after), QStringLiteral("ai-unload idle\n"));
}

TEST_F(LogTest, RunLinesNameScenarioEngineAndEveryOutcomeInOrder) {
    const test::English english;
    const struct {
        Scenario scenario;
        QList<QuitResult> results;
        QString engine;
        const char* expected;
    } cases[] = {
        {Scenario::focus,
         {result("com.tinyspeck.slackmacgap", QuitOutcome::quit),
          result("com.spotify.client", QuitOutcome::waiting)},
         L("內建規則"),
         "scenario=focus engine=Built-in rules com.tinyspeck.slackmacgap:quit,com.spotify.client:waiting\n"},
        {Scenario::everything,
         {},
         QStringLiteral("Apple Intelligence"),
         "scenario=everything engine=Apple Intelligence \n"},
        {Scenario::custom,
         {result("org.a", QuitOutcome::refused), result("org.b", QuitOutcome::alreadyGone)},
         QStringLiteral("本機 Qwen3 4B"),
         "scenario=custom engine=本機 Qwen3 4B org.a:refused,org.b:alreadyGone\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        QFile::remove(log);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        Log::write(c.scenario, c.results, c.engine);
        const QDateTime after = QDateTime::currentDateTimeUtc();
        EXPECT_EQ(afterStamp(test::readFile(log), before, after), QString::fromUtf8(c.expected));
    }
}

TEST_F(LogTest, LinesAreAppendedToTheExistingFile) {
    ASSERT_TRUE(test::writeFile(log, "earlier line\n"));
    Log::event(QStringLiteral("dark com.a t=240ms"));
    Log::write(Scenario::session, {result("com.b", QuitOutcome::quit)}, QStringLiteral("x"));
    const QList<QByteArray> lines = test::readFile(log).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_TRUE(lines[1].endsWith(" dark com.a t=240ms"));
    EXPECT_TRUE(lines[2].endsWith(" scenario=session engine=x com.b:quit"));
    EXPECT_EQ(lines[3], "");
}

// A last line left without its line break (the program was killed while writing, or someone
// edited the file) is finished before the next line, which starts on a line of its own.
TEST_F(LogTest, ALineAlwaysStartsOnALineOfItsOwn) {
    struct Case {
        QByteArray before;
        QByteArray kept; // what comes before the new line afterwards
    };
    const Case cases[] = {
        {"", ""},
        {"whole line\n", "whole line\n"},
        {"cut off in the midd", "cut off in the midd\n"},
        {"two\nlines, the second cut", "two\nlines, the second cut\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        ASSERT_TRUE(test::writeFile(log, c.before));
        Log::event(QStringLiteral("next"));
        const QByteArray now = test::readFile(log);
        EXPECT_TRUE(now.startsWith(c.kept)) << now.toStdString();
        const QByteArray added = now.mid(c.kept.size());
        EXPECT_EQ(added.count('\n'), 1) << now.toStdString();
        EXPECT_TRUE(added.endsWith(" next\n")) << now.toStdString();
    }
}

// Something that is not a file at the log's path is not the program's to write into or to replace:
// a FIFO (whether or not someone reads it) is neither waited on nor written, and stays.
TEST_F(LogTest, AFifoAtTheLogIsNeitherWaitedOnNorReplaced) {
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "someone reads it" : "nobody reads it");
        test::Fifo fifo(log);
        ASSERT_TRUE(fifo.made());
        const int reader =
            read ? ::open(QFile::encodeName(log).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        Log::event(QStringLiteral("dark com.a t=240ms"));
        Log::write(Scenario::focus, {result("com.a", QuitOutcome::quit)}, QStringLiteral("x"));
        EXPECT_FALSE(fifo.wasWaitedOn());
        EXPECT_TRUE(fifo.isStillAFifo());
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "a line went into the FIFO";
            ::close(reader);
        }
    }
}

TEST_F(LogTest, OnlyAFileAboveOneMebibyteIsRotated) {
    const QByteArray atLimit(Log::rotationSize, 'a');
    const QByteArray aboveLimit(Log::rotationSize + 1, 'b');

    // Exactly at the limit: the line is appended and the older generation is left alone.
    ASSERT_TRUE(test::writeFile(previous, "older generation\n"));
    ASSERT_TRUE(test::writeFile(log, atLimit));
    Log::event(QStringLiteral("one"));
    QByteArray now = test::readFile(log);
    EXPECT_TRUE(now.startsWith(atLimit));
    EXPECT_TRUE(now.endsWith(" one\n"));
    EXPECT_EQ(test::readFile(previous), "older generation\n");

    // One byte more: the file replaces the older generation and the line starts a new file.
    ASSERT_TRUE(test::writeFile(log, aboveLimit));
    Log::event(QStringLiteral("two"));
    EXPECT_EQ(test::readFile(previous), aboveLimit);
    now = test::readFile(log);
    EXPECT_TRUE(now.endsWith(" two\n"));
    EXPECT_EQ(now.count('\n'), 1);
}

TEST_F(LogTest, FileSystemFailuresAreIgnored) {
    // The log folder's place is taken by a file: nothing can be written, and nothing is reported.
    ASSERT_TRUE(test::writeFile(Paths::logsFolder(), "in the way"));
    EXPECT_NO_THROW(Log::event(QStringLiteral("lost")));
    EXPECT_EQ(test::readFile(Paths::logsFolder()), "in the way");

    // The log itself is a folder: the line is lost, the folder stays.
    QFile::remove(Paths::logsFolder());
    ASSERT_TRUE(QDir().mkpath(log));
    EXPECT_NO_THROW(Log::write(Scenario::focus, {}, QStringLiteral("x")));
    EXPECT_TRUE(QFileInfo(log).isDir());
}

} // namespace
