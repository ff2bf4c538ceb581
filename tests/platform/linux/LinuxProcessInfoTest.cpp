/*
 * Checks the Linux process reader at two levels: the parsers that turn a smaps_rollup text and a
 * stat line into values, and LinuxProcessInfo, which reads those two files for a pid below a root
 * folder. A temporary root holding a hand-written folder for pid 321 checks the file path against
 * known numbers, and a default-built reader is then checked against this process's real entries.
 * The shared kRollup text feeds both the parser case and the file case, so both expect the same
 * footprint.
 */
#include "platform/linux/LinuxProcessInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace marlek;

namespace {

// A rollup with many line kinds; only Pss and SwapPss count toward the footprint, so Rss,
// Pss_Anon, Shared_Clean and Swap are here to be skipped.
const QByteArray kRollup =
    "55d6a8c4e000-7ffd1b5f9000 ---p 00000000 00:00 0                          [rollup]\n"
    "Rss:              251772 kB\n"
    "Pss:              180224 kB\n"
    "Pss_Anon:         150000 kB\n"
    "Shared_Clean:      80000 kB\n"
    "Swap:              20480 kB\n"
    "SwapPss:           10240 kB\n"
    "Locked:                0 kB\n";

} // namespace

// The kB values come back as bytes: for kRollup, (180224 + 10240) kB times 1024 is 195035136. A
// missing SwapPss counts as zero, but a missing or non-numeric Pss yields no value at all.
TEST(LinuxProcessInfo, FootprintIsPssPlusSwapPss) {
    const struct {
        const char* name;
        QByteArray text;
        std::optional<quint64> expected;
    } cases[] = {
        {"both", kRollup, (180224ull + 10240ull) * 1024},
        {"no swap accounting", "Rss: 100 kB\nPss: 64 kB\n", 64ull * 1024},
        {"an empty rollup (a kernel thread)", "", std::nullopt},
        {"no Pss line", "Rss: 100 kB\nSwapPss: 4 kB\n", std::nullopt},
        {"a Pss value that is no number", "Pss: lots kB\n", std::nullopt},
        // "Pss_Anon:" and friends must not be taken for "Pss:".
        {"only the parts of Pss", "Pss_Anon: 10 kB\nPss_File: 20 kB\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxProcess::parseSmapsRollup(c.text), c.expected) << c.name;
}

// The name runs up to the last ')', so "a) b) (c" keeps its inner parentheses; the parent is the
// field after the state, and a line cut before it, or with no number there, yields nothing.
TEST(LinuxProcessInfo, StatGivesParentAndNameWhateverTheNameHolds) {
    using Entry = LinuxProcessInfo::Entry;
    const struct {
        QByteArray text;
        std::optional<Entry> expected;
    } cases[] = {
        {"4242 (firefox-esr) S 4100 4242 4100 0 -1 4194560 ...", Entry{4100, QStringLiteral("firefox-esr")}},
        {"77 (Web Content) R 4242 77 4100 0", Entry{4242, QStringLiteral("Web Content")}},
        {"78 (a) b) (c) S 1 78 78", Entry{1, QStringLiteral("a) b) (c")}},
        {"1 (systemd) S 0 1 1 0", Entry{0, QStringLiteral("systemd")}},
        {"79 (cut", std::nullopt},
        {"80 (x) S", std::nullopt},
        {"81 (x) S parent", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxProcess::parseStat(c.text), c.expected) << c.text.constData();
}

// Only pid 321 gets files, so pid 322 reads nothing; pids 0 and -1 also give no footprint.
TEST(LinuxProcessInfo, ReadsTheFilesOfTheProcessBelowTheRoot) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("321")));
    QFile rollup(root.filePath(QStringLiteral("321/smaps_rollup")));
    ASSERT_TRUE(rollup.open(QIODevice::WriteOnly));
    rollup.write(kRollup);
    rollup.close();
    QFile stat(root.filePath(QStringLiteral("321/stat")));
    ASSERT_TRUE(stat.open(QIODevice::WriteOnly));
    stat.write("321 (helper) S 300 321 321 0\n");
    stat.close();

    const LinuxProcessInfo info(root.path());
    EXPECT_EQ(info.physicalFootprint(321), (180224ull + 10240ull) * 1024);
    EXPECT_EQ(info.entry(321), (LinuxProcessInfo::Entry{300, QStringLiteral("helper")}));
    EXPECT_FALSE(info.physicalFootprint(322));
    EXPECT_FALSE(info.entry(322));
    EXPECT_FALSE(info.physicalFootprint(0));
    EXPECT_FALSE(info.physicalFootprint(-1));
}

TEST(LinuxProcessInfo, ReadsThisProcessFromTheRealProc) {
    const LinuxProcessInfo info;
    const qint32 self = qint32(QCoreApplication::applicationPid());
    const std::optional<quint64> footprint = info.physicalFootprint(self);
    ASSERT_TRUE(footprint);
    EXPECT_GT(*footprint, 1024ull * 1024); // a Qt process uses more than a MiB
    const std::optional<LinuxProcessInfo::Entry> entry = info.entry(self);
    ASSERT_TRUE(entry);
    // The parent read from the real stat file must be the pid the kernel reports as this test's
    // parent.
    EXPECT_EQ(entry->parentPid, qint32(getppid()));
}
