/*
 * Tests RegularFile, which opens a path for reading or appending only when a regular file sits
 * there. Anything else is reported as missing or notRegular, with an error string, and opening
 * never waits on a FIFO. readWhole reads a whole file but refuses one larger than a byte limit. In
 * append mode the object reports the file's last byte, and it never creates a file. Each test
 * works in its own QTemporaryDir, reached through path().
 */
#include "platform/RegularFile.h"

#include "support/Fifo.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace marlek;
using Status = RegularFile::Status;
using Access = RegularFile::Access;

namespace {

class RegularFileTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir m_dir;
};

// What sits at the path decides, for reading and for appending alike, and nothing ever waits.
TEST_F(RegularFileTest, OpensOnlyARegularFileAndNeverWaits) {
    ASSERT_TRUE(test::writeFile(path("file"), "text"));
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    test::Fifo fifo(path("fifo"));
    ASSERT_TRUE(fifo.made());
    // A FIFO that someone reads: a writer that does not wait can open this one.
    test::Fifo readFifo(path("read fifo"));
    // With the read end held open, an open for writing that does not wait would succeed. That
    // leaves the type of the path as the only reason to refuse it when appending.
    const int readerOfFifo = ::open(QFile::encodeName(readFifo.path()).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readerOfFifo, 0);

    struct Case {
        const char* name;
        Status status;
    };
    const Case cases[] = {
        {"file", Status::open},       {"missing", Status::missing},      {"folder", Status::notRegular},
        {"fifo", Status::notRegular}, {"read fifo", Status::notRegular},
    };
    for (const Case& c : cases) {
        // Every path is tried in both access modes, and the status must not depend on the mode.
        for (const Access access : {Access::read, Access::append}) {
            SCOPED_TRACE(std::string(c.name) + (access == Access::read ? ", reading" : ", appending"));
            RegularFile file(path(c.name), access);
            EXPECT_EQ(file.status(), c.status);
            // An error string is present exactly when the status is something other than open.
            EXPECT_EQ(file.errorString().isEmpty(), c.status == Status::open)
                << file.errorString().toStdString();
        }
    }
    ::close(readerOfFifo);
    EXPECT_FALSE(fifo.wasWaitedOn());
    EXPECT_FALSE(readFifo.wasWaitedOn());
    // Opening for append without writing leaves the file's contents untouched.
    EXPECT_EQ(test::readFile(path("file")), "text");
}

TEST_F(RegularFileTest, ReadsToTheEndWithinTheLimit) {
    const QByteArray text(200'000, 'x');
    ASSERT_TRUE(test::writeFile(path("file"), text));
    struct Case {
        qint64 limit;
        bool read;
    };
    // The limit is inclusive: a 200,000-byte file is read with a limit of 200,000 but not with
    // 199,999. Over the limit, the status is still open, bytes is nullopt and errorString is set.
    for (const Case c : {Case{200'000, true}, Case{1'000'000, true}, Case{199'999, false}, Case{0, false}}) {
        SCOPED_TRACE(c.limit);
        const RegularFile::Contents contents = RegularFile::readWhole(path("file"), c.limit);
        EXPECT_EQ(contents.status, Status::open);
        EXPECT_EQ(contents.bytes, c.read ? std::optional(text) : std::nullopt);
        EXPECT_EQ(contents.errorString.isEmpty(), c.read);
    }
    // The files of /proc report no size: they are read to their end all the same, and limited
    // by what they hold.
    const RegularFile::Contents status = RegularFile::readWhole(QStringLiteral("/proc/self/status"), 1 << 20);
    ASSERT_TRUE(status.bytes);
    EXPECT_TRUE(status.bytes->startsWith("Name:")) << status.bytes->left(100).toStdString();
    EXPECT_TRUE(status.bytes->contains("\nPid:"));
    // Even though /proc reports no size, a 10-byte limit still refuses the file, so the limit is
    // checked against the bytes actually read.
    EXPECT_EQ(RegularFile::readWhole(QStringLiteral("/proc/self/status"), 10).bytes, std::nullopt);

    const RegularFile::Contents empty = RegularFile::readWhole(path("missing"), 10);
    EXPECT_EQ(empty.status, Status::missing);
    EXPECT_EQ(empty.bytes, std::nullopt);
}

TEST_F(RegularFileTest, AppendsAndTellsTheLastByte) {
    struct Case {
        QByteArray before;
        std::optional<char> last;
    };
    // An empty file has no last byte; otherwise it is the file's final character. After "more\n"
    // is written, it is '\n' in every case.
    for (const Case& c : {Case{"", std::nullopt}, Case{"a line\n", '\n'}, Case{"unfinished", 'd'}}) {
        SCOPED_TRACE(c.before.toStdString());
        ASSERT_TRUE(test::writeFile(path("log"), c.before));
        RegularFile file(path("log"), Access::append);
        ASSERT_TRUE(file.isOpen());
        EXPECT_EQ(file.lastByte(), c.last);
        EXPECT_TRUE(file.write("more\n"));
        EXPECT_EQ(file.lastByte(), '\n');
        EXPECT_EQ(test::readFile(path("log")), c.before + "more\n");
    }
    // A file that may only be written is still appended to; its last byte is not known.
    ASSERT_TRUE(test::writeFile(path("write only"), "old\n"));
    ASSERT_TRUE(QFile::setPermissions(path("write only"), QFile::WriteOwner));
    RegularFile writeOnly(path("write only"), Access::append);
    // As root, permission bits do not stop reading, so the checks on a write-only file are run
    // only for other users.
    if (::geteuid() != 0) {
        ASSERT_TRUE(writeOnly.isOpen()) << writeOnly.errorString().toStdString();
        EXPECT_EQ(writeOnly.lastByte(), std::nullopt);
        EXPECT_TRUE(writeOnly.write("new\n"));
    }
    // Read permission is restored so that test::readFile can check what was appended.
    ASSERT_TRUE(QFile::setPermissions(path("write only"), QFile::ReadOwner | QFile::WriteOwner));
    if (::geteuid() != 0) {
        EXPECT_EQ(test::readFile(path("write only")), "old\nnew\n");
    }
    // Appending never makes a file.
    EXPECT_EQ(RegularFile(path("absent"), Access::append).status(), Status::missing);
    EXPECT_FALSE(QFile::exists(path("absent")));
}

} // namespace
