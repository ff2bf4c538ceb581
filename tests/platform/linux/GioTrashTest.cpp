#include "platform/linux/GioTrash.h"

#include "support/Files.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace marlek;
using test::readFile;
using test::writeFile;

namespace {

class GioTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test main points the data folder into the run's own folder; anywhere else it would
        // be the user's own Trash, which a test must not fill.
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        ASSERT_TRUE(data.startsWith(test::runFolder() + QLatin1Char('/'))) << data.toStdString();
        trashFolder = data + QStringLiteral("/Trash");
        ASSERT_TRUE(test::removeTree(trashFolder));
    }
    void TearDown() override {
        if (!trashFolder.isEmpty()) {
            EXPECT_TRUE(test::removeTree(trashFolder));
        }
    }

    QString trashFolder;
    const QString item = QDir::homePath() + QStringLiteral("/Models/some model");
};

TEST_F(GioTrashTest, MovesAFolderWithEverythingInItToTheHomeTrash) {
    ASSERT_TRUE(writeFile(item + "/.complete", {}));
    ASSERT_TRUE(writeFile(item + "/weights.safetensors", "weights"));
    ASSERT_TRUE(writeFile(item + "/sub/config.json", "{}"));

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
    ASSERT_TRUE(writeFile(trashFolder, "in the way"));
    ASSERT_TRUE(writeFile(item + "/weights.safetensors", "weights"));
    try {
        GioTrash().moveToTrash(item);
        FAIL() << "expected a TrashError";
    } catch (const TrashError& error) {
        EXPECT_STRNE(error.what(), "");
    }
    EXPECT_EQ(readFile(item + "/weights.safetensors"), "weights");
}

} // namespace
