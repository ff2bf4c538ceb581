#include "platform/linux/GioTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

void writeFile(const QString& path, const QByteArray& contents) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(contents);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class GioTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test main points the data folder into its temporary home; a data folder set from
        // outside would be the user's own Trash, which a test must not fill.
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (!data.startsWith(QDir::homePath() + QLatin1Char('/')))
            GTEST_SKIP() << "XDG_DATA_HOME lies outside the test's home folder";
        trashFolder = data + QStringLiteral("/Trash");
        QFile::remove(trashFolder);
        QDir(trashFolder).removeRecursively();
    }
    void TearDown() override {
        QFile::remove(trashFolder);
        QDir(trashFolder).removeRecursively();
    }

    QString trashFolder;
    const QString item = QDir::homePath() + QStringLiteral("/Models/some model");
};

TEST_F(GioTrashTest, MovesAFolderWithEverythingInItToTheHomeTrash) {
    writeFile(item + "/.complete", {});
    writeFile(item + "/weights.safetensors", "weights");
    writeFile(item + "/sub/config.json", "{}");

    GioTrash().moveToTrash(item);

    EXPECT_FALSE(QFileInfo::exists(item));
    const QString trashed = trashFolder + "/files/some model";
    EXPECT_TRUE(QFileInfo::exists(trashed + "/.complete"));
    EXPECT_EQ(readFile(trashed + "/weights.safetensors"), "weights");
    EXPECT_EQ(readFile(trashed + "/sub/config.json"), "{}");
    // The record from which a file manager restores the folder to where it was.
    const QByteArray info = readFile(trashFolder + "/info/some model.trashinfo");
    EXPECT_TRUE(info.contains("[Trash Info]")) << info.toStdString();
    EXPECT_TRUE(info.contains("Path=")) << info.toStdString();
}

TEST_F(GioTrashTest, AFailedMoveThrowsTheSystemsReasonAndLeavesTheItem) {
    EXPECT_THROW(GioTrash().moveToTrash(QDir::homePath() + "/no such folder"), TrashError);

    // A Trash that cannot be created: a plain file stands where its folder belongs.
    writeFile(trashFolder, "in the way");
    writeFile(item + "/weights.safetensors", "weights");
    try {
        GioTrash().moveToTrash(item);
        FAIL() << "expected a TrashError";
    } catch (const TrashError& error) {
        EXPECT_STRNE(error.what(), "");
    }
    EXPECT_EQ(readFile(item + "/weights.safetensors"), "weights");
}

} // namespace
