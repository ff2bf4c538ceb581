/*
 * Tests of ModelStore: how a model id maps to its folders, when a model counts as installed, how
 * its size on disk is counted, and how removing it goes through the Trash. Each test starts and
 * ends with the models folder deleted, and TearDown also clears the current Trash, so a fake Trash
 * set by one test cannot reach the next.
 */
#include "ai/ModelStore.h"

#include "platform/Paths.h"
#include "platform/Trash.h"
#include "support/Files.h"
#include "support/FolderTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

LocalModel modelWithId(const QString& id) {
    LocalModel model;
    model.id = id;
    return model;
}

// A file of this many bytes.
::testing::AssertionResult writeFile(const QString& path, qint64 bytes) {
    // The content is filler; only the byte count matters, since sizes are checked in whole
    // megabytes.
    return test::writeFile(path, QByteArray(bytes, 'x'));
}

using test::FolderTrash;

class ModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::removeTree(Paths::modelsFolder())); }
    void TearDown() override {
        // The Trash is cleared before the folder is deleted, so no fake Trash outlives the test.
        Trash::setCurrent(nullptr);
        EXPECT_TRUE(test::removeTree(Paths::modelsFolder()));
    }

    // An id with a slash, so every path below goes through the slash replacement.
    const LocalModel model = modelWithId(QStringLiteral("mlx-community/Qwen3-4B-Instruct-2507-4bit"));
};

TEST_F(ModelStoreTest, FolderNamesReplaceEverySlash) {
    struct Case {
        QString id;
        QString folder;
    };
    // Each slash becomes two underscores, e.g. "a/b/c" gives "a__b__c"; an id without one is kept
    // as is.
    for (const Case& c :
         {Case{"plain", "plain"},
          Case{"mlx-community/Qwen3-4B-Instruct-2507-4bit", "mlx-community__Qwen3-4B-Instruct-2507-4bit"},
          Case{"a/b/c", "a__b__c"}}) {
        const LocalModel m = modelWithId(c.id);
        EXPECT_EQ(ModelStore::folderName(m), c.folder);
        EXPECT_EQ(ModelStore::modelFolder(m),
                  QDir::homePath() + "/.local/share/MARLEK Vesk/Models/" + c.folder);
        // The work and previous folders sit beside the model folder, not inside it, while the
        // marker sits inside.
        EXPECT_EQ(ModelStore::workFolder(m), ModelStore::modelFolder(m) + ".partial");
        EXPECT_EQ(ModelStore::previousFolder(m), ModelStore::modelFolder(m) + ".previous");
        EXPECT_EQ(ModelStore::markerPath(m), ModelStore::modelFolder(m) + "/.complete");
    }
}

TEST_F(ModelStoreTest, InstalledExactlyWhenTheMarkerExists) {
    EXPECT_FALSE(ModelStore::isInstalled(model));

    // Only a work folder, even one holding a marker: not installed, no size.
    ASSERT_TRUE(writeFile(ModelStore::workFolder(model) + "/.complete", 0));
    ASSERT_TRUE(writeFile(ModelStore::workFolder(model) + "/weights.safetensors", 3'000'000));
    // A marker in the work folder does not count: only the marker under the model folder does.
    EXPECT_FALSE(ModelStore::isInstalled(model));
    // The 3,000,000 bytes in the work folder are not counted, since only the model folder is
    // measured.
    EXPECT_EQ(ModelStore::installedSizeMB(model), 0);

    // The model folder without its marker: not installed, but its size is reported.
    ASSERT_TRUE(writeFile(ModelStore::modelFolder(model) + "/weights.safetensors", 2'000'000));
    EXPECT_FALSE(ModelStore::isInstalled(model));
    // The size needs no marker: 2,000,000 bytes read as 2 MB.
    EXPECT_EQ(ModelStore::installedSizeMB(model), 2);

    ASSERT_TRUE(writeFile(ModelStore::markerPath(model), 0));
    EXPECT_TRUE(ModelStore::isInstalled(model));
}

TEST_F(ModelStoreTest, SizeCountsHiddenFilesAndSubfoldersInWholeDecimalMegabytes) {
    struct Case {
        QList<QPair<QString, qint64>> files;
        qint64 expectedMB;
    };
    // Megabytes are 1,000,000 bytes, rounded down: 999,999 gives 0 and 1,999,999 gives 1; 600,000
    // + 300,000 + 100,000 across a hidden file and nested folders gives exactly 1; 0 + 1,500,000 +
    // 1,500,000 gives 3.
    const QList<Case> cases{
        {{{"a.bin", 999'999}}, 0},
        {{{"a.bin", 1'000'000}}, 1},
        {{{"a.bin", 1'999'999}}, 1},
        {{{"a.bin", 600'000}, {".hidden", 300'000}, {"sub/deeper/b.bin", 100'000}}, 1},
        {{{".complete", 0}, {"sub/.x", 1'500'000}, {"c.json", 1'500'000}}, 3},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty model folder, so no earlier case's files are added in.
        ASSERT_TRUE(test::removeTree(ModelStore::modelFolder(model)));
        for (const auto& [name, bytes] : c.files)
            ASSERT_TRUE(writeFile(ModelStore::modelFolder(model) + "/" + name, bytes));
        EXPECT_EQ(ModelStore::installedSizeMB(model), c.expectedMB) << c.files.first().first.toStdString();
    }

    // A link is not part of the model's own bytes: it is neither counted nor followed.
    ASSERT_TRUE(writeFile(QDir::homePath() + "/elsewhere/big.bin", 5'000'000));
    ASSERT_TRUE(QFile::link(QDir::homePath() + "/elsewhere", ModelStore::modelFolder(model) + "/linked"));
    ASSERT_TRUE(
        QFile::link(QDir::homePath() + "/elsewhere/big.bin", ModelStore::modelFolder(model) + "/big.bin"));
    // Still 3, from the last case's files: the 5,000,000 bytes reached through the two links add
    // nothing.
    EXPECT_EQ(ModelStore::installedSizeMB(model), 3);

    ASSERT_TRUE(test::removeTree(ModelStore::modelFolder(model)));
    // A model folder that does not exist reads as 0, not as an error.
    EXPECT_EQ(ModelStore::installedSizeMB(model), 0);
}

TEST_F(ModelStoreTest, RemoveMovesOnlyTheModelFolderToTheTrash) {
    auto trash = std::make_shared<FolderTrash>();
    Trash::setCurrent(trash);
    QSignalSpy changes(&ModelStore::changes(), &ModelStore::Changes::changed);

    // Never downloaded: no error, nothing asked of the Trash, nothing changed.
    ModelStore::remove(model);
    EXPECT_TRUE(trash->moved.isEmpty());
    EXPECT_EQ(changes.count(), 0);

    ASSERT_TRUE(writeFile(ModelStore::markerPath(model), 0));
    ASSERT_TRUE(writeFile(ModelStore::workFolder(model) + "/left.json", 10));
    ModelStore::remove(model);
    // Only the model folder goes to the Trash; the work folder and its file stay behind.
    EXPECT_EQ(trash->moved, QStringList{ModelStore::modelFolder(model)});
    EXPECT_FALSE(QFileInfo::exists(ModelStore::modelFolder(model)));
    EXPECT_FALSE(ModelStore::isInstalled(model));
    EXPECT_TRUE(QFileInfo::exists(ModelStore::workFolder(model) + "/left.json"));
    EXPECT_EQ(changes.count(), 1) << "whoever shows what is installed hears of it";
}

TEST_F(ModelStoreTest, AFailedMoveThrowsTheTrashErrorAndKeepsTheFolder) {
    // A FolderTrash given a message fails every move with that message.
    Trash::setCurrent(
        std::make_shared<FolderTrash>(QStringLiteral("Unable to find or create trash directory")));
    ASSERT_TRUE(writeFile(ModelStore::markerPath(model), 0));
    try {
        ModelStore::remove(model);
        FAIL() << "expected a TrashError";
    } catch (const TrashError& error) {
        EXPECT_STREQ(error.what(), "Unable to find or create trash directory");
    }
    EXPECT_TRUE(ModelStore::isInstalled(model));

    // With no Trash on the system the folder stays too, and the message says why.
    Trash::setCurrent(nullptr);
    // With no current Trash, remove throws rather than deleting the folder outright.
    EXPECT_THROW(ModelStore::remove(model), TrashError);
    EXPECT_TRUE(ModelStore::isInstalled(model));
}

} // namespace
