/*
 * Checks SHA::sha256Hex, which digests a file on disk in pieces of SHA::chunkBytes and returns
 * lowercase hex. It is compared with known digests and with QCryptographicHash over the same
 * bytes. It must raise HashError naming a missing file, and CancelledError when the stop flag is
 * set.
 */
#include "ai/SHA.h"

#include "core/CancelToken.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

// The QFile closes when it leaves scope at return, so the bytes are on disk before the caller
// hashes the path. EXPECT_TRUE is used because ASSERT_TRUE cannot sit in a function that returns a
// value.
QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& contents) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    return path;
}

TEST(SHATest, DigestsWholeFilesAcrossChunkBoundaries) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(SHA::sha256Hex(writeTemp(dir, "empty", {})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA::sha256Hex(writeTemp(dir, "abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // The sizes cover three cases: exactly one chunk, one chunk plus 3 bytes (a short second
    // read), and one byte short of two chunks (a nearly full second read).
    for (const qint64 size : {SHA::chunkBytes, SHA::chunkBytes + 3, 2 * SHA::chunkBytes - 1}) {
        QByteArray contents(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            contents[i] = char((i * 131 + i / 7) & 0xff);
        const QString expected =
            QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(SHA::sha256Hex(writeTemp(dir, "big", contents)), expected) << size;
    }
}

TEST(SHATest, FailsOnAMissingFileAndStopsWhenAsked) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    try {
        SHA::sha256Hex(dir.filePath("missing.safetensors"));
        FAIL() << "expected a HashError";
    } catch (const HashError& error) {
        EXPECT_NE(std::string(error.what()).find("missing.safetensors"), std::string::npos) << error.what();
    }
    const std::atomic<bool> stop{true};
    // The flag is already set before the call, so even a three-byte file must end in
    // CancelledError rather than a digest.
    EXPECT_THROW(SHA::sha256Hex(writeTemp(dir, "abc", "abc"), &stop), CancelledError);
}

} // namespace
